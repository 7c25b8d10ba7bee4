#include "Velmora/App/VelmoraApp.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/ApplicationBuildIdentity.h"
#include "Velmora/App/ApplicationInstanceChannel.h"
#include "Velmora/App/MainThreadExecutor.h"
#include "Velmora/App/PreferencesFileFollower.h"
#include "Velmora/App/ProcessEndWatchdog.h"
#include "Velmora/App/VelmoraAppDelegate.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/Shell/ApplicationRelauncher.h"
#include "Velmora/Shell/OnboardingLaunchContext.h"
#include "Velmora/Shell/SystemOnboardingPermissionClient.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/System/PermissionManager.h"
#include "Velmora/System/VelmoraUpdaterController.h"
#include "Velmora/UI/AppAppearancePreferencePolicy.h"
#include "Velmora/UI/AppModelOnboardingOperations.h"
#include "Velmora/UI/ApplicationDashboardContent.h"
#include "Velmora/UI/DashboardWindowController.h"
#include "Velmora/UI/OnboardingWindowController.h"
#include "Velmora/UI/VelmoraColorSchemeContrast.h"
#include "Velmora/UI/VelmoraMenuBarController.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/X11Authority.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr const char* applicationDomain = "com.velmora.app";

// The launch's waits for a holder of the history, in the clock's duration.
struct LaunchClaimConstants {
    using Launch = ApplicationWaitConstants::Launch;
    using Duration = std::chrono::steady_clock::duration;

    static Duration of(double seconds) {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
    }
    static Duration retryWindow() { return of(Launch::retrySeconds); }
    static Duration quittingHolderWindow() { return of(Launch::quittingHolderSeconds); }
    static std::chrono::milliseconds retryInterval() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(of(Launch::retryIntervalSeconds));
    }
    static Duration quittingNoticeDelay() { return of(Launch::quittingNoticeSeconds); }
};

enum class LaunchClaim {
    // This process runs on the history (or on none it could lock: the
    // controller says what is wrong with it).
    ours,
    // The instance holding it presents its dashboard instead.
    handedOver,
    // The instance holding it runs on another display of this user.
    servesAnotherDisplay,
    // Another build of the program holds it (it presented its own
    // dashboard): the launch says which, and what to do.
    anotherBuild,
    // Another instance holds it and cannot be reached.
    heldElsewhere,
    // The instance holding it is quitting and has not let go in time.
    holderStillQuitting,
    // The user ended the wait for a quitting instance.
    cancelled,
};

// What the launch makes of the running instance's answer: a hand-over to
// this very build ends the launch in silence; one to another build, older,
// newer or of the earliest versions that do not say, is told to the user.
std::optional<LaunchClaim> claimOfAnswer(const InstanceAnswer& answer) {
    switch (answer.handOver) {
    case InstanceHandOver::presented:
        if (answer.running == ApplicationBuildIdentity::thisProgram()) return LaunchClaim::handedOver;
        return LaunchClaim::anotherBuild;
    case InstanceHandOver::earlierVersion:
        return LaunchClaim::anotherBuild;
    case InstanceHandOver::servesAnotherDisplay:
        return LaunchClaim::servesAnotherDisplay;
    case InstanceHandOver::quitting:
    case InstanceHandOver::notListening:
    case InstanceHandOver::unreachable:
        return std::nullopt;
    }
    return std::nullopt;
}

// The interface language the user chose, as the launch reads it before
// the controller exists.
InterfaceLanguage launchLanguage(const platform::foundation::UserDefaults& defaults) {
    const auto stored = defaults.string("interfaceLanguage");
    return stored ? interfaceLanguageFromRawValue(*stored).value_or(InterfaceLanguage::system)
                  : InterfaceLanguage::system;
}

