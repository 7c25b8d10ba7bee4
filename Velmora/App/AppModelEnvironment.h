#pragma once

#include "Velmora/App/MainThreadExecutor.h"
#include "Velmora/CustomWords/CustomWordsBoostModelStoreConfiguration.h"
#include "Velmora/Domain/InsertionOutcome.h"
#include "Velmora/Domain/TargetSnapshot.h"
#include "Velmora/Domain/TranscriptionResult.h"
#include "Velmora/HotKeys/GlobalHotKeyEdge.h"
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeyBehavior.h"
#include "Velmora/Insertion/InsertionAdaptation.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIDWorkerConfiguration.h"
#include "Velmora/Languages/AppleLanguageLoadOutcome.h"
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "Velmora/Shell/AppAppearance.h"
#include "Velmora/System/PermissionSnapshot.h"
#include "platform/accessibility/RunningApplication.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/StandardDirectories.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::dispatch {
class MemoryPressureSource;
}
namespace platform::foundation {
class Locale;
class UserDefaults;
} // namespace platform::foundation
namespace platform::system {
class PrivacyAuthorization;
}

namespace velmora {

class AppModel;
class AudioRecording;
class HotKeyDriver;
class LocalSpeechModel;
class PermissionManager;
class RecordingHUDPresenting;
class SessionStore;
class StorageQueue;
class TextInsertionService;
class TranscriptionServing;

// Everything the controller reaches outside itself, gathered so that the
// running application and a test can each hand it their own: the
// preferences, the desktop's answers, time, the main thread and the makers
// of the services the controller owns.
struct AppModelEnvironment {
    // The application's own preferences domain.
    std::shared_ptr<platform::foundation::UserDefaults> defaults;
    // Name of the application's preferences domain, where the interface
    // language is mirrored; absent when the program has none.
    std::optional<std::string> bundleIdentifier;

    std::shared_ptr<platform::dispatch::Clock> clock;
    std::shared_ptr<MainThreadExecutor> executor;

    // Memory probe: installed memory in bytes; absent when unknown.
    std::function<std::optional<std::uint64_t>()> physicalMemoryBytes;
    // Permission probe: asks nothing of the user.
    std::function<PermissionSnapshot()> readPermissionSnapshot;
    // Where the snapshot answers from what it last learnt (it is read on
    // the main thread, which must not wait for the sound server or the
    // accessibility bus): hands in what to call, from any thread, each time
    // it learns a new standing, so that the controller reads it again.
    // Absent: each read is fresh.
    std::function<void(std::function<void()> learnt)> watchPermissions;
    // The microphone's standing as the snapshot reads it, for the first-run
    // guide, which reads it on the main thread too.
    std::shared_ptr<platform::system::PrivacyAuthorization> microphoneStanding;
    // The accessibility trust alone, as the snapshot reads it, for a
    // shortcut's press and the first-run guide on the main thread. Absent:
    // the snapshot's.
    std::function<bool()> readAccessibilityTrust;
    // Workspace probe: identifiers of the running desktop applications, and
    // whether the former product is installed.
    std::function<std::vector<std::string>()> runningApplicationIdentifiers;
    std::function<bool()> legacyApplicationIsInstalled;
    // The user's languages in order of preference, and the locale of the
    // process's conventions (BCP 47).
    std::function<std::vector<std::string>()> preferredLanguages;
    std::function<std::string()> currentLocaleIdentifier;

