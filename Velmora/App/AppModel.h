#pragma once

#include "Velmora/App/ActiveHotKeyGesture.h"
#include "Velmora/App/AppModelEnvironment.h"
#include "Velmora/App/AudioLevelMeter.h"
#include "Velmora/App/CaptureStopAssessment.h"
#include "Velmora/App/ControllerTask.h"
#include "Velmora/App/DictationPress.h"
#include "Velmora/App/HotKeyDriver.h"
#include "Velmora/App/LocalSpeechSetupFailure.h"
#include "Velmora/App/LocalSpeechSetupPhase.h"
#include "Velmora/App/RecordingHUDPresenting.h"
#include "Velmora/App/StorageQueue.h"
#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Cleanup/TextSnippet.h"
#include "Velmora/CustomWords/CustomWordsBoostModelState.h"
#include "Velmora/CustomWords/CustomWordsBoostRefiner.h"
#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "Velmora/Domain/CapturedAudioAssessment.h"
#include "Velmora/Domain/DictationPhase.h"
#include "Velmora/Domain/DictationStateMachine.h"
#include "Velmora/Domain/ModelResourceLifecycle.h"
#include "Velmora/Domain/RecoveryItem.h"
#include "Velmora/Domain/SessionMetadata.h"
#include "Velmora/Domain/TargetSnapshot.h"
#include "Velmora/HotKeys/DeferredHotKeyReconciliationState.h"
#include "Velmora/HotKeys/GlobalHotKeyEdge.h"
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeyBehavior.h"
#include "Velmora/HotKeys/HotKeySlot.h"
#include "Velmora/HotKeys/PreparedRecordingStartGate.h"
#include "Velmora/Languages/AppLanguage.h"
#include "Velmora/Languages/AppLanguageSection.h"
#include "Velmora/Localization/InterfaceLanguage.h"
#include "Velmora/Shell/AppAppearance.h"
#include "Velmora/Transcription/ManualLanguageTranscriptionBatch.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/PrivacyAuthorization.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::dispatch {
class MemoryPressureSource;
}

