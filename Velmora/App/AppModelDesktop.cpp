#include "Velmora/App/AppModel.h"

#include "Velmora/App/HotKeyDriver.h"
#include "Velmora/Audio/AudioRecorder.h"
#include "Velmora/CustomWords/CustomWordsBoostModelStoreConfiguration.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/HUD/RecordingHUDController.h"
#include "Velmora/HotKeys/GlobalHotKey.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/HotKeys/PortalHotKey.h"
#include "Velmora/Insertion/DesktopTextInsertion.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Sessions/VelmoraBrandMigration.h"
#include "Velmora/Shell/ApplicationRelauncher.h"
#include "Velmora/System/PermissionManager.h"
#include "Velmora/Transcription/LocalTranscriptionService.h"
#include "Velmora/UI/AppAppearancePreferencePolicy.h"
#include "Velmora/UI/OnboardingWindowController.h"
#include "Velmora/UI/VelmoraMenuBarController.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/foundation/HostInfo.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/DesktopSession.h"
#include "platform/input/PortalGlobalShortcut.h"
#include "platform/system/AccessibilityBus.h"
#include "platform/system/PulseAudioMicrophoneAuthorization.h"
#include "platform/system/RememberedAnswer.h"
#include "platform/system/RememberedAuthorization.h"

#include <QApplication>

// The controller of the running application, over the desktop's services.

namespace velmora {

namespace {

constexpr std::string_view applicationDomain = "com.velmora.app";

// A shortcut of the display as the controller holds it.
class GlobalHotKeyDriver final : public HotKeyDriver {
public:
    GlobalHotKeyDriver(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, GlobalHotKey::EdgeHandler onEvent)
        : hotKey_(trigger, behavior, std::move(onEvent)) {
        // Why a press did nothing, for whoever reads the log.
        hotKey_.observeTakenPresses([name = std::string(rawValue(trigger))] {
            RuntimeDiagnostics::hotKey().log(platform::log::LogType::info,
                                             name + " press went to another program holding the keyboard or the key");
        });
    }

    GlobalHotKeyTrigger trigger() const override { return hotKey_.trigger(); }
    void invalidate() override { hotKey_.invalidate(); }
    void observeLayoutSwitchCollision(std::function<void(bool collides)> onChange) override {
        hotKey_.observeLayoutSwitchCollision(std::move(onChange));
    }
    void observeKeyGrabbedElsewhere(std::function<void(bool grabbed)> onChange) override {
        hotKey_.observeKeyGrabbedElsewhere(std::move(onChange));
    }

private:
    GlobalHotKey hotKey_;
};

// A shortcut that the desktop's portal binds, in a Wayland session.
class PortalHotKeyDriver final : public HotKeyDriver {
public:
    PortalHotKeyDriver(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, const std::string& description,
                       PortalHotKey::EdgeHandler onEvent)
        : hotKey_(trigger, behavior, description, std::move(onEvent)) {}