    // Services built while the controller is made.
    std::function<std::shared_ptr<TextInsertionService>()> makeInsertion;
    std::function<std::shared_ptr<PermissionManager>()> makePermissions;
    std::function<std::shared_ptr<AudioRecording>()> makeRecorder;
    std::function<std::shared_ptr<SessionStore>()> makeSessionStore;
    // Where every call of the session store runs; a thread of its own unless
    // given.
    std::function<std::shared_ptr<StorageQueue>()> makeStorageQueue;
    // Proof of being the only instance on the history in the given folder,
    // which the repair of interrupted sessions requires; no lock when
    // another instance holds it, or when nothing can guard the history.
    std::function<ApplicationInstanceClaim(const std::filesystem::path& historyRoot)> acquireInstanceLock;
    // Moves the former product's model folder when needed and answers the
    // Parakeet model folder to use.
    std::function<std::filesystem::path(bool defersWhileLegacyApplicationCanRun)> migrateDefaultModelStorage;
    std::function<CustomWordsBoostModelStoreConfiguration()> customWordsModelStoreConfiguration;

    // Configurations of the services built on first use.
    std::function<ParakeetWorkerConfiguration()> parakeetConfiguration;
    std::function<AutomaticLanguageIDWorkerConfiguration()> languageIdentificationConfiguration;
    // The platform recognizer that the router falls back to.
    std::function<std::shared_ptr<TranscriptionServing>()> makeFallbackTranscriber;
    // Locales that the platform recognizer serves better than Parakeet.
    std::set<std::string> platformPreferredLocaleIdentifiers;
    // The custom-words worker's session root.
    std::function<std::filesystem::path()> customWordsIPCRoot;
    // Bytes free on the volume of a folder outside the history (the runtime
    // folder's), from any thread; nothing when it cannot be asked. The
    // volume's own answer unless given.
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeBytesOutsideTheHistory;
    // The machine's folder for temporary files that outlive a restart, in
    // which the lasting private folder for the next launch is made.
    std::filesystem::path lastingTemporaryFolder{std::string(platform::foundation::lastingTemporaryFolder)};

    // The application with the active window, whose field receives a
    // dictation.
    std::function<std::optional<platform::accessibility::RunningApplication>()> frontmostApplication;
    // In place of the insertion service's delivery and of the router, when
    // given.
    std::function<InsertionOutcome(const std::string& text, const TargetSnapshot& target,
                                   const std::optional<InsertionAdaptation>& adaptation)>
        insertText;
    std::function<TranscriptionResult(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                      const std::vector<std::string>& vocabulary, std::stop_token stop)>
        routeTranscription;

    // Applies the chosen appearance to the application's windows.
    std::function<void(AppAppearance)> applyAppearance;

    // Installs one system-wide shortcut whose edges go to `onEvent` from
    // any thread; a desktop that lists its shortcuts shows it as
    // `description`. Throws GlobalHotKeyError when it cannot.
    std::function<std::shared_ptr<HotKeyDriver>(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior,
                                                const std::string& description,
                                                std::function<void(const GlobalHotKeyEdge&)> onEvent)>
        makeHotKeyDriver;
    // A watch of the machine's memory pressure that calls `handler` from
    // any thread; the controller resumes and cancels it.
    std::function<std::shared_ptr<platform::dispatch::MemoryPressureSource>(std::function<void()> handler)>
        makeMemoryPressureSource;
    // The recording panel, made when the runtime starts.
    std::function<std::shared_ptr<RecordingHUDPresenting>(AppModel&)> makeRecordingHUD;
    // In place of the Parakeet service's installation and worker, when given.
    std::function<std::shared_ptr<LocalSpeechModel>()> makeLocalSpeechModel;
    // Shows the desktop's own question for accessibility trust, where it
    // has one.
    std::function<void()> promptForAccessibilityTrust;

    // The dictation languages named in `displayLocale`, or a time-out after
    // `deadline` seconds; the platform's catalog when not given.
    std::function<AppleLanguageLoadOutcome(const platform::foundation::Locale& displayLocale, double deadline)>
        loadLanguageCatalog;
    // Starts the application again, so that the platform's own texts follow
    // a new interface language.
    std::function<void()> relaunchApplication;
    // Whether the first-run introduction is on screen; it follows a new
    // interface language in place.
    std::function<bool()> onboardingIsShown;
    // Shows or hides the menu-bar item.
    std::function<void(bool)> setMenuBarExtraVisible;
};

} // namespace velmora