namespace velmora {

class AudioRecording;
class CustomWordsBoostEngine;
class KeptRecordingPlaces;
class CustomWordsBoostModelStore;
class LocalSpeechModel;
class ParakeetTranscriptionService;
class PermissionManager;
class ReliableTranscriptionRouter;
class SessionStorage;
class SessionStore;
class TextInsertionService;

using RecoveryItemList = std::vector<RecoveryItem>;
using AppLanguageList = std::vector<AppLanguage>;
using TextList = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;
using TextSnippetList = std::vector<TextSnippet>;
using OptionalText = std::optional<std::string>;
using OptionalSetupProgress = std::optional<ipc::ParakeetModelSetupProgress>;

// The application controller: the one object on the main thread that owns
// the application's services, holds everything the dashboard, the menu bar
// and the recording overlay show, and keeps the user's settings. Each
// published value is a Qt property whose change signal tells observers to
// read the controller again; every read and write happens on the main
// thread. Settings are loaded once, while the controller is made, and
// written afterwards by the property that holds them.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::DictationPhase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(std::string statusDetail READ statusDetail WRITE setStatusDetail NOTIFY statusDetailChanged)
    Q_PROPERTY(
        std::string latestTranscript READ latestTranscript WRITE setLatestTranscript NOTIFY latestTranscriptChanged)
    Q_PROPERTY(bool latestTranscriptWasCopied READ latestTranscriptWasCopied WRITE setLatestTranscriptWasCopied NOTIFY
                   latestTranscriptWasCopiedChanged)
    Q_PROPERTY(bool lastCycleFailed READ lastCycleFailed WRITE setLastCycleFailed NOTIFY lastCycleFailedChanged)
    Q_PROPERTY(
        velmora::RecoveryItemList recoveryItems READ recoveryItems WRITE setRecoveryItems NOTIFY recoveryItemsChanged)
    Q_PROPERTY(velmora::RecoveryItemList recentItems READ recentItems WRITE setRecentItems NOTIFY recentItemsChanged)
    Q_PROPERTY(std::int64_t storageBytes READ storageBytes WRITE setStorageBytes NOTIFY storageBytesChanged)
    // Whether the history has been listed since the launch: until then the
    // lists and the size are not yet known, however empty they look.
    Q_PROPERTY(bool historyIsListed READ historyIsListed WRITE setHistoryIsListed NOTIFY historyIsListedChanged)
    Q_PROPERTY(bool isAccessibilityTrusted READ isAccessibilityTrusted WRITE setIsAccessibilityTrusted NOTIFY
                   isAccessibilityTrustedChanged)
    Q_PROPERTY(bool isInputMonitoringGranted READ isInputMonitoringGranted WRITE setIsInputMonitoringGranted NOTIFY
                   isInputMonitoringGrantedChanged)
    Q_PROPERTY(platform::system::AuthorizationStatus microphoneAuthorization READ microphoneAuthorization WRITE
                   setMicrophoneAuthorization NOTIFY microphoneAuthorizationChanged)
    Q_PROPERTY(velmora::OptionalText toggleHotKeyError READ toggleHotKeyError WRITE setToggleHotKeyError NOTIFY
                   toggleHotKeyErrorChanged)
    Q_PROPERTY(velmora::OptionalText pushToTalkHotKeyError READ pushToTalkHotKeyError WRITE setPushToTalkHotKeyError
                   NOTIFY pushToTalkHotKeyErrorChanged)
    Q_PROPERTY(bool toggleHotKeyIsAvailable READ toggleHotKeyIsAvailable WRITE setToggleHotKeyIsAvailable NOTIFY
                   toggleHotKeyIsAvailableChanged)
    Q_PROPERTY(bool pushToTalkHotKeyIsAvailable READ pushToTalkHotKeyIsAvailable WRITE setPushToTalkHotKeyIsAvailable
                   NOTIFY pushToTalkHotKeyIsAvailableChanged)
    Q_PROPERTY(bool toggleHotKeyIsEnabled READ toggleHotKeyIsEnabled WRITE setToggleHotKeyIsEnabled NOTIFY
                   toggleHotKeyIsEnabledChanged)
    // The session has no road to the keys at all (a Wayland desktop without
    // a shortcut service): dictation starts and stops from the buttons.
    Q_PROPERTY(bool desktopOffersNoShortcuts READ desktopOffersNoShortcuts WRITE setDesktopOffersNoShortcuts NOTIFY
                   desktopOffersNoShortcutsChanged)
    Q_PROPERTY(bool pushToTalkHotKeyIsEnabled READ pushToTalkHotKeyIsEnabled WRITE setPushToTalkHotKeyIsEnabled NOTIFY
                   pushToTalkHotKeyIsEnabledChanged)
    Q_PROPERTY(std::string toggleHotKeyActiveDisplayName READ toggleHotKeyActiveDisplayName WRITE
                   setToggleHotKeyActiveDisplayName NOTIFY toggleHotKeyActiveDisplayNameChanged)
    Q_PROPERTY(std::string pushToTalkHotKeyActiveDisplayName READ pushToTalkHotKeyActiveDisplayName WRITE
                   setPushToTalkHotKeyActiveDisplayName NOTIFY pushToTalkHotKeyActiveDisplayNameChanged)
    Q_PROPERTY(velmora::GlobalHotKeyTrigger toggleHotKeyTrigger READ toggleHotKeyTrigger WRITE setToggleHotKeyTrigger
                   NOTIFY toggleHotKeyTriggerChanged)
    Q_PROPERTY(velmora::GlobalHotKeyTrigger pushToTalkHotKeyTrigger READ pushToTalkHotKeyTrigger WRITE
                   setPushToTalkHotKeyTrigger NOTIFY pushToTalkHotKeyTriggerChanged)
    Q_PROPERTY(bool isRecoveryProcessing READ isRecoveryProcessing WRITE setIsRecoveryProcessing NOTIFY
                   isRecoveryProcessingChanged)
    Q_PROPERTY(bool isAudioDraining READ isAudioDraining WRITE setIsAudioDraining NOTIFY isAudioDrainingChanged)
    Q_PROPERTY(velmora::AppLanguageList availableLanguages READ availableLanguages WRITE setAvailableLanguages NOTIFY
                   availableLanguagesChanged)
    Q_PROPERTY(bool languageCatalogIsLoading READ languageCatalogIsLoading WRITE setLanguageCatalogIsLoading NOTIFY
                   languageCatalogIsLoadingChanged)
    Q_PROPERTY(velmora::OptionalText languageCatalogError READ languageCatalogError WRITE setLanguageCatalogError NOTIFY
                   languageCatalogErrorChanged)
    Q_PROPERTY(velmora::AppAppearance appearance READ appearance WRITE publishAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(velmora::InterfaceLanguage interfaceLanguage READ interfaceLanguage WRITE publishInterfaceLanguage NOTIFY
                   interfaceLanguageChanged)
    Q_PROPERTY(
        bool showsMenuBarExtra READ showsMenuBarExtra WRITE publishShowsMenuBarExtra NOTIFY showsMenuBarExtraChanged)
    Q_PROPERTY(velmora::LocalSpeechSetupPhase localSpeechSetupPhase READ localSpeechSetupPhase WRITE
                   setLocalSpeechSetupPhase NOTIFY localSpeechSetupPhaseChanged)
    Q_PROPERTY(velmora::OptionalSetupProgress localSpeechSetupProgress READ localSpeechSetupProgress WRITE
                   setLocalSpeechSetupProgress NOTIFY localSpeechSetupProgressChanged)
    Q_PROPERTY(std::string languageIdentifier READ languageIdentifier WRITE publishLanguageIdentifier NOTIFY
                   languageIdentifierChanged)
    Q_PROPERTY(velmora::TextList vocabularyEntries READ vocabularyEntries WRITE setVocabularyEntries NOTIFY
                   vocabularyEntriesChanged)
    Q_PROPERTY(velmora::TextMap vocabularyPronunciations READ vocabularyPronunciations WRITE setVocabularyPronunciations
                   NOTIFY vocabularyPronunciationsChanged)
    Q_PROPERTY(velmora::TextSnippetList textSnippets READ textSnippets WRITE setTextSnippets NOTIFY textSnippetsChanged)
    Q_PROPERTY(bool voiceCommandsEnabled READ voiceCommandsEnabled WRITE setVoiceCommandsEnabled NOTIFY
                   voiceCommandsEnabledChanged)
    Q_PROPERTY(bool fillerWordsRemovalEnabled READ fillerWordsRemovalEnabled WRITE setFillerWordsRemovalEnabled NOTIFY
                   fillerWordsRemovalEnabledChanged)
    Q_PROPERTY(bool customWordsBoostEnabled READ customWordsBoostEnabled WRITE publishCustomWordsBoostEnabled NOTIFY
                   customWordsBoostEnabledChanged)
    Q_PROPERTY(velmora::CustomWordsBoostModelState customWordsBoostState READ customWordsBoostState WRITE
                   setCustomWordsBoostState NOTIFY customWordsBoostStateChanged)
    Q_PROPERTY(velmora::OptionalText settingsNotice READ settingsNotice NOTIFY settingsNoticeChanged)

public:
    explicit AppModel(AppModelEnvironment environment, QObject* parent = nullptr);
    // Ends its background work (see endBackgroundWork).
    ~AppModel() override;
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The controller of the running application over the desktop's
    // services, made on first use.
    static AppModel& shared();

    // Main thread, last: cancels every task of the controller (and any
    // made after, as it is made), asks a running transcription to stop, waits for the threads of its work to
    // end and lets the recording panel go, so that none of it runs on once
    // the controller or the process is gone. The application calls it when
    // its event loop has ended, since the shared controller lives to the
    // end of the process. With a deadline the threads are waited for only
    // until then: false when one still runs (held by the drive), which the
    // process's end then leaves behind.
    bool endBackgroundWork(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // Main thread, after endBackgroundWork, at the process's end: every
    // save posted so far is written and renamed into place (no longer
    // waiting for the drive to make it durable) and the storage thread
    // ends, so that the process's exit never cuts a save short. The
    // history takes no work after it. With a deadline only until then:
    // false when the drive did not take every write by then, which the
    // launch's repair finishes.
    bool endStorage(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // Published state.
    velmora::DictationPhase phase() const { return phase_; }
    const std::string& statusDetail() const { return statusDetail_; }
    const std::string& latestTranscript() const { return latestTranscript_; }
    bool latestTranscriptWasCopied() const { return latestTranscriptWasCopied_; }
    bool lastCycleFailed() const { return lastCycleFailed_; }
    const velmora::RecoveryItemList& recoveryItems() const { return *recoveryItems_; }
    const velmora::RecoveryItemList& recentItems() const { return *recentItems_; }
    std::int64_t storageBytes() const { return storageBytes_; }
    bool historyIsListed() const { return historyIsListed_; }
    bool isAccessibilityTrusted() const { return isAccessibilityTrusted_; }
    bool isInputMonitoringGranted() const { return isInputMonitoringGranted_; }
    platform::system::AuthorizationStatus microphoneAuthorization() const { return microphoneAuthorization_; }
    const velmora::OptionalText& toggleHotKeyError() const { return toggleHotKeyError_; }
    const velmora::OptionalText& pushToTalkHotKeyError() const { return pushToTalkHotKeyError_; }
    bool toggleHotKeyIsAvailable() const { return toggleHotKeyIsAvailable_; }
    bool pushToTalkHotKeyIsAvailable() const { return pushToTalkHotKeyIsAvailable_; }
    bool toggleHotKeyIsEnabled() const { return toggleHotKeyIsEnabled_; }
    bool desktopOffersNoShortcuts() const { return desktopOffersNoShortcuts_; }
    bool pushToTalkHotKeyIsEnabled() const { return pushToTalkHotKeyIsEnabled_; }
    const std::string& toggleHotKeyActiveDisplayName() const { return toggleHotKeyActiveDisplayName_; }
    const std::string& pushToTalkHotKeyActiveDisplayName() const { return pushToTalkHotKeyActiveDisplayName_; }
    velmora::GlobalHotKeyTrigger toggleHotKeyTrigger() const { return toggleHotKeyTrigger_; }
    velmora::GlobalHotKeyTrigger pushToTalkHotKeyTrigger() const { return pushToTalkHotKeyTrigger_; }
    bool isRecoveryProcessing() const { return isRecoveryProcessing_; }
    bool isAudioDraining() const { return isAudioDraining_; }
    const velmora::AppLanguageList& availableLanguages() const { return availableLanguages_; }
    bool languageCatalogIsLoading() const { return languageCatalogIsLoading_; }
    const velmora::OptionalText& languageCatalogError() const { return languageCatalogError_; }
    velmora::AppAppearance appearance() const { return appearance_; }
    velmora::InterfaceLanguage interfaceLanguage() const { return interfaceLanguage_; }
    bool showsMenuBarExtra() const { return showsMenuBarExtra_; }
    velmora::LocalSpeechSetupPhase localSpeechSetupPhase() const { return localSpeechSetupPhase_; }
    const velmora::OptionalSetupProgress& localSpeechSetupProgress() const { return localSpeechSetupProgress_; }
    // Why the setup failed, while the phase is failed; set before the phase
    // is published, so what redraws on the phase reads it.
    const LocalSpeechSetupFailure& localSpeechSetupFailure() const { return localSpeechSetupFailure_; }
    const std::string& languageIdentifier() const { return languageIdentifier_; }
    const velmora::TextList& vocabularyEntries() const { return vocabularyEntries_; }
    const velmora::TextMap& vocabularyPronunciations() const { return vocabularyPronunciations_; }
    const velmora::TextSnippetList& textSnippets() const { return textSnippets_; }
    bool voiceCommandsEnabled() const { return voiceCommandsEnabled_; }
    bool fillerWordsRemovalEnabled() const { return fillerWordsRemovalEnabled_; }
    bool customWordsBoostEnabled() const { return customWordsBoostEnabled_; }
    const velmora::CustomWordsBoostModelState& customWordsBoostState() const { return customWordsBoostState_; }
    // What the launch has to tell about the stored settings (a damaged file
    // set aside, values skipped or left unused), in the interface language,
    // until the next dictation starts; nothing when all was read.
    velmora::OptionalText settingsNotice() const;

    void setPhase(velmora::DictationPhase value);
    void setStatusDetail(std::string value);
    void setLatestTranscript(std::string value);
    void setLatestTranscriptWasCopied(bool value);
    void setLastCycleFailed(bool value);
    void setRecoveryItems(velmora::RecoveryItemList value);
    void setRecentItems(velmora::RecoveryItemList value);
    void setStorageBytes(std::int64_t value);
    void setHistoryIsListed(bool value);
    void setIsAccessibilityTrusted(bool value);
    void setIsInputMonitoringGranted(bool value);
    void setMicrophoneAuthorization(platform::system::AuthorizationStatus value);
    void setToggleHotKeyError(velmora::OptionalText value);
    void setPushToTalkHotKeyError(velmora::OptionalText value);
    void setToggleHotKeyIsAvailable(bool value);
    void setPushToTalkHotKeyIsAvailable(bool value);
    void setToggleHotKeyIsEnabled(bool value);
    void setDesktopOffersNoShortcuts(bool value);
    void setPushToTalkHotKeyIsEnabled(bool value);
    void setToggleHotKeyActiveDisplayName(std::string value);
    void setPushToTalkHotKeyActiveDisplayName(std::string value);
    void setToggleHotKeyTrigger(velmora::GlobalHotKeyTrigger value);
    void setPushToTalkHotKeyTrigger(velmora::GlobalHotKeyTrigger value);
    void setIsRecoveryProcessing(bool value);
    void setIsAudioDraining(bool value);
    void setAvailableLanguages(velmora::AppLanguageList value);
    void setLanguageCatalogIsLoading(bool value);
    void setLanguageCatalogError(velmora::OptionalText value);
    void publishAppearance(velmora::AppAppearance value);
    void publishInterfaceLanguage(velmora::InterfaceLanguage value);
    void publishShowsMenuBarExtra(bool value);
    void setLocalSpeechSetupPhase(velmora::LocalSpeechSetupPhase value);
    void setLocalSpeechSetupProgress(velmora::OptionalSetupProgress value);
    void publishLanguageIdentifier(std::string value);
    void setVocabularyEntries(velmora::TextList value);
    void setVocabularyPronunciations(velmora::TextMap value);
    void setTextSnippets(velmora::TextSnippetList value);
    void setVoiceCommandsEnabled(bool value);
    void setFillerWordsRemovalEnabled(bool value);
    void publishCustomWordsBoostEnabled(bool value);
    void setCustomWordsBoostState(velmora::CustomWordsBoostModelState value);

    // Writes those of the two preferred triggers and the two switches that
    // differ from what was stored, and those that were not stored at all; a
    // stored value left as it is was not changed by the user.
    void persistPreferredHotKeyTriggers();
    // Re-reads the history lists and the stored audio size on the storage
    // queue, announcing only what changed once it answers.
    void refreshLocalState();

    // Presentation of the controller's state, computed at every read.
    std::string statusPresentationTitle() const;
    std::string primaryActionTitle() const;
    std::string primaryActionSymbol() const;
    bool primaryActionIsDisabled() const;
    bool languageSelectionIsReady() const;
    std::optional<AppLanguage> selectedLanguage() const;
    std::optional<std::string> hotKeyError() const;
    bool hotKeyIsAvailable() const;
    std::string toggleHotKeyDisplayName() const;
    std::string pushToTalkHotKeyDisplayName() const;
    std::string idleHotKeyInstruction() const;
    std::string localizedActiveHotKeyDisplayName(HotKeySlot slot) const;
    // What ends a recording as it starts: the release of a held shortcut,
    // the toggle shortcut's key, or, where no shortcut works (a Wayland
    // desktop without the shortcut service, a key another program took),
    // the Stop Dictation button.
    std::string recordingInstruction(bool stopsWhenHotKeyReleased) const;
    // Whether the toggle shortcut's presses reach the program: it is
    // installed and available, or its press started the recording.
    bool toggleHotKeyCanStopRecording() const;
    // While recording: whether no shortcut can end this recording, so that
    // the recording panel offers the button itself.
    bool recordingStopsOnlyFromTheButton() const;

    // Services the controller owns.
    const std::shared_ptr<TextInsertionService>& insertion() const { return insertion_; }
    const std::shared_ptr<PermissionManager>& permissions() const { return permissions_; }
    const std::shared_ptr<AudioRecording>& recorder() const { return recorder_; }
    const std::shared_ptr<SessionStore>& sessionStore() const { return sessionStore_; }
    const std::shared_ptr<CustomWordsBoostModelStore>& customWordsBoostStore() const { return customWordsBoostStore_; }
    PermissionSnapshot readPermissionSnapshot() const;
    // Built on first read, then kept; building starts no process.
    std::shared_ptr<ParakeetTranscriptionService> parakeetTranscriber();
    std::shared_ptr<ReliableTranscriptionRouter> transcriber();
    std::shared_ptr<CustomWordsBoostEngine> customWordsBoostEngine();

    bool legacyApplicationCouldRunAtLaunch() const { return legacyApplicationCouldRunAtLaunch_; }
    const std::filesystem::path& migratedModelDirectoryURL() const { return migratedModelDirectoryURL_; }
    bool applicationLanguageRequiresRelaunch() const { return applicationLanguageRequiresRelaunch_; }
    const AppModelEnvironment& environment() const { return environment_; }

    // Runs `task` on the main thread later, unless the controller is gone
    // by then. Safe to call from any thread.
    void runOnMainThread(std::function<void(AppModel&)> task);

    // The one dictation, from the shortcut to the saved session. Operations
    // that wait for other threads return at once and call `done` on the
    // main thread when they are over.
    using Completion = std::function<void()>;

    // Shortcut events. The sink is what a driver calls, from any thread; it
    // only queues the edge for the main thread.
    void startHotKeyEventPipeline();
    std::function<void(const GlobalHotKeyEdge&)> hotKeyEventSink(HotKeySlot slot, std::uint64_t driverGeneration);
    // Puts `driver` in the slot under a new generation, removing the one it
    // replaces, and answers the generation its edges must carry.
    std::uint64_t installHotKeyDriver(HotKeySlot slot, std::shared_ptr<HotKeyDriver> driver);
    // The start/stop action of the menu bar and the dashboard.
    void toggleDictation(std::optional<TargetSnapshot> capturedTarget, Completion done = {});

    // Starting a dictation.
    bool recordingStartIsAvailable();
    std::uint64_t prepareRecordingStart();
    void startRecording(TargetSnapshot target, bool stopWhenHotKeyReleased,
                        std::optional<std::uint64_t> preparedStartToken, Completion done = {});
    void cancelPreparedRecordingStart(std::optional<std::uint64_t> ifMatching);

    // Ending it.
    void stopAndProcess(std::exception_ptr interruption, bool stopAlreadyClaimed, Completion done = {});
    using TranscriptionCompletion =
        std::function<void(std::optional<ManualLanguageTranscriptionBatch> batch, std::exception_ptr error)>;
    void transcribeLocally(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                           const std::optional<std::vector<RecordingLanguageSegment>>& languageSegments,
                           const std::vector<std::string>& vocabulary, TranscriptionCompletion done);
    void finishCycle();
    void failCurrent(std::exception_ptr error, Completion done = {});
    void beginDelayedAudioDrain(const platform::foundation::Uuid& sessionID);
    void completeDelayedAudioDrain(const platform::foundation::Uuid& sessionID, std::exception_ptr error);
    std::string transcriptionStatusDetail(const std::string& localeIdentifier);

    AudioLevelMeter& audioLevelMeter() { return audioLevelMeter_; }
    // The recording panel, made when the runtime starts.
    void setHUDController(std::shared_ptr<RecordingHUDPresenting> hudController) {
        hudController_ = std::move(hudController);
    }
    const std::optional<SessionMetadata>& currentMetadata() const { return currentMetadata_; }
    // The look-ups of a dictation's target that still wait for the desktop
    // (that of an earlier press among them).
    std::size_t runningTargetLookUps() const;
    const DictationStateMachine& machine() const { return machine_; }
    bool isStopping() const { return pressIsStopping(press_); }
    bool terminationRequested() const { return terminationRequested_; }

    // The languages ordered by display name as people order lists; equal
    // names keep their order.
    static void orderLanguages(AppLanguageList& languages);

    // Shortcut registration. A selection switches the slot on with that
    // preferred trigger, none switches it off.
    void setHotKeySelection(std::optional<GlobalHotKeyTrigger> selection, HotKeySlot slot);
    std::optional<GlobalHotKeyTrigger> toggleHotKeySelection() const;
    std::optional<GlobalHotKeyTrigger> pushToTalkHotKeySelection() const;
    bool toggleHotKeyNeedsAccessibility() const;
    bool pushToTalkHotKeyNeedsAccessibility() const;
    bool selectedHotKeyNeedsAccessibility() const;
    std::set<HotKeySlot> enabledHotKeySlots() const;
    std::map<HotKeySlot, GlobalHotKeyTrigger> activeHotKeyTriggers() const;
    const DeferredHotKeyReconciliationState& deferredHotKeyReconciliation() const {
        return deferredHotKeyReconciliation_;
    }
    bool hasHotKeyReconciliationRetry() const { return static_cast<bool>(hotKeyReconciliationRetryTask_); }
    std::uint64_t hotKeyGeneration(HotKeySlot slot) const;

    // Permissions: the last snapshot applied, the two requests behind the
    // dashboard's banners and the refresh when the application is shown.
    void applyPermissions(const PermissionSnapshot& snapshot);
    void requestAccessibility();
    void requestMicrophone();
    void scheduleDashboardPermissionRefresh();
    // Reads a snapshot off the main thread (with `readSnapshot`, or the
    // controller's own reader) and applies it unless a newer read happened
    // meanwhile; `done` runs on the main thread afterwards.
    void refreshPermissionsForDashboard(std::function<PermissionSnapshot()> readSnapshot, Completion done = {});
    // The application became active or stopped being so.
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    std::uint64_t permissionRefreshGeneration() const { return permissionRefreshGeneration_; }
    bool isDashboardPermissionRefreshRunning() const;

    // The running runtime: shortcuts, the hourly history retention, memory
    // pressure, prewarming the local model and the idle-time housekeeping.
    void startRuntime();
    bool runtimeStarted() const { return runtimeStarted_; }
    void scheduleParakeetPrewarm(bool force);
    void runtimeBecameIdle();
    void releaseIdleModelUnderMemoryPressure(Completion done = {});
    void releasePendingModelIfPossible(Completion done = {});
    const ModelResourceLifecycle& modelResourceLifecycle() const { return modelResourceLifecycle_; }
    bool isModelPrewarmRunning() const { return static_cast<bool>(modelPrewarmTask_); }
    bool hasRetentionTask() const { return static_cast<bool>(retentionTask_); }
    const std::shared_ptr<platform::dispatch::MemoryPressureSource>& memoryPressureSource() const {
        return memoryPressureSource_;
    }
    const std::shared_ptr<RecordingHUDPresenting>& hudController() const { return hudController_; }

    // Dictation and interface languages.
    AppLanguage automaticLanguage() const;
    AppLanguageList selectableLanguages() const;
    std::vector<AppLanguageSection> languageSections() const;
    std::string activeRecordingLanguageIdentifier() const;
    std::optional<AppLanguage> activeRecordingLanguage() const;
    std::string selectedLanguageSupportDetail() const;
    // The user's choice of dictation language; ignored while busy and for
    // a language nothing can transcribe.
    void setLanguageIdentifier(const std::string& identifier);
    // A switch of language within the running recording; true when the
    // language is the recording's from now on.
    bool setActiveRecordingLanguageIdentifier(const std::string& identifier);
    void reloadLanguageCatalog();
    bool isLanguageCatalogLoadRunning() const { return languageCatalogLoadsRunning_ > 0; }
    void setInterfaceLanguage(InterfaceLanguage language);

    // Appearance, menu-bar item and vocabulary settings.
    void setAppearance(AppAppearance appearance);
    void setShowsMenuBarExtra(bool shows);
    CustomVocabulary::AdditionResult addVocabularyEntry(const std::string& entry);
    void removeVocabularyEntry(const std::string& entry);
    std::string vocabularyPronunciation(const std::string& entry) const;
    void setVocabularyPronunciation(const std::string& pronunciation, const std::string& entry);
    bool showsCustomWordsBoost() const;
    // Settings another writer changed in the preferences file while the
    // program runs (a hand edit, a dotfiles tool): the dictation language,
    // the appearance, the menu-bar item, the vocabulary with its spoken
    // forms and snippets, and the clean-up switches follow what is stored
    // now. While a dictation runs they wait for its end, as the dashboard's
    // settings do.
    void takeHandEditedSettings(const std::set<std::string>& keys);

    // The custom-words pass: its switch, the model download and the worker.
    void setCustomWordsBoostEnabled(bool enabled);
    void startCustomWordsBoostDownload();
    void stopCustomWordsBoostDownload();
    void deleteCustomWordsBoostData(Completion done = {});
    void receiveCustomWordsBoostProgress(const CustomWordsBoostModelState& state,
                                         const platform::foundation::Uuid& generation);
    void finishCustomWordsBoostDownload(const CustomWordsBoostModelState& state,
                                        const platform::foundation::Uuid& generation);
    void prewarmCustomWordsBoostIfUseful();
    CustomWordsBoostRefiner customWordsBoostRefiner();
    bool isCustomWordsBoostDownloadRunning() const { return static_cast<bool>(customWordsBoostDownloadTask_); }
    const std::optional<platform::foundation::Uuid>& customWordsBoostDownloadGeneration() const {
        return customWordsBoostDownloadGeneration_;
    }

    // Actions on stored sessions.
    std::optional<std::string> preparedRecoveryTranscript(const RecoveryItem& item);
    bool copyRecovery(const RecoveryItem& item);
    // Transcribes a session that has no transcript yet and copies the
    // result; `done` gets true when a transcript was stored. The session is
    // taken by value: the first change it publishes redraws the history,
    // and the caller's copy may go with the row that held it.
    void recoverAndCopy(RecoveryItem item, std::function<void(bool)> done = {});
    void deleteRecovery(const RecoveryItem& item);
    void deleteAllSessions();

    // The quit: brings the dictation into a state the process may end in
    // and stops the workers; `done` gets false when the quit must be
    // refused.
    void prepareForTermination(std::function<void(bool)> done);
    bool prewarmWhenRuntimeBecomesIdle() const { return prewarmWhenRuntimeBecomesIdle_; }

    // The one-time setup of the local speech model.
    void refreshLocalSpeechSetupPhase();
    void prepareLocalSpeechRecognition();
    bool isLocalSpeechSetupRunning() const { return static_cast<bool>(firstUseModelInstallationTask_); }
    // Built on first use over the Parakeet service, unless the environment
    // gives its own.
    std::shared_ptr<LocalSpeechModel> localSpeechModel();

signals:
    void phaseChanged();
    void statusDetailChanged();
    void latestTranscriptChanged();
    void latestTranscriptWasCopiedChanged();
    void lastCycleFailedChanged();
    void recoveryItemsChanged();
    void recentItemsChanged();
    void storageBytesChanged();
    void historyIsListedChanged();
    void isAccessibilityTrustedChanged();
    void isInputMonitoringGrantedChanged();
    void microphoneAuthorizationChanged();
    void toggleHotKeyErrorChanged();
    void pushToTalkHotKeyErrorChanged();
    void toggleHotKeyIsAvailableChanged();
    void pushToTalkHotKeyIsAvailableChanged();
    void toggleHotKeyIsEnabledChanged();
    void desktopOffersNoShortcutsChanged();
    void pushToTalkHotKeyIsEnabledChanged();
    void toggleHotKeyActiveDisplayNameChanged();
    void pushToTalkHotKeyActiveDisplayNameChanged();
    void toggleHotKeyTriggerChanged();
    void pushToTalkHotKeyTriggerChanged();
    void isRecoveryProcessingChanged();
    void isAudioDrainingChanged();
    void availableLanguagesChanged();
    void languageCatalogIsLoadingChanged();
    void languageCatalogErrorChanged();
    void appearanceChanged();
    void interfaceLanguageChanged();
    void showsMenuBarExtraChanged();
    void localSpeechSetupPhaseChanged();
    void localSpeechSetupProgressChanged();
    void languageIdentifierChanged();
    void vocabularyEntriesChanged();
    void vocabularyPronunciationsChanged();
    void textSnippetsChanged();
    void voiceCommandsEnabledChanged();
    void fillerWordsRemovalEnabledChanged();
    void customWordsBoostEnabledChanged();
    void customWordsBoostStateChanged();
    void settingsNoticeChanged();

private:
    void loadSettings();
    // The vocabulary, its spoken forms and the snippets. What of the
    // settings could not be read or is left unused is logged; the result is
    // the notice that tells the user, if any.
    std::function<std::string(InterfaceLanguage)> loadVocabularyAndSnippets();
    // Stored values that could not be read (another kind, a name no
    // version knows): their defaults are used, and each is logged and kept
    // aside before the user's first change replaces it.
    void noteUnreadableSettings();
    // What the vocabulary and its spoken forms are stored as: the cleaned
    // lists of the settings, with the entries left unused after them.
    std::vector<std::string> storedVocabularyEntries() const;
    velmora::TextMap storedVocabularyPronunciations() const;
    // The vocabulary a session is transcribed, cleaned up and delivered
    // with: its own, or else the current one, as far as the settings would
    // use it.
    std::vector<std::string> vocabularyOf(const SessionMetadata& record) const;
    void loadLanguageSelection();
    void loadHotKeyPreferences();
    void prepareHistory();
    // Why nothing can be recorded while the history has no folder, in the
    // current interface language.
    std::string historyUnavailableText() const;
    // Makes the lists the storage queue answered the published ones; the
    // lists they replace go back to the queue to be let go there.
    void publishHistory(std::shared_ptr<const RecoveryItemList> recent,
                        std::shared_ptr<const RecoveryItemList> recovery, std::int64_t storageBytes);
    // Runs `work` with the session store on the storage queue, then `then`
    // on the main thread with what it threw (not once the controller is
    // gone). The jobs of `session` keep their order.
    void onStorage(StorageQueue::Priority priority, std::function<void(SessionStore&)> work,
                   std::function<void(AppModel&, std::exception_ptr)> then = {},
                   const std::optional<platform::foundation::Uuid>& session = std::nullopt);
    // Saves the record into its session's folder on the storage queue; a
    // save of the same session still waiting takes it instead. A failure
    // is logged and, for the running session, said at the cycle's end.
    void saveRecordLater(const SessionMetadata& record, std::function<void(AppModel&, std::exception_ptr)> then = {});
    void saveTranscriptLater(const std::string& transcript, std::string_view name,
                             const platform::foundation::Uuid& sessionID);
    // The history's retention pass, on the storage queue.
    void schedulePrune();
    bool workspaceRunsLegacyApplication() const;
    static std::string idleInstruction(const std::string& toggleName, const std::string& pushToTalkName,
                                       bool toggleEnabled, bool pushToTalkEnabled, InterfaceLanguage language);

    // The dictation cycle's private steps.
    void ingestHotKeyEvent(HotKeySlot slot, const GlobalHotKeyEdge& edge);
    void ingestHotKeyPressed(HotKeySlot slot, const GlobalHotKeyEdge& edge);
    void ingestHotKeyReleased(HotKeySlot slot, const GlobalHotKeyEdge& edge);
    void claimHotKeyStop();
    // The look-up of the field the dictation is for, made at its press on a
    // thread beside the main thread: the accessibility bus may take seconds
    // to answer (a window of thousands of objects, a program that hangs),
    // and the press, the recording panel and the recording go on
    // meanwhile. Its answer comes back on the main thread; a password field
    // found then ends the dictation unheard (secureFieldFoundLate).
    struct TargetLookUp;
    void beginTargetLookUp();
    void targetLookUpAnswered(const std::shared_ptr<TargetLookUp>& lookUp, TargetSnapshot found);
    void giveUpTargetLookUp(const std::shared_ptr<TargetLookUp>& lookUp);
    // The dictation no longer needs its look-up: whatever waits for it goes
    // on (and finds the dictation over), and its answer changes nothing.
    void dropTargetLookUp();
    // Whether the look-up has answered or been given up on (or none runs).
    bool targetLookUpIsOver() const;
    // Runs `then` on the main thread once the look-up is over; a look-up
    // that does not answer within its bound is given up on, and the target
    // counts as unknown.
    void whenTargetLookedUp(std::function<void(AppModel&)> then);
    bool targetLookUpFoundSecureField() const;
    // What the look-up found, or else `given` (a target the caller passed,
    // or the unknown one a look-up starts with).
    TargetSnapshot dictationTarget(const TargetSnapshot& given) const;
    // The record names the target's application, once it is known.
    void noteDictationTarget(SessionMetadata& record) const;
    void secureFieldFoundLate();
    // The end of a dictation whose target is a password field, once its
    // recorder has stopped: the session, its audio and anything kept
    // outside the history go, nothing is transcribed or typed.
    void endDictationForSecureField(Completion done);
    bool legacyApplicationCanRunNow() const;
    bool recorderIsDraining() const;
    void continueRecordingStart(TargetSnapshot target, bool stopWhenHotKeyReleased, std::uint64_t token,
                                std::exception_ptr permissionError, Completion done);
    void startRecorderInSessionFolder(SessionMetadata record, std::filesystem::path folder, std::int64_t budget,
                                      TargetSnapshot target, bool stopWhenHotKeyReleased, std::uint64_t token,
                                      Completion done);
    // The recorder's answer to the start (null: it records), on the main
    // thread.
    void recorderStartAnswered(SessionMetadata record, std::filesystem::path folder, TargetSnapshot target,
                               bool stopWhenHotKeyReleased, std::uint64_t token, std::exception_ptr startError,
                               Completion done);
    void handleStartFailure(std::exception_ptr error, std::uint64_t token, Completion done);
    // The stop pressed while the start waited for the session's folder: the
    // microphone stops adding to what it heard, which the start then writes
    // and stops at once.
    void requestStopDuringStart();
    // A start that cannot be made (for `reason`): a stop pressed meanwhile
    // still has what was heard kept and transcribed; otherwise the start
    // fails as handleStartFailure says.
    void endStartWithoutFolder(std::exception_ptr reason, SessionMetadata record, TargetSnapshot target,
                               std::uint64_t token, Completion done);
    // What was heard, kept outside the history at `kept`, becomes the
    // recording of this dictation (of `record`, into `target`), which ends
    // as any recording kept outside the history does (stopKeptRecording).
    void transcribeKeptRecording(std::filesystem::path kept, SessionMetadata record, TargetSnapshot target,
                                 Completion done);
    // A toggle press after a recording ended on its own, while its notice
    // still shows, is the stop the user meant: clears the notice, and true.
    bool takesPressAsStopOfEndedRecording();
    // What the microphone heard ahead of a start that cannot be made (for
    // `reason`), kept in a private folder outside the history with its
    // record (`record`, or one of its own); `then` gets where, or nothing
    // when it could not be kept (or nothing was heard). At a quit the
    // lasting folder comes first.
    void keepHeardAudio(std::exception_ptr reason, std::optional<SessionMetadata> record,
                        std::function<void(AppModel&, std::optional<std::filesystem::path>)> then);
    // A start whose folder the history has not made in time while the user
    // still speaks: the recorder takes what was heard and goes on in a
    // recording kept in the runtime folder, in memory, which the stop ends
    // and delivers as any other, and which the history takes up once its
    // drive answers.
    void recordOutsideTheHistory(SessionMetadata record, TargetSnapshot target, std::uint64_t token);
    void keptRecordingStartAnswered(SessionMetadata record, std::filesystem::path file, bool inMemory,
                                    TargetSnapshot target, std::uint64_t token, std::exception_ptr startError);
    // The stop of a recording kept outside the history: judged where it is
    // kept, then transcribed, delivered or kept as recoverable as any.
    void stopKeptRecording(CaptureStopAssessment assessment, Completion done);
    // Whether the running dictation's recording is kept outside the history.
    bool recordingIsKeptOutsideTheHistory(const platform::foundation::Uuid& sessionID) const;
    // Writes `record` beside the kept recording `kept`, off the main thread,
    // the newest last.
    void saveKeptRecord(const std::filesystem::path& kept, const SessionMetadata& record);
    // The kept recording of the running dictation holds nothing to keep.
    void discardKeptRecording();
    // The session and its recording go, wherever it is kept.
    void discardSession(const platform::foundation::Uuid& sessionID);
    // The dictation of a kept recording has ended: the history takes it up
    // as soon as its drive answers, and the status says where it is until
    // then.
    void endCycleOfKeptRecording();
    // Takes the kept recording into the history as `record` once its drive
    // answers; kept beside the recording meanwhile for a later launch.
    void adoptKeptRecordingLater(std::filesystem::path kept, SessionMetadata record);
    void keptRecordingTakenIntoTheHistory(const platform::foundation::Uuid& sessionID);
    // The history holds the session whole: its copy for the next launch goes.
    void forgetLastingCopy(const platform::foundation::Uuid& sessionID);
    // Where recordings are kept outside this history.
    KeptRecordingPlaces keptRecordingPlaces() const;
    // At the quit: writes what the history does not hold yet and only
    // memory or the runtime folder does (kept recordings, the copy or the
    // writer of a recording the drive keeps waiting), each with its newest
    // record, to the lasting folder; `done` once that is over, or at its
    // bound.
    // With `drainOnly`, only the recording whose writer the drive keeps
    // waiting.
    void keepForTheNextLaunch(bool drainOnly, Completion done);
    // The records the history's drive has not taken, alone, to the lasting
    // folder; `done` once written, or at the bound.
    void keepRecordsForTheNextLaunch(Completion done);
    // The session whose writer the drive keeps waiting, if any.
    std::optional<platform::foundation::Uuid> drainingSession() const;
    // Nothing but the drive keeps the runtime busy: a writer that works
    // through a recording of which the program holds the whole.
    bool onlyTheDriveKeepsARecordingWaiting() const;
    // The same, and that recording is written for the next launch (or the
    // writer is done): the quit need not wait for the drive.
    bool drainIsNoReasonToWait() const;
    // The stop of a recording whose writer waits for the drive: its words
    // come from a copy of what the file took and what waits in memory.
    void transcribeHeldRecording(CaptureStopAssessment assessment, Completion done);
    // The stop whose recording can only wait for the drive: recoverable.
    void endStopWhileWriterDrains(Completion done);
    void removeHeldRecordingCopy();
    void handleCaptureInterruption(std::exception_ptr error);
    void updateCaptureLevel(const platform::foundation::Uuid& sessionID, float level);
    // The drive fell behind the running recording, which goes on with what
    // is heard held in memory, or caught up again.
    void updateHeldInMemory(bool held);
    // Posts a task for the main thread from any thread; the task does
    // nothing once the controller is gone.
    std::function<void(std::function<void(AppModel&)>)> mainThreadPoster() const;
    void continueStop(CaptureStopAssessment assessment, Completion done);
    // `storedName`: the recording's name in the session's folder, where
    // `audioURL` is a copy elsewhere.
    void continueStopWithAudio(CaptureStopAssessment assessment, std::filesystem::path audioURL,
                               CapturedAudioAssessment captured, Completion done,
                               std::optional<std::string> storedName = std::nullopt);
    void processTranscription(ManualLanguageTranscriptionBatch batch, CaptureStopAssessment assessment,
                              Completion done);
    std::string cleanSegment(const TranscribedLanguageSegment& segment, const std::vector<std::string>& vocabulary);
    void deliver(const std::string& finalText, const ManualLanguageTranscriptionBatch& batch, Completion done);
    // Types or pastes `finalText` into the current target, and publishes
    // whether it is left on the clipboard.
    InsertionOutcome insertFinalText(const std::string& finalText, const ManualLanguageTranscriptionBatch& batch,
                                     const std::vector<std::string>& vocabulary);
    void continueFailure(std::exception_ptr error, bool writerBusy, Completion done);
    struct FailedSessionAudio;
    void finishFailure(std::exception_ptr error, bool writerBusy, SessionMetadata record,
                       std::shared_ptr<FailedSessionAudio> audio, Completion done);
    void finishDelayedAudioDrain(const platform::foundation::Uuid& sessionID, std::exception_ptr error);
    // A failed save of the running session, said beside the cycle's outcome.
    void noteSaveFailure(const platform::foundation::Uuid& sessionID, std::exception_ptr error);
    void sayHistorySaveFailure();
    // Applies an event and publishes the machine's phase; false when the
    // machine refused it.
    void applyEvent(const DictationEvent& event);
    bool applyEventIgnoringRefusal(const DictationEvent& event);
    void saveRecord(SessionMetadata& record);
    void clearGestureAndStopState();
    // Shortcut registration's private steps; the throwing ones throw
    // GlobalHotKeyError.
    bool isBusy() const;
    bool isQuiet() const;
    void reconcileHotKeyRegistrations(bool updateStatus, const std::set<HotKeySlot>& forceReinstalling);
    void reconcileHotKeyRegistration(HotKeySlot slot, bool forceReinstall);
    // Publishes whether the session has no road to the keys, and tells the
    // journal once when that changes.
    void noteDesktopOffersNoShortcuts(bool noRoad);
    void installHotKey(GlobalHotKeyTrigger trigger, HotKeySlot slot);
    std::shared_ptr<HotKeyDriver> makeHotKey(GlobalHotKeyTrigger trigger, HotKeySlot slot, std::uint64_t generation);
    void setHotKeyRuntimePresentation(HotKeySlot slot, bool isAvailable, std::string displayName);
    // The shortcuts' names in the interface language now, the stored names
    // of the installed ones too.
    void relabelHotKeys();
    void setHotKeyError(HotKeySlot slot, OptionalText error);
    std::string localizedHotKeyError(std::exception_ptr error) const;
    // What a desktop that binds the shortcut itself made of it: kept per
    // slot for the driver of `generation`, and shown in the slot's row.
    void applyDesktopBinding(HotKeySlot slot, std::uint64_t generation, const HotKeyDesktopBinding& binding);
    void presentDesktopBinding(HotKeySlot slot);
    // Whether the key of a single-modifier shortcut also switches the
    // keyboard layout, as its driver reports it; said in the slot's row.
    void applyLayoutSwitchCollision(HotKeySlot slot, std::uint64_t generation, bool collides);
    void presentLayoutSwitchCollision(HotKeySlot slot);
    std::string layoutSwitchNotice(HotKeySlot slot) const;
    // Whether another program grabbed the key of a single-modifier shortcut,
    // as its driver reports it: the shortcut does nothing then, and its row
    // and the status line say so.
    void applyKeyGrabbedElsewhere(HotKeySlot slot, std::uint64_t generation, bool grabbed);
    void presentKeyGrabbedElsewhere(HotKeySlot slot);
    bool keyIsGrabbedElsewhere(HotKeySlot slot) const;
    std::string keyGrabbedElsewhereNotice(HotKeySlot slot) const;
    // A notice of the slot's row after whatever else it says, and taken out
    // of it again.
    void addHotKeyNotice(HotKeySlot slot, const std::string& notice);
    void removeHotKeyNotice(HotKeySlot slot, const std::string& notice);
    // The status line's shortcut text: the shortcuts' errors, or how to use
    // them.
    std::string hotKeyStatusText() const;
    void completeHotKeyReconciliation();
    void scheduleHotKeyReconciliationRetry();
    void reconcilePendingHotKeyRegistration();
    // Raises the generation and reads the permissions again, on the main
    // thread.
    void refreshPermissionsNow();
    void pollAccessibility(std::shared_ptr<ControllerTask> task, int pollsLeft);
    void refreshPermissionsForDashboard(std::function<PermissionSnapshot()> readSnapshot,
                                        std::shared_ptr<ControllerTask> task, Completion done);
    bool isIdleOrCancelled() const;
    std::shared_ptr<ControllerTask> makeTask();
    void startRetentionLoop();
    void continueRetentionLoop(std::shared_ptr<ControllerTask> task);
    void startMemoryPressureMonitor();
    bool physicalMemoryBelow(std::uint64_t bytes) const;
    bool phaseIsBusy() const;
    bool isIdleForTermination() const;
    void prepareApplicationStateForTermination(std::function<void(bool)> done);
    void stopRecordingForTermination(std::function<void(bool)> done);
    void finishStopForTermination(std::exception_ptr stopError, std::function<void(bool)> done);
    void finishStopForTerminationWithAudio(SessionMetadata record, CaptureStopAssessment assessment,
                                           std::optional<std::filesystem::path> audioURL,
                                           std::optional<CapturedAudioAssessment> captured, bool missingAudio,
                                           std::function<void(bool)> done);
    // Lets the saves still waiting reach the disk, within the quit's budget.
    void drainStorageForTermination(std::function<void()> done);
    // Stops the speech and custom-words workers off the main thread;
    // `done` once they have stopped, or at workersStopSeconds.
    void stopWorkersForTermination(std::function<void()> done);
    // Waits in steps of 0.1 s until `ready` holds, within what is left of
    // the quit's budget; false once the budget is spent.
    void waitForTermination(std::function<bool()> ready, std::function<void(bool)> done);
    void waitUntilSafeToTerminate(std::function<void(bool)> done);
    std::optional<SessionMetadata> newestKnownRecord(const RecoveryItem& item) const;
    bool copyToPasteboard(const std::string& text);
    void failRecovery(const platform::foundation::Uuid& id, std::exception_ptr error, std::function<void(bool)> done);
    void transcribeRecovery(SessionMetadata record, std::filesystem::path audioURL, std::function<void(bool)> done);
    void continueRecovery(SessionMetadata record, ManualLanguageTranscriptionBatch batch,
                          std::function<void(bool)> done);
    void deliverRecovery(std::string finalText, std::function<void(bool)> done);
    void endRecovery(bool result, std::function<void(bool)> done);
    void loadLanguageCatalog(Completion done = {});
    void relabelAvailableLanguages();
    std::optional<AppLanguage> usableSelectableLanguage(const std::string& normalizedIdentifier) const;
    // Runs `work` on a thread of its own and `then` on the main thread with
    // what it threw, unless the controller is gone by then.
    void runOffMainThread(std::function<void()> work, std::function<void(AppModel&, std::exception_ptr)> then);
    // The same for work that asks the sound server, which may not answer
    // for a long while: the end of the background work (the process's end)
    // does not wait for it, the controller's destruction does.
    void runSoundServerQuestion(std::function<void()> work, std::function<void(AppModel&, std::exception_ptr)> then);
    void runAndPostBack(platform::dispatch::TaskThreads& threads, std::function<void()> work,
                        std::function<void(AppModel&, std::exception_ptr)> then);
    // refreshLocalSpeechSetupPhase() with the look at the model's files on
    // a thread of its own; followLocalSpeechInstallation() sets the phase
    // from what such a look found.
    void refreshLocalSpeechSetupPhaseOffMainThread();
    void followLocalSpeechInstallation(bool installed);
    platform::foundation::Date now() const;
    std::string text(std::string_view key) const;

    void persistLanguageIdentifier();
    void persistVocabularyEntries();
    void persistVocabularyPronunciations();
    void persistTextSnippets();
    void persistVoiceCommandsEnabled();
    void persistFillerWordsRemovalEnabled();
    void persistCustomWordsBoostEnabled();

    AppModelEnvironment environment_;
    std::shared_ptr<const int> lifetimeToken_ = std::make_shared<const int>(0);

    velmora::DictationPhase phase_{velmora::DictationPhase::idle};
    std::string statusDetail_{};
    // What the status said before it told of audio held in memory.
    std::optional<std::string> statusBeforeHeldInMemory_;
    std::string latestTranscript_{};
    bool latestTranscriptWasCopied_{false};
    bool lastCycleFailed_{false};
    std::shared_ptr<const velmora::RecoveryItemList> recoveryItems_ = std::make_shared<const RecoveryItemList>();
    std::shared_ptr<const velmora::RecoveryItemList> recentItems_ = std::make_shared<const RecoveryItemList>();
    std::int64_t storageBytes_{0};
    bool historyIsListed_{false};
    bool isAccessibilityTrusted_{false};
    bool isInputMonitoringGranted_{false};
    platform::system::AuthorizationStatus microphoneAuthorization_{
        platform::system::AuthorizationStatus::notDetermined};
    velmora::OptionalText toggleHotKeyError_{};
    velmora::OptionalText pushToTalkHotKeyError_{};
    bool toggleHotKeyIsAvailable_{false};
    bool pushToTalkHotKeyIsAvailable_{false};
    bool toggleHotKeyIsEnabled_{true};
    bool desktopOffersNoShortcuts_{false};
    bool pushToTalkHotKeyIsEnabled_{true};
    std::string toggleHotKeyActiveDisplayName_{};
    std::string pushToTalkHotKeyActiveDisplayName_{};
    velmora::GlobalHotKeyTrigger toggleHotKeyTrigger_{velmora::GlobalHotKeyTrigger::leftOption};
    velmora::GlobalHotKeyTrigger pushToTalkHotKeyTrigger_{velmora::GlobalHotKeyTrigger::leftCommand};
    bool isRecoveryProcessing_{false};
    bool isAudioDraining_{false};
    velmora::AppLanguageList availableLanguages_{};
    bool languageCatalogIsLoading_{true};
    velmora::OptionalText languageCatalogError_{};
    velmora::AppAppearance appearance_{velmora::AppAppearance::system};
    velmora::InterfaceLanguage interfaceLanguage_{velmora::InterfaceLanguage::system};
    bool showsMenuBarExtra_{true};
    velmora::LocalSpeechSetupPhase localSpeechSetupPhase_{velmora::LocalSpeechSetupPhase::needsDownload};
    velmora::OptionalSetupProgress localSpeechSetupProgress_{};
    LocalSpeechSetupFailure localSpeechSetupFailure_{};
    std::string languageIdentifier_{};
    velmora::TextList vocabularyEntries_{};
    velmora::TextMap vocabularyPronunciations_{};
    velmora::TextSnippetList textSnippets_{};
    bool voiceCommandsEnabled_{true};
    bool fillerWordsRemovalEnabled_{true};
    bool customWordsBoostEnabled_{false};
    velmora::CustomWordsBoostModelState customWordsBoostState_{};

    // Set once construction is over: from then on the settings properties
    // write themselves to the preferences.
    bool isComplete_ = false;

    // Stored vocabulary entries beyond what dictation uses, with their
    // folded forms and spoken forms: stored again with every change of the
    // list, never used.
    velmora::TextList unusedVocabularyEntries_{};
    std::vector<std::string> unusedVocabularyFoldedEntries_{};
    velmora::TextMap unusedVocabularyPronunciations_{};
    // The notice of the launch about the stored settings, made in the
    // interface language of the moment; empty once a dictation started.
    std::function<std::string(InterfaceLanguage)> settingsNotice_;
    std::set<std::string> pendingHandEditedKeys_;
    // The shortcut preferences as the launch found them stored: the value
    // in use for a key that was stored (readable or not), nothing for one
    // that was not. Only a difference, or a key never stored, is written.
    struct StoredHotKeyPreferences {
        std::optional<GlobalHotKeyTrigger> toggleTrigger;
        std::optional<GlobalHotKeyTrigger> pushToTalkTrigger;
        std::optional<bool> toggleEnabled;
        std::optional<bool> pushToTalkEnabled;
    };
    StoredHotKeyPreferences storedHotKeyPreferences_;

    // Constant members.
    std::shared_ptr<TextInsertionService> insertion_;
    std::shared_ptr<PermissionManager> permissions_;
    std::shared_ptr<AudioRecording> recorder_;
    std::shared_ptr<SessionStore> sessionStore_;
    std::shared_ptr<CustomWordsBoostModelStore> customWordsBoostStore_;
    bool legacyApplicationCouldRunAtLaunch_ = false;
    std::filesystem::path migratedModelDirectoryURL_;
    bool applicationLanguageRequiresRelaunch_ = false;
    // Held for the whole run: the repair of interrupted sessions at launch
    // may only run in the one instance that owns the history.
    std::optional<ApplicationInstanceLock> instanceLock_;
    // Why the history's folder could not be prepared at launch; while it is
    // set, nothing is recorded.
    std::exception_ptr historyPreparationError_;
    // The store's one thread and what the controller has handed it; made
    // after the lock, so that its jobs are over before the lock goes.
    std::shared_ptr<SessionStorage> storage_;
    // What the storage queue last answered for the published lists: read
    // and written on the queue only.
    struct AnsweredHistory;
    std::shared_ptr<AnsweredHistory> answeredHistory_;
    // A removal of the whole history waits on the queue: a new session must
    // not be made ahead of it.
    bool historyDeletionPending_ = false;
    // The first save of the running session that failed.
    std::optional<platform::foundation::Uuid> failedSaveSession_;
    std::exception_ptr failedSave_;

    AudioLevelMeter audioLevelMeter_;
    std::shared_ptr<RecordingHUDPresenting> hudController_;

    // Built on first use.
    std::shared_ptr<ParakeetTranscriptionService> parakeetTranscriber_;
    std::shared_ptr<ReliableTranscriptionRouter> transcriber_;
    std::shared_ptr<CustomWordsBoostEngine> customWordsBoostEngine_;

    // State shared by the dictation cycle, the shortcuts, the runtime and
    // the permission handling.
    DictationStateMachine machine_;
    std::optional<SessionMetadata> currentMetadata_;
    std::optional<TargetSnapshot> currentTarget_;
    bool runtimeStarted_ = false;
    DictationPress press_ = DictationPress::none;
    // The file the running dictation records into outside the history
    // (which its writer makes only at the stop when the recording is held in
    // memory), and the sessions (UUID strings) whose recording went on
    // outside it this run.
    std::optional<std::filesystem::path> keptRecording_;
    bool keptRecordingInMemory_ = false;
    std::set<std::string> keptRecordings_;
    // Kept recordings whose dictation is over, with their last records,
    // until the history has taken them.
    struct KeptForTheHistory {
        std::filesystem::path file;
        SessionMetadata record;
    };
    std::map<platform::foundation::Uuid, KeptForTheHistory> awaitingTheHistory_;
    // The status that names where a kept recording is, and what it says
    // once the history has it.
    struct KeptRecordingNotice {
        platform::foundation::Uuid sessionID;
        std::string named;
        std::string outcome;
    };
    std::optional<KeptRecordingNotice> keptRecordingNotice_;
    struct KeptRecordWrites;
    std::shared_ptr<KeptRecordWrites> keptRecordWrites_;
    // What the quit wrote to the lasting folder for the next launch, by
    // session.
    std::map<platform::foundation::Uuid, std::filesystem::path> lastingCopies_;
    // The first record of the dictation whose start waits for its folder.
    std::optional<SessionMetadata> armedRecord_;
    // The copy of a recording whose writer still waits for the drive, which
    // its transcription reads: removed once both are over. Its record is the
    // dictation's last once it has ended.
    struct HeldRecordingCopy {
        platform::foundation::Uuid sessionID;
        std::filesystem::path file;
        std::optional<SessionMetadata> record;
    };
    std::optional<HeldRecordingCopy> heldRecordingCopy_;
    std::optional<ActiveHotKeyGesture> activeHotKeyGesture_;
    std::optional<HotKeyBehavior> activeGestureBehavior_;
    PreparedRecordingStartGate preparedRecordingStartGate_;
    std::map<HotKeySlot, std::shared_ptr<HotKeyDriver>> hotKeys_;
    std::map<HotKeySlot, std::uint64_t> hotKeyGenerations_;
    std::map<HotKeySlot, HotKeyDesktopBinding> desktopBindings_;
    std::set<HotKeySlot> layoutSwitchCollisions_;
    // The generation of the driver that found its key grabbed elsewhere.
    std::map<HotKeySlot, std::uint64_t> keysGrabbedElsewhere_;
    bool hotKeyEventPipelineStarted_ = false;
    std::optional<platform::foundation::Uuid> activeTranscriptionToken_;
    std::shared_ptr<std::stop_source> activeTranscriptionStop_;
    DeferredHotKeyReconciliationState deferredHotKeyReconciliation_;
    bool prewarmWhenRuntimeBecomesIdle_ = false;
    bool terminationRequested_ = false;
    std::uint64_t permissionRefreshGeneration_ = 0;
    std::shared_ptr<ControllerTask> hotKeyReconciliationRetryTask_;
    std::shared_ptr<ControllerTask> accessibilityPollingTask_;
    std::shared_ptr<ControllerTask> dashboardPermissionRefreshTask_;
    std::optional<platform::foundation::Uuid> dashboardPermissionRefreshID_;
    std::shared_ptr<ControllerTask> retentionTask_;
    std::shared_ptr<platform::dispatch::MemoryPressureSource> memoryPressureSource_;
    std::shared_ptr<ControllerTask> modelPrewarmTask_;
    ModelResourceLifecycle modelResourceLifecycle_;
    std::shared_ptr<ControllerTask> firstUseModelInstallationTask_;
    std::optional<platform::foundation::Uuid> firstUseModelInstallationAttemptID_;
    std::shared_ptr<LocalSpeechModel> localSpeechModel_;
    int languageCatalogLoadsRunning_ = 0;
    // Waits of 0.1 s spent by the running quit preparation.
    int terminationWaits_ = 0;
    // The quit writes the recording the drive keeps waiting for the next
    // launch.
    bool keepingDrainForTheNextLaunch_ = false;
    std::shared_ptr<ControllerTask> customWordsBoostDownloadTask_;
    std::optional<platform::foundation::Uuid> customWordsBoostDownloadGeneration_;
    // Requested by the end of the background work: cancels every task
    // made, also one that nothing but its own sleeping thread holds (a wait
    // of the quit).
    std::stop_source backgroundWorkEnd_;
    std::shared_ptr<platform::dispatch::TaskThreads> taskThreads_ = std::make_shared<platform::dispatch::TaskThreads>();
    std::shared_ptr<platform::dispatch::TaskThreads> soundServerThreads_ =
        std::make_shared<platform::dispatch::TaskThreads>();
    // The running dictation's look-up of its target, absent when none runs
    // (the target was given, or the dictation ended). Its threads are ended
    // by the accessibility layer's bound on each question: the end of the
    // background work does not wait for them, the controller's destruction
    // does.
    std::shared_ptr<TargetLookUp> targetLookUp_;
    std::shared_ptr<platform::dispatch::TaskThreads> targetLookUpThreads_ =
        std::make_shared<platform::dispatch::TaskThreads>();
};

} // namespace velmora