// Whether the instance holding the history holds the lock of this launch's
// runtime folder too, and so shares the folder its channel lives in.
bool holderSharesTheRuntimeFolder() {
    const auto runtime = ApplicationInstanceLock::runtimeDirectory();
    if (!runtime) return false;
    return platform::foundation::FileLock::tryTake(*runtime / "velmora" / "instance.lock",
                                                   platform::foundation::LockTarget::existingFile)
        .heldElsewhere();
}

// The window that tells the user, while the launch waits for a Velmora that
// quits, that it waits; its Cancel ends the launch.
class QuittingHolderNotice {
public:
    explicit QuittingHolderNotice(InterfaceLanguage language) {
        const std::string text = L10n::string("app.waiting_for_quit", language);
        std::fprintf(stderr, "%s\n", text.c_str());
        box_ = std::make_unique<QMessageBox>(QMessageBox::Information, QStringLiteral("Velmora"),
                                             QString::fromStdString(text), QMessageBox::Cancel);
        box_->button(QMessageBox::Cancel)
            ->setText(QString::fromStdString(L10n::string("common.cancel", language)));
        box_->setWindowModality(Qt::NonModal);
        QObject::connect(box_.get(), &QMessageBox::finished, box_.get(), [this] { cancelled_ = true; });
        box_->show();
    }

    bool cancelled() const { return cancelled_; }

    // Waits `interval` with the window answering the user.
    void wait(std::chrono::milliseconds interval) {
        QEventLoop loop;
        QTimer::singleShot(interval, &loop, &QEventLoop::quit);
        QObject::connect(box_.get(), &QMessageBox::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }

private:
    std::unique_ptr<QMessageBox> box_;
    bool cancelled_ = false;
};

// One running program per history, decided before any window, tray item or
// shortcut exists: two programs on one history would each answer the
// shortcut, and every dictation would be recorded twice. With `replacing`,
// the holder was asked to quit for this launch: it is waited for, and not
// asked to present anything meanwhile.
LaunchClaim claimTheHistory(const std::optional<std::filesystem::path>& socketPath, const std::string& display,
                            const platform::foundation::UserDefaults& defaults, InstanceAnswer& answer,
                            bool replacing = false) {
    std::filesystem::path historyRoot;
    try {
        historyRoot = SessionStore::defaultRootURL();
    } catch (const std::exception&) {
        return LaunchClaim::ours;
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<QuittingHolderNotice> notice;
    for (;;) {
        ApplicationInstanceClaim claim =
            ApplicationInstanceLock::claim(historyRoot, ApplicationInstanceLock::runtimeDirectory());
        if (!claim.heldElsewhere) {
            if (claim.lock) ApplicationInstanceLock::keepForLaunch(std::move(*claim.lock));
            return LaunchClaim::ours;
        }
        answer = {replacing ? InstanceHandOver::quitting : InstanceHandOver::notListening};
        if (socketPath && !replacing) {
            answer =
                ApplicationInstanceChannel::handOver(*socketPath, display, ApplicationBuildIdentity::thisProgram());
        }
        if (const auto decided = claimOfAnswer(answer)) return *decided;
        const bool sharesRuntime = holderSharesTheRuntimeFolder();
        // An instance that says it quits, one asked to, and one of this
        // session that holds the history and listens under neither name
        // (every version stops listening as its quit begins; one that
        // lost its socket file is still reached under the abstract one).
        const bool quitting = answer.handOver == InstanceHandOver::quitting ||
                              (sharesRuntime && answer.handOver == InstanceHandOver::notListening);
        const auto waited = std::chrono::steady_clock::now() - start;
        if (quitting && !notice && waited >= LaunchClaimConstants::quittingNoticeDelay()) {
            RuntimeDiagnostics::lifecycle().log(platform::log::LogType::info,
                                                "The Velmora instance on the history at " + historyRoot.string() +
                                                    " is quitting; this launch waits for it");
            notice = std::make_unique<QuittingHolderNotice>(launchLanguage(defaults));
        }
        const auto window = sharesRuntime || quitting ? LaunchClaimConstants::quittingHolderWindow()
                                                      : LaunchClaimConstants::retryWindow();
        if (waited >= window) {
            if (quitting || notice) {
                RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error,
                                                    "The Velmora instance quitting on the history at " +
                                                        historyRoot.string() +
                                                        " has not ended in time; this launch ends");
                return LaunchClaim::holderStillQuitting;
            }
            RuntimeDiagnostics::lifecycle().log(
                platform::log::LogType::error, "Another Velmora instance holds the history at " + historyRoot.string() +
                                                   " and cannot be reached from this launch; it ends");
            return LaunchClaim::heldElsewhere;
        }
        if (notice) {
            notice->wait(LaunchClaimConstants::retryInterval());
            if (notice->cancelled()) return LaunchClaim::cancelled;
        } else {
            std::this_thread::sleep_for(LaunchClaimConstants::retryInterval());
        }
    }
}

// The display this process shows its windows on, as a later launch names
// it to the running instance: the kind of display server and its name, the
// screen number of an X display left out (one program serves all screens
// of a display).
std::string displayOfThisProcess() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        std::string name = qEnvironmentVariable("DISPLAY").toStdString();
        const auto colon = name.rfind(':');
        if (colon != std::string::npos) {
            const auto dot = name.find('.', colon);
            if (dot != std::string::npos) name.erase(dot);
            // ":1" and "unix:1" are the same local display.
            if (name.compare(0, colon, "unix") == 0) name.erase(0, colon);
        }
        return "x11:" + name;
    }
    if (platform.startsWith(QLatin1String("wayland"))) {
        const QString name = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
        return "wayland:" + name.toStdString();
    }
    return platform.toStdString();
}

