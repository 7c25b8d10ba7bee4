#include "Velmora/App/VelmoraAppDelegate.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/Shell/ApplicationRelauncher.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

namespace {

// The write end of the pipe that carries signals to the main thread.
int signalPipeWriter = -1;

void forwardSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipeWriter, &byte, 1);
    errno = saved;
}

} // namespace

VelmoraAppDelegate::VelmoraAppDelegate(AppModel& model, AppShellBridge& bridge)
    : terminate([] {
          QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
      }),
      model_(model), bridge_(bridge) {}

VelmoraAppDelegate::~VelmoraAppDelegate() = default;

void VelmoraAppDelegate::installTerminationSignalHandlers() {
    if (signalNotifier_) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalPipeWriter = fds[1];
    signalNotifier_ = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this, reader = fds[0]] {
        char buffer[16];
        while (::read(reader, buffer, sizeof buffer) > 0) {
        }
        applicationShouldTerminate();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A closed terminal ends the program as any other quit does, keeping a
    // running recording for the history; a start that asked to survive the
    // terminal (nohup) keeps ignoring it.
    struct sigaction inherited {};
    if (::sigaction(SIGHUP, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
        ::sigaction(SIGHUP, &action, nullptr);
    }
}

void VelmoraAppDelegate::applicationDidFinishLaunching() {
    ApplicationRelauncher::requestTermination() = [this] { applicationShouldTerminate(); };
    if (model_.applicationLanguageRequiresRelaunch()) {
        // The interface language is read once per process: a new one reads it.
        ApplicationRelauncher::relaunch();
        return;
    }
    if (startUpdater) startUpdater();
    startMainExperience();
}

void VelmoraAppDelegate::startMainExperience() {
    if (mainExperienceStarted_) return;
    mainExperienceStarted_ = true;
    launching_ = true;
    if (startMenuBar) startMenuBar();
    bridge_.startRuntime(model_);
    if (presentDashboard) presentDashboard();
    if (presentOnboardingAutomatically) presentOnboardingAutomatically();
    launching_ = false;
}

void VelmoraAppDelegate::applicationShouldHandleReopen() {
    if (presentDashboard) presentDashboard();
}

void VelmoraAppDelegate::applicationDidBecomeActive() {
    if (mainExperienceStarted_ && startMenuBar) startMenuBar();
}

void VelmoraAppDelegate::applicationShouldTerminate() {
    if (terminationPending_) return;
    terminationPending_ = true;
    if (terminationPendingChanged) terminationPendingChanged(true);
    QPointer<VelmoraAppDelegate> self(this);
    bridge_.prepareForTermination(model_, [self](bool mayQuit) {
        if (!self) return;
        // A relaunch asked for before the refused quit must not happen later.
        if (!mayQuit) ApplicationRelauncher::cancel();
        // An agreed quit stays pending: the process is ending, and a late
        // request (the session's end after the tray's Quit) must not prepare
        // a second time.
        self->terminationPending_ = mayQuit;
        if (!mayQuit && self->terminationPendingChanged) self->terminationPendingChanged(false);
        if (mayQuit && self->terminate) self->terminate();
    });
}

} // namespace velmora
