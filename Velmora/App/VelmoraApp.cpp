#include "Velmora/App/VelmoraApp.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/ApplicationInstanceChannel.h"
#include "Velmora/App/MainThreadExecutor.h"
#include "Velmora/App/VelmoraAppDelegate.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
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
#include "platform/foundation/UserDefaults.h"
#include "platform/system/AccessibilityBus.h"
#include "platform/system/PulseAudioMicrophoneAuthorization.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

namespace velmora {

namespace {

constexpr const char* applicationDomain = "com.velmora.app";

struct LaunchClaimConstants {
    // How long a launch that finds the history claimed keeps looking for
    // the holder's channel: a holder listens right after its claim, and one
    // that is ending (a relaunch's predecessor) lets go within moments.
    static constexpr auto retryWindow = std::chrono::seconds(2);
    static constexpr auto retryInterval = std::chrono::milliseconds(100);
};

enum class LaunchClaim {
    // This process runs on the history (or on none it could lock: the
    // controller says what is wrong with it).
    ours,
    // The instance holding it presents its dashboard instead.
    handedOver,
    // Another instance holds it and cannot be reached.
    heldElsewhere,
};

// One running program per history, decided before any window, tray item or
// shortcut exists: two programs on one history would each answer the
// shortcut, and every dictation would be recorded twice.
LaunchClaim claimTheHistory(const std::optional<std::filesystem::path>& socketPath) {
    std::filesystem::path historyRoot;
    try {
        historyRoot = SessionStore::defaultRootURL();
    } catch (const std::exception&) {
        return LaunchClaim::ours;
    }
    const auto deadline = std::chrono::steady_clock::now() + LaunchClaimConstants::retryWindow;
    for (;;) {
        ApplicationInstanceClaim claim =
            ApplicationInstanceLock::claim(historyRoot, ApplicationInstanceLock::runtimeDirectory());
        if (!claim.heldElsewhere) {
            if (claim.lock) ApplicationInstanceLock::keepForLaunch(std::move(*claim.lock));
            return LaunchClaim::ours;
        }
        if (socketPath && ApplicationInstanceChannel::askRunningInstanceToPresent(*socketPath)) {
            return LaunchClaim::handedOver;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            RuntimeDiagnostics::lifecycle().log(
                platform::log::LogType::error, "Another Velmora instance holds the history at " + historyRoot.string() +
                                                   " and cannot be reached from this launch; it ends");
            return LaunchClaim::heldElsewhere;
        }
        std::this_thread::sleep_for(LaunchClaimConstants::retryInterval);
    }
}

// Says, in the user's interface language, why this launch ends.
void sayThatVelmoraAlreadyRuns(const platform::foundation::UserDefaults& defaults) {
    const auto stored = defaults.string("interfaceLanguage");
    const InterfaceLanguage language =
        stored ? interfaceLanguageFromRawValue(*stored).value_or(InterfaceLanguage::system) : InterfaceLanguage::system;
    const std::string text = L10n::string("app.already_running", language);
    std::fprintf(stderr, "%s\n", text.c_str());
    QMessageBox message(QMessageBox::Information, QStringLiteral("Velmora"), QString::fromStdString(text),
                        QMessageBox::Ok);
    message.button(QMessageBox::Ok)->setText(QString::fromStdString(L10n::string("common.ok", language)));
    message.exec();
}

// The first-run guide of this run over the controller, the desktop's
// permissions and the login-item settings the dashboard shows too; finishing
// it brings the dashboard forward.
void bindOnboarding(AppModel& model, LaunchAtLoginSettings& launchAtLogin) {
    OnboardingWindowController::sharedFactory() = [&model, &launchAtLogin] {
        // Lives as long as the shared window controller, to the end of the run.
        auto* operations = new AppModelOnboardingOperations(model, &launchAtLogin);
        auto microphone = std::make_shared<platform::system::PulseAudioMicrophoneAuthorization>();
        SystemOnboardingPermissionClient::Desktop desktop;
        desktop.microphone = microphone;
        desktop.isAccessibilityTrusted = [] { return platform::system::AccessibilityBus::isProcessTrusted(); };
        // The display server hands key events to any client that asks.
        desktop.isInputMonitoringGranted = [] { return true; };
        // The desktop has no prompt of its own for accessibility: the guide
        // opens the settings when trust has not come.
        desktop.postToMainThread = [](std::function<void()> task) { postToQtMainThread(std::move(task)); };
        auto permissions = std::make_shared<SystemOnboardingPermissionClient>(
            std::make_shared<PermissionManager>(microphone), std::move(desktop));
        return std::make_unique<OnboardingWindowController>(model, *operations, std::move(permissions), nullptr,
                                                            model.environment().defaults,
                                                            [] { DashboardWindowController::shared().present(); });
    };
}

} // namespace

int VelmoraApp::main(int argc, char** argv) {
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
    if (socketPath && ApplicationInstanceChannel::askRunningInstanceToPresent(*socketPath)) return 0;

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
    switch (claimTheHistory(socketPath)) {
    case LaunchClaim::ours:
        break;
    case LaunchClaim::handedOver:
        return 0;
    case LaunchClaim::heldElsewhere:
        sayThatVelmoraAlreadyRuns(launchDefaults);
        return 1;
    }
    // Later launches find this instance from here on, also while the
    // controller is still being built; what they ask is answered once the
    // event loop runs.
    std::function<void()> presentForAnotherLaunch;
    ApplicationInstanceChannel channel;
    if (socketPath) {
        channel.listen(*socketPath, [&presentForAnotherLaunch] {
            if (presentForAnotherLaunch) presentForAnotherLaunch();
        });
    }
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
    VelmoraAppDelegate delegate(model, bridge);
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

    AppAppearancePreferencePolicy::apply(model.appearance(), application);
    VelmoraColorSchemeContrast::shared().followDesktop();
    // The launch finishes inside the event loop, so that a quit it asks for
    // (a relaunch) ends the loop.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    // Its thread reports to the interface, which ends with the loop.
    VelmoraColorSchemeContrast::shared().stopFollowingDesktop();
    // No work of the controller runs on into the process's exit, and no
    // save of the history is cut short by it.
    model.endBackgroundWork();
    model.endStorage();
    return status;
}

} // namespace velmora