    GlobalHotKeyTrigger trigger() const override { return hotKey_.trigger(); }
    void invalidate() override { hotKey_.invalidate(); }
    void observeDesktopBinding(std::function<void(const HotKeyDesktopBinding&)> onBinding) override {
        hotKey_.observeBinding(std::move(onBinding));
    }

private:
    PortalHotKey hotKey_;
};

// Under Wayland X11 programs see only the keys typed into X11 programs, so
// the desktop's portal is the only road; the X display serves the rest.
std::shared_ptr<HotKeyDriver> makeDesktopHotKeyDriver(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior,
                                                      const std::string& description,
                                                      std::function<void(const GlobalHotKeyEdge&)> onEvent) {
    if (!platform::input::DesktopSession::isWayland()) {
        return std::make_shared<GlobalHotKeyDriver>(trigger, behavior, std::move(onEvent));
    }
    if (!PortalHotKey::portalTrigger(trigger)) throw GlobalHotKeyError::modifierShortcutUnsupported();
    if (!platform::input::PortalGlobalShortcut::isOffered()) throw GlobalHotKeyError::desktopShortcutsUnavailable();
    return std::make_shared<PortalHotKeyDriver>(trigger, behavior, description, std::move(onEvent));
}

AppModelEnvironment desktopEnvironment() {
    // Asked afresh by the requests (a press, the banner's button), which run
    // off the main thread; read as last learnt everywhere else.
    const auto microphone = std::make_shared<platform::system::RememberedAuthorization>(
        std::make_shared<platform::system::PulseAudioMicrophoneAuthorization>(
            std::nullopt, ApplicationWaitConstants::Start::microphoneProbeSeconds));
    auto standing = microphone->withoutWaiting();
    // The accessibility bus's service too may hang: everything reads the
    // trust as last learnt. Asked now, so that the launch's first read
    // mostly finds the answer already.
    const platform::system::RememberedAnswer<bool> trust(
        [] { return platform::system::AccessibilityBus::isProcessTrusted(); }, false);
    trust.askAgain();
    AppModelEnvironment environment;
    environment.defaults = std::make_shared<platform::foundation::UserDefaults>(std::string(applicationDomain));
    environment.bundleIdentifier = std::string(applicationDomain);
    environment.clock = platform::dispatch::Clock::system();
    environment.executor = MainThreadExecutor::qt();
    environment.physicalMemoryBytes = [] { return platform::foundation::physicalMemoryBytes(); };
    environment.readAccessibilityTrust = [trust] { return trust.withoutWaiting(); };
    environment.readPermissionSnapshot = [standing, trust] {
        PermissionSnapshot snapshot;
        snapshot.accessibility = trust.withoutWaiting();
        // The display server hands key events to any client that asks.
        snapshot.inputMonitoring = true;
        snapshot.microphone = standing->authorizationStatus();
        return snapshot;
    };
    environment.watchPermissions = [microphone, trust](std::function<void()> learnt) {
        microphone->setChangeHandler(learnt);
        trust.setChangeHandler(std::move(learnt));
    };
    environment.microphoneStanding = standing;
    // Desktop applications carry no bundle identifier here: the former
    // product is recognised by its process and its desktop entry.
    environment.runningApplicationIdentifiers = [] {
        std::vector<std::string> running;
        if (LegacyApplicationProbe::system().isRunning()) {
            running.emplace_back(VelmoraBrandMigration::legacyBundleIdentifier);
        }
        return running;
    };
    environment.legacyApplicationIsInstalled = [] { return VelmoraBrandMigration::legacyApplicationIsInstalled(); };
    environment.preferredLanguages = [] { return platform::foundation::Locale::preferredLanguages(); };
    environment.currentLocaleIdentifier = [] { return platform::foundation::Locale::current().bcp47Identifier(); };
    // The active application is the insertion service's: the window
    // system's word, never a question to our own accessible objects. Made
    // once, on the main thread, before any press asks.
    auto insertion = std::make_shared<std::shared_ptr<TextInsertionService>>();
    environment.makeInsertion = [insertion, defaults = environment.defaults] {
        *insertion = std::make_shared<TextInsertionService>(desktopTextInsertionDependencies(defaults));
        return *insertion;
    };
    environment.frontmostApplication = [insertion]() -> std::optional<platform::accessibility::RunningApplication> {
        if (!*insertion) return std::nullopt;
        return (*insertion)->frontmostApplication();
    };
    environment.makePermissions = [microphone] { return std::make_shared<PermissionManager>(microphone->asking()); };
    environment.makeRecorder = []() -> std::shared_ptr<AudioRecording> { return AudioRecorder::make(); };
    environment.makeSessionStore = [] { return std::make_shared<SessionStore>(); };
    // The application's entry claimed the history before the controller was
    // built; the controller keeps that claim.
    environment.acquireInstanceLock = [](const std::filesystem::path& historyRoot) {
        if (auto claimed = ApplicationInstanceLock::takeKeptForLaunch(historyRoot)) {
            return ApplicationInstanceClaim{std::move(claimed)};
        }
        return ApplicationInstanceLock::claim(historyRoot, ApplicationInstanceLock::runtimeDirectory());
    };
    environment.migrateDefaultModelStorage = [](bool defers) {
        return VelmoraBrandMigration::migrateDefaultModelStorageIfNeeded(defers);
    };
    environment.customWordsModelStoreConfiguration = [] { return CustomWordsBoostModelStoreConfiguration::live(); };
    environment.parakeetConfiguration = [] { return ParakeetWorkerConfiguration::live(); };
    environment.languageIdentificationConfiguration = [] { return AutomaticLanguageIDWorkerConfiguration::live(); };
    environment.makeFallbackTranscriber = []() -> std::shared_ptr<TranscriptionServing> {
        return std::make_shared<LocalTranscriptionService>();
    };
    environment.customWordsIPCRoot = [] {
        return AutomaticLanguageIDWorkerConfiguration::privateRuntimeFolder() / "CustomWordsWorkerIPC";
    };
    environment.makeHotKeyDriver = makeDesktopHotKeyDriver;
    // The desktop has no prompt of its own for accessibility: the request
    // opens the settings, and the poll notices the change.
    environment.applyAppearance = [](AppAppearance appearance) {
        if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
            AppAppearancePreferencePolicy::apply(appearance, *application);
        }
    };
    environment.makeRecordingHUD = [](AppModel& model) -> std::shared_ptr<RecordingHUDPresenting> {
        return std::make_shared<RecordingHUDController>(model);
    };
    environment.relaunchApplication = [] { ApplicationRelauncher::relaunch(); };
    // The first-run guide follows a new interface language in place.
    environment.onboardingIsShown = [] { return OnboardingWindowController::sharedWindowIsVisible(); };
    environment.setMenuBarExtraVisible = [](bool visible) { VelmoraMenuBarController::shared().setVisible(visible); };
    return environment;
}

} // namespace

AppModel& AppModel::shared() {
    // Made once, on the first call, which the application makes on its main
    // thread; the language guarantees a single construction.
    static AppModel* const model = new AppModel(desktopEnvironment());
    return *model;
}

} // namespace velmora