// Says, in the user's interface language, why this launch ends: the text
// of `key` with `arguments`.
void sayWhyThisLaunchEnds(const platform::foundation::UserDefaults& defaults, std::string_view key,
                          const std::vector<FormatArgument>& arguments = {}) {
    const InterfaceLanguage language = launchLanguage(defaults);
    const std::string text = L10n::string(key, language, arguments);
    std::fprintf(stderr, "%s\n", text.c_str());
    QMessageBox message(QMessageBox::Information, QStringLiteral("Velmora"), QString::fromStdString(text),
                        QMessageBox::Ok);
    message.button(QMessageBox::Ok)->setText(QString::fromStdString(L10n::string("common.ok", language)));
    message.exec();
}

// Beside another build that runs the history (and has shown its
// dashboard), the launch says which one runs. Where that is no later
// version, it offers to replace it: the default, since the user started
// this one. Whether the user chose that; a later version is only named,
// and this launch ends.
bool offerToReplace(const platform::foundation::UserDefaults& defaults, const InstanceAnswer& answer) {
    const ApplicationBuildIdentity& own = ApplicationBuildIdentity::thisProgram();
    const std::optional<ApplicationBuildIdentity>& running = answer.running;
    const int order = running ? ApplicationBuildIdentity::compareVersions(running->version, own.version) : -1;
    RuntimeDiagnostics::lifecycle().log(
        platform::log::LogType::info, "Velmora " + (running ? running->text() : std::string("of an earlier version")) +
                                          " runs on this history; this launch is Velmora " + own.text());
    if (order > 0) {
        sayWhyThisLaunchEnds(defaults, "app.later_version_running", {running->text(), own.text()});
        return false;
    }
    const InterfaceLanguage language = launchLanguage(defaults);
    std::string text;
    if (!running) {
        text = L10n::string("app.replace_earlier_version", language, {own.text()});
    } else if (order < 0) {
        text = L10n::string("app.replace_older_version", language, {running->text(), own.text()});
    } else {
        text = L10n::string("app.replace_other_build", language, {running->text(), own.text()});
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    QMessageBox question(QMessageBox::Question, QStringLiteral("Velmora"), QString::fromStdString(text));
    QPushButton* replace =
        question.addButton(QString::fromStdString(L10n::string("app.replace", language)), QMessageBox::AcceptRole);
    QPushButton* keep =
        question.addButton(QString::fromStdString(L10n::string("common.cancel", language)), QMessageBox::RejectRole);
    question.setDefaultButton(replace);
    question.setEscapeButton(keep);
    question.exec();
    return question.clickedButton() == replace;
}

// Desktop sessions start programs with a soft limit of 1,024 descriptors,
// far below what the system lets the user have: the sound server, the
// workers, the accessibility bus and the windows all hold some, and a
// shortage shows as failures far from its cause.
void raiseDescriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The process's end once the quit is agreed, within the watchdog's bound
// whatever the drive does.
struct BoundedProcessEnd {
    using Clock = ProcessEndWatchdog::Clock;

    static Clock::time_point boundFromNow() { return ProcessEndWatchdog::boundFromNow(); }
    // From the agreed quit on: the process ends by the deadline, also when
    // something after the event loop (a static's teardown, a toolkit's)
    // waits for the drive.
    static void arm() { ProcessEndWatchdog::arm(); }
    // After the event loop: the controller's work and the history's last
    // writes, each only until the deadline. A run that left any of them to
    // the drive ends at once, past every teardown that could wait for it.
    static void finish(AppModel& model, int status) {
        arm();
        const auto deadline = ProcessEndWatchdog::deadline();
        const bool ended = model.endBackgroundWork(deadline);
        const bool stored = model.endStorage(deadline);
        if (ended && stored) return;
        RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error,
                                            std::string("The quit ended with ") +
                                                (stored ? "work of the controller" : "writes of the history") +
                                                " still waiting for the drive; the next launch finishes them");
        std::fflush(nullptr);
        ::_exit(status);
    }
};

// The end of the run when the display went away under it: the toolkit
// ends the process from inside the event loop the moment its connection
// breaks, with the windows, threads and singletons all still alive.
struct DisplayLossEnd {
    static AppModel*& model() {
        static AppModel* running = nullptr;
        return running;
    }
    // Never destroyed: the end runs among the exit handlers, after the
    // statics made later than its registration are gone.
    static std::string& display() {
        static std::string* const name = new std::string;
        return *name;
    }
    // Runs at every exit; the one after `main` returned finds no model.
    static void atExit() {
        AppModel* running = std::exchange(model(), nullptr);
        if (!running) return;
        RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error,
                                            "The display " + display() + " went away; Velmora ends");
        std::fprintf(stderr, "The display %s went away; Velmora ends\n", display().c_str());
        // No work of the controller runs on while the process ends, and the
        // saves it posted are written first; a recording it held is taken
        // up by the next launch, which finds it interrupted.
        const auto bound = BoundedProcessEnd::boundFromNow();
        running->endBackgroundWork(bound);
        running->endStorage(bound);
        std::fflush(nullptr);
        // Ends now, releasing the history: the singletons' teardown, with
        // the event loop still inside the toolkit, is no safe place to
        // finish in, and the next launch in a session that remains must
        // not wait for it.
        ::_exit(1);
    }
};

// The first-run guide of this run over the controller, the desktop's
// permissions and the login-item settings the dashboard shows too; finishing
// it brings the dashboard forward.
void bindOnboarding(AppModel& model, LaunchAtLoginSettings& launchAtLogin) {
    OnboardingWindowController::sharedFactory() = [&model, &launchAtLogin] {
        // Lives as long as the shared window controller, to the end of the run.
        auto* operations = new AppModelOnboardingOperations(model, &launchAtLogin);
        // The controller's own standing of the microphone and trust for
        // accessibility, which its main thread reads without waiting for the
        // sound server or the accessibility bus, and its requests, which
        // learn what they ask.
        SystemOnboardingPermissionClient::Desktop desktop;
        desktop.microphone = model.environment().microphoneStanding;
        desktop.isAccessibilityTrusted = model.environment().readAccessibilityTrust;
        // The display server hands key events to any client that asks.
        desktop.isInputMonitoringGranted = [] { return true; };
        // The desktop has no prompt of its own for accessibility: the guide
        // opens the settings when trust has not come.
        desktop.postToMainThread = [](std::function<void()> task) { postToQtMainThread(std::move(task)); };
        auto permissions = std::make_shared<SystemOnboardingPermissionClient>(model.environment().makePermissions(),
                                                                              std::move(desktop));
        return std::make_unique<OnboardingWindowController>(model, *operations, std::move(permissions), nullptr,
                                                            model.environment().defaults,
                                                            [] { DashboardWindowController::shared().present(); });
    };
}

// The run of the program, from the launch to the end of its event loop and
// of the controller's work.
int run(int argc, char** argv) {
    raiseDescriptorLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    // The installed desktop entry is named after the domain; the desktop
    // matches the windows to the entry and its icon by it.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(applicationDomain));
    // Every window, the dashboard's title among them, shows the logo that
    // ships with the program; desktops without an installed entry have no
    // icon of their own for it.
    QApplication::setWindowIcon(VelmoraSymbol::shippedIcon("velmora"));
    // A tray application: closing the dashboard leaves it running.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto socketPath = ApplicationInstanceChannel::defaultSocketPath();
    const std::string display = displayOfThisProcess();
    const ApplicationBuildIdentity& own = ApplicationBuildIdentity::thisProgram();
    InstanceAnswer answer =
        socketPath ? ApplicationInstanceChannel::handOver(*socketPath, display, own) : InstanceAnswer{};
    if (claimOfAnswer(answer) == LaunchClaim::handedOver) return 0;

    // What the preferences do by themselves (a file set aside, a write that
    // failed) goes to the journal, and to a terminal the program runs in.
    platform::foundation::UserDefaults::setDiagnosticsHandler([](const std::string& line) {
        RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error, line);
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    // Taken before the controller exists: it writes product preferences of
    // its own, which would make every launch look like an existing user's.
    // The store stays until the controller has its own, which shares what
    // this one read, a file set aside meanwhile included.
    platform::foundation::UserDefaults launchDefaults(applicationDomain);
    LaunchClaim claim = claimOfAnswer(answer).value_or(LaunchClaim::ours);
    if (claim == LaunchClaim::ours) claim = claimTheHistory(socketPath, display, launchDefaults, answer);
    if (claim == LaunchClaim::anotherBuild) {
        // Its dashboard is up, and every later launch would end in it: the
        // user learns which one runs, and may have this one instead.
        if (!offerToReplace(launchDefaults, answer)) return 1;
        if (!socketPath || !ApplicationInstanceChannel::askToQuit(*socketPath, own)) {
            RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error,
                                                "The Velmora on this history could not be asked to quit");
            sayWhyThisLaunchEnds(launchDefaults, "app.earlier_version_running");
            return 1;
        }
        claim = claimTheHistory(socketPath, display, launchDefaults, answer, true);
    }
    switch (claim) {
    case LaunchClaim::ours:
        break;
    case LaunchClaim::handedOver:
        return 0;
    case LaunchClaim::cancelled:
        return 1;
    case LaunchClaim::anotherBuild:
        // Only a launch that replaces another waits for it, and then asks
        // nobody else.
        return 1;
    case LaunchClaim::holderStillQuitting:
        sayWhyThisLaunchEnds(launchDefaults, "app.still_quitting");
        return 1;
    case LaunchClaim::servesAnotherDisplay:
        // Its windows would open where this user does not look.
        RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error,
                                            "The Velmora instance on this history runs on another display than " +
                                                display + "; this launch ends");
        sayWhyThisLaunchEnds(launchDefaults, "app.already_running_elsewhere");
        return 1;
    case LaunchClaim::heldElsewhere:
        sayWhyThisLaunchEnds(launchDefaults, "app.already_running");
        return 1;
    }
    // An autostart entry an earlier installation left, naming another
    // program or none that is there, starts this one from now on.
    LaunchAtLoginController::shared().adoptRegistrationOfAnotherInstallation();
    // Later launches find this instance from here on, also while the
    // controller is still being built; what they ask is answered once the
    // event loop runs.
    std::function<void()> presentForAnotherLaunch;
    std::function<void()> tellOfAnEarlierLaunch;
    std::function<void()> quitForAnotherLaunch;
    ApplicationInstanceChannel channel;
    // A launch on another display is told so: the dashboard would open on a
    // screen its user may not see, and this instance serves no shortcut
    // there. A launch of an earlier version, which says nothing of itself,
    // ends without a word once this one has presented its dashboard: this
    // one says which runs.
    ApplicationInstanceChannel::Handlers answerAnotherLaunch;
    answerAnotherLaunch.present = [&presentForAnotherLaunch, &tellOfAnEarlierLaunch,
                                   display](const std::string& launchDisplay,
                                            const std::optional<ApplicationBuildIdentity>& launch) {
        if (!launchDisplay.empty() && launchDisplay != display) return false;
        if (presentForAnotherLaunch) presentForAnotherLaunch();
        if (!launch && tellOfAnEarlierLaunch) tellOfAnEarlierLaunch();
        return true;
    };
    answerAnotherLaunch.quit = [&quitForAnotherLaunch] {
        if (quitForAnotherLaunch) quitForAnotherLaunch();
    };
    if (socketPath) channel.listen(*socketPath, own, answerAnotherLaunch);
    OnboardingLaunchContext::captureAutomaticPresentationDecisionIfNeeded(launchDefaults);
    AppModel& model = AppModel::shared();
    AppShellBridge& bridge = AppShellBridge::shared();
    // One model of the login item for the run: the existing-user prompt the
    // launch offers is the one the dashboard shows. Windows that live to the
    // end of the process observe it, so it does too.
    auto* launchAtLogin = new LaunchAtLoginSettings(LaunchAtLoginController::shared(), model.environment().defaults);
    DashboardWindowController::contentFactory() = [launchAtLogin](AppModel& model) -> QWidget* {
        return new ApplicationDashboardContent(model, *launchAtLogin);
    };
    bindOnboarding(model, *launchAtLogin);
    // A setting another writer stores while the program runs (a hand edit,
    // a dotfiles tool) reaches the program, the dashboard included.
    const PreferencesFileFollower followsPreferences(
        model.environment().defaults,
        [&model](const std::set<std::string>& keys) { model.takeHandEditedSettings(keys); });
    VelmoraAppDelegate delegate(model, bridge);
    delegate.terminate = [quitLoop = std::move(delegate.terminate)] {
        BoundedProcessEnd::arm();
        quitLoop();
    };
    delegate.installTerminationSignalHandlers();
    delegate.presentDashboard = [&delegate] {
        DashboardWindowController::shared().present(delegate.isLaunching() ? WindowShowing::withTheLaunch
                                                                           : WindowShowing::answeringTheUser);
    };
    // Outcomes of the checks the user asks for come back to the windows
    // through the event loop.
    delegate.startUpdater = [] { VelmoraUpdaterController::shared(MainThreadExecutor::qt()); };
    // No login-item settings given: the guide's own, which are the
    // dashboard's, receive an existing user's prompt.
    delegate.presentOnboardingAutomatically = [&model] {
        OnboardingWindowController::shared().presentAutomaticallyIfNeeded(
            OnboardingLaunchContext::automaticPresentationDecision(), model.environment().defaults);
    };
    delegate.startMenuBar = [&model, &delegate] {
        auto& menuBar = VelmoraMenuBarController::shared();
        menuBar.onOpenDashboard = [] { DashboardWindowController::shared().present(); };
        menuBar.onOpenSetup = [] { OnboardingWindowController::shared().present(); };
        menuBar.onQuit = [&delegate] { delegate.applicationShouldTerminate(); };
        menuBar.start(model);
    };
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.applicationShouldTerminate(); });

    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
                     });
    // The controller re-reads the permissions each time the user comes back
    // (they may have been changed in the desktop's settings meanwhile), and
    // drops a read still running when the user leaves.
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &model,
                     [&model](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             model.applicationDidBecomeActive();
                         } else {
                             model.applicationDidResignActive();
                         }
                     });

    presentForAnotherLaunch = [&delegate] { delegate.applicationShouldHandleReopen(); };
    // One window at a time, however many such launches come.
    QPointer<QMessageBox> earlierLaunchNote;
    tellOfAnEarlierLaunch = [&model, &earlierLaunchNote, &own] {
        const InterfaceLanguage language = model.interfaceLanguage();
        const std::string text = L10n::string("app.earlier_launch_ended", language, {own.text()});
        RuntimeDiagnostics::lifecycle().log(platform::log::LogType::info,
                                            "A launch of an earlier version of Velmora handed over to this one");
        std::fprintf(stderr, "%s\n", text.c_str());
        if (earlierLaunchNote) return;
        earlierLaunchNote = new QMessageBox(QMessageBox::Information, QStringLiteral("Velmora"),
                                            QString::fromStdString(text), QMessageBox::Ok);
        earlierLaunchNote->button(QMessageBox::Ok)
            ->setText(QString::fromStdString(L10n::string("common.ok", language)));
        earlierLaunchNote->setAttribute(Qt::WA_DeleteOnClose);
        earlierLaunchNote->setWindowModality(Qt::NonModal);
        earlierLaunchNote->show();
    };
    // A launch of another build that the user chose to have instead.
    quitForAnotherLaunch = [&delegate] { delegate.applicationShouldTerminate(); };
    // A launch while this instance quits finds nobody to hand over to and
    // waits for the history instead of ending on a dashboard that is about
    // to close.
    delegate.terminationPendingChanged = [&channel, &socketPath, &own, answerAnotherLaunch](bool pending) {
        if (pending) {
            channel.stopListening();
        } else if (socketPath) {
            channel.listen(*socketPath, own, answerAnotherLaunch);
        }
    };

    AppAppearancePreferencePolicy::apply(model.appearance(), application);
    VelmoraColorSchemeContrast::shared().followDesktop();
    // The launch finishes inside the event loop, so that a quit it asks for
    // (a relaunch) ends the loop.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    // Registered after the singletons the run made so far: it runs before
    // their teardown.
    DisplayLossEnd::model() = &model;
    DisplayLossEnd::display() = display;
    std::atexit(&DisplayLossEnd::atExit);
    const int status = QApplication::exec();
    DisplayLossEnd::model() = nullptr;
    // Its thread reports to the interface, which ends with the loop.
    VelmoraColorSchemeContrast::shared().stopFollowingDesktop();
    // No work of the controller runs on into the process's exit, and no
    // save of the history is cut short by it unless the drive holds it past
    // the quit's bound.
    BoundedProcessEnd::finish(model, status);
    return status;
}

} // namespace

int VelmoraApp::main(int argc, char** argv) {
    // Before any thread is started.
    platform::input::nameX11AuthorityFile();
    // Before the toolkit takes its own arguments out of argv.
    ApplicationRelauncher::rememberLaunch(argc, argv);
    const int status = run(argc, argv);
    // A relaunch keeps the process: whoever started the program keeps
    // holding it, now running with what only a new image reads.
    ApplicationRelauncher::replaceProcessImage();
    return status;
}

} // namespace velmora
