#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelError.h"
#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/HotKeys/ActiveHotKeySlotPolicy.h"
#include "Velmora/HotKeys/HotKeyEventPolicy.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/System/PermissionManager.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"

#include <unistd.h>

#include <cerrno>

// The way into a dictation: shortcut edges carried to the main thread and
// judged, the checks before a start, and the start itself up to the running
// recorder; then what the recorder reports while it runs.

namespace velmora {

using appmodel::partialAudioFileName;

namespace {

using platform::log::LogType;

// A new recording needs room for this much audio; below it the user must
// first recover or delete unfinished dictations.
constexpr std::int64_t minimumRecordingBudgetBytes = 134217728;

HotKeyBehavior behaviorOfSlot(HotKeySlot slot) {
    return slot == HotKeySlot::toggle ? HotKeyBehavior::toggle : HotKeyBehavior::pushToTalk;
}

std::string_view edgeKindName(GlobalHotKeyEdgeKind kind) {
    return kind == GlobalHotKeyEdgeKind::pressed ? "pressed" : "released";
}

bool isCancellationError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::function<void(std::function<void(AppModel&)>)> AppModel::mainThreadPoster() const {
    // Copies only what never changes, so that other threads can post while
    // the controller lives and after it has gone.
    return [alive = std::weak_ptr<const int>(lifetimeToken_), executor = environment_.executor,
            model = const_cast<AppModel*>(this)](std::function<void(AppModel&)> task) {
        executor->post([alive, model, task = std::move(task)] {
            if (alive.lock()) task(*model);
        });
    };
}

void AppModel::startHotKeyEventPipeline() {
    hotKeyEventPipelineStarted_ = true;
}

std::function<void(const GlobalHotKeyEdge&)> AppModel::hotKeyEventSink(HotKeySlot slot,
                                                                       std::uint64_t driverGeneration) {
    // The executor's queue is the unbounded stream: every edge is kept, in
    // the order the drivers delivered them.
    return [post = mainThreadPoster(), slot, driverGeneration](const GlobalHotKeyEdge& edge) {
        post([slot, driverGeneration, edge](AppModel& model) {
            if (!model.hotKeyEventPipelineStarted_) return;
            const auto current = model.hotKeyGenerations_.find(slot);
            // An edge a replaced or removed driver had already queued.
            if (current == model.hotKeyGenerations_.end() || current->second != driverGeneration) return;
            model.ingestHotKeyEvent(slot, edge);
        });
    };
}

std::uint64_t AppModel::installHotKeyDriver(HotKeySlot slot, std::shared_ptr<HotKeyDriver> driver) {
    const std::uint64_t generation = ++hotKeyGenerations_[slot];
    // The new generation is in place before the old driver goes, so edges
    // it had queued are dropped.
    if (auto old = hotKeys_.find(slot); old != hotKeys_.end() && old->second) old->second->invalidate();
    desktopBindings_.erase(slot);
    if (driver) {
        hotKeys_[slot] = std::move(driver);
    } else {
        hotKeys_.erase(slot);
    }
    return generation;
}

void AppModel::ingestHotKeyEvent(HotKeySlot slot, const GlobalHotKeyEdge& edge) {
    RuntimeDiagnostics::hotKey().log(LogType::info, std::string(rawValue(slot)) + " edge " +
                                                        std::string(edgeKindName(edge.kind)) + " received in phase " +
                                                        std::string(rawValue(phase_)));
    if (edge.kind == GlobalHotKeyEdgeKind::released) {
        ingestHotKeyReleased(slot, edge);
    } else {
        ingestHotKeyPressed(slot, edge);
    }
}

void AppModel::ingestHotKeyPressed(HotKeySlot slot, const GlobalHotKeyEdge& edge) {
    if (edge.behavior != behaviorOfSlot(slot)) return;
    const std::optional<HotKeySlot> activeSlot =
        activeHotKeyGesture_ ? std::optional<HotKeySlot>(activeHotKeyGesture_->slot) : std::nullopt;
    // A recording is controlled only by the shortcut that started it; one
    // started from the interface only by the toggle shortcut.
    if (phase_ == DictationPhase::recording && !ActiveHotKeySlotPolicy::acceptsRecordingControl(slot, activeSlot)) {
        return;
    }
    switch (HotKeyEventPolicy::pressDisposition(edge.behavior, phase_)) {
    case HotKeyPressDisposition::start: {
        if (!recordingStartIsAvailable()) return;
        const bool pushToTalk = edge.behavior == HotKeyBehavior::pushToTalk;
        activeHotKeyGesture_ = ActiveHotKeyGesture{slot, edge.gestureID};
        activeGestureBehavior_ = edge.behavior;
        if (pushToTalk) {
            hotKeyIsHeld_ = true;
            stopRequestedAfterArming_ = false;
        }
        // The microphone listens from the press on: the target and the
        // session's files take a moment the user already speaks in. What it
        // hears stays in memory unless the recording starts.
        if (recorder_) recorder_->captureAhead();
        // Before anything can move the focus away from the field.
        TargetSnapshot target = captureCurrentTarget();
        const std::uint64_t token = prepareRecordingStart();
        runOnMainThread([target = std::move(target), pushToTalk, token](AppModel& model) {
            model.startRecording(target, pushToTalk, token);
        });
        return;
    }
    case HotKeyPressDisposition::stop:
        if (activeHotKeyGesture_ &&
            (activeHotKeyGesture_->slot != slot || activeGestureBehavior_ != HotKeyBehavior::toggle)) {
            return;
        }
        claimHotKeyStop();
        return;
    case HotKeyPressDisposition::busy:
        if (phase_ == DictationPhase::recording || phase_ == DictationPhase::arming) return;
        setStatusDetail(text("status.previous_processing"));
        return;
    case HotKeyPressDisposition::cancelPreparedStart:
        if (HotKeyEventPolicy::acceptsPreparedToggleCancellation(slot, activeSlot, activeGestureBehavior_)) {
            cancelPreparedRecordingStart(std::nullopt);
        }
        return;
    }
}

void AppModel::ingestHotKeyReleased(HotKeySlot slot, const GlobalHotKeyEdge& edge) {
    if (edge.behavior != HotKeyBehavior::pushToTalk || activeGestureBehavior_ != HotKeyBehavior::pushToTalk ||
        !activeHotKeyGesture_ || activeHotKeyGesture_->slot != slot ||
        activeHotKeyGesture_->gestureID != edge.gestureID) {
        return;
    }
    hotKeyIsHeld_ = false;
    if (phase_ == DictationPhase::arming) {
        // The start in flight cancels itself before anything is recorded.
        stopRequestedAfterArming_ = true;
    } else if (phase_ == DictationPhase::recording) {
        claimHotKeyStop();
    }
}

void AppModel::claimHotKeyStop() {
    if (phase_ != DictationPhase::recording || isStopping_) return;
    isStopping_ = true;
    runOnMainThread([](AppModel& model) { model.stopAndProcess(nullptr, true); });
}

void AppModel::toggleDictation(std::optional<TargetSnapshot> capturedTarget, Completion done) {
    if (!done) done = [] {};
    RuntimeDiagnostics::lifecycle().log(LogType::info,
                                        "Manual toggle requested in phase " + std::string(rawValue(phase_)));
    if (isAudioDraining_ || recorderIsDraining()) {
        setStatusDetail(text("status.previous_audio_finishing"));
        return done();
    }
    if (isRecoveryProcessing_) {
        setStatusDetail(text("status.recovery_processing"));
        return done();
    }
    switch (phase_) {
    case DictationPhase::idle:
    case DictationPhase::delivered:
    case DictationPhase::recoverable:
    case DictationPhase::cancelled:
        startRecording(capturedTarget ? *capturedTarget : captureCurrentTarget(), false, std::nullopt, std::move(done));
        return;
    case DictationPhase::recording:
        stopAndProcess(nullptr, false, std::move(done));
        return;
    default:
        setStatusDetail(text("status.previous_processing"));
        return done();
    }
}

TargetSnapshot AppModel::captureCurrentTarget() {
    if (!insertion_) return TargetSnapshot{};
    auto frontmost = environment_.frontmostApplication ? environment_.frontmostApplication() : std::nullopt;
    return insertion_->captureTarget(frontmost, static_cast<std::int32_t>(getpid()),
                                     readPermissionSnapshot().accessibility);
}

bool AppModel::legacyApplicationCanRunNow() const {
    return legacyApplicationCouldRunAtLaunch_ || workspaceRunsLegacyApplication() ||
           (environment_.legacyApplicationIsInstalled && environment_.legacyApplicationIsInstalled());
}

bool AppModel::recorderIsDraining() const {
    return recorder_ && recorder_->isDraining();
}

std::string AppModel::historyUnavailableText() const {
    return CustomerFacingErrorPolicy::historyFolderMessage(historyPreparationError_, sessionStore_->rootURL(),
                                                           interfaceLanguage_);
}

bool AppModel::recordingStartIsAvailable() {
    if (historyPreparationError_) {
        setStatusDetail(historyUnavailableText());
        setLastCycleFailed(true);
        return false;
    }
    if (legacyApplicationCanRunNow()) {
        setStatusDetail(text("status.legacy_remove"));
        setLastCycleFailed(true);
        return false;
    }
    if (isAudioDraining_ || recorderIsDraining()) {
        setStatusDetail(text("status.previous_audio_finishing"));
        return false;
    }
    if (isRecoveryProcessing_) {
        setStatusDetail(text("status.recovery_processing"));
        return false;
    }
    if (!languageSelectionIsReady()) {
        setStatusDetail(text("status.language_not_ready"));
        setLastCycleFailed(true);
        return false;
    }
    if (localSpeechSetupPhase_ == LocalSpeechSetupPhase::ready) return true;
    setStatusDetail(text(localSpeechSetupPhase_ == LocalSpeechSetupPhase::preparing ? "local_speech.setup.preparing"
                                                                                    : "local_speech.setup.required"));
    if (localSpeechSetupPhase_ == LocalSpeechSetupPhase::failed) setLastCycleFailed(true);
    return false;
}

std::uint64_t AppModel::prepareRecordingStart() {
    const std::uint64_t token = preparedRecordingStartGate_.begin();
    currentMetadata_.reset();
    currentTarget_.reset();
    // Only the published phase: the machine is armed once the microphone
    // may be used.
    setPhase(DictationPhase::arming);
    setStatusDetail(text("status.microphone_preparing"));
    audioLevelMeter_.setLevel(0);
    setLatestTranscript("");
    setLatestTranscriptWasCopied(false);
    setLastCycleFailed(false);
    // The worker starts loading while the user speaks.
    scheduleParakeetPrewarm(true);
    return token;
}

void AppModel::cancelPreparedRecordingStart(std::optional<std::uint64_t> ifMatching) {
    const auto& active = preparedRecordingStartGate_.activeToken;
    if (!active || (ifMatching && *ifMatching != *active)) return;
    preparedRecordingStartGate_.cancel();
    if (recorder_) recorder_->dropCaptureAhead();
    if (machine_.phase == DictationPhase::arming) applyEventIgnoringRefusal(DictationEvent::reset());
    setPhase(machine_.phase);
    audioLevelMeter_.setLevel(0);
    stopRequestedAfterArming_ = false;
    hotKeyIsHeld_ = false;
    activeHotKeyGesture_.reset();
    activeGestureBehavior_.reset();
    currentMetadata_.reset();
    currentTarget_.reset();
    if (hudController_) hudController_->hide(0);
    setStatusDetail(text("status.start_cancelled"));
    runtimeBecameIdle();
}

void AppModel::startRecording(TargetSnapshot target, bool stopWhenHotKeyReleased,
                              std::optional<std::uint64_t> preparedStartToken, Completion done) {
    if (!done) done = [] {};
    RuntimeDiagnostics::lifecycle().log(LogType::info, std::string("Recording start requested; prepared=") +
                                                           (preparedStartToken ? "1" : "0"));
    const auto cancel = [&] { cancelPreparedRecordingStart(preparedStartToken); };

    if (!recordingStartIsAvailable()) {
        cancel();
        return done();
    }
    if (legacyApplicationCanRunNow()) {
        cancel();
        setStatusDetail(text("status.legacy_remove"));
        setLastCycleFailed(true);
        return done();
    }
    // A password field: nothing is recorded and nothing will be typed.
    if (target.originFieldAssessment == DictationTargetFieldAssessment::secure) {
        cancel();
        setStatusDetail(text("status.cancelled"));
        setLastCycleFailed(false);
        return done();
    }
    if (preparedStartToken && !preparedRecordingStartGate_.allows(*preparedStartToken)) return done();
    if (isAudioDraining_ || recorderIsDraining()) {
        cancel();
        setStatusDetail(text("status.previous_audio_finishing"));
        return done();
    }
    if (isRecoveryProcessing_) {
        cancel();
        setStatusDetail(text("status.recovery_processing"));
        return done();
    }
    if (terminationRequested_) {
        cancel();
        return done();
    }
    if (!languageSelectionIsReady()) {
        cancel();
        setStatusDetail(languageCatalogError_ ? *languageCatalogError_ : text("status.language_preparing"));
        setLastCycleFailed(true);
        return done();
    }
    std::uint64_t token = 0;
    if (preparedStartToken) {
        token = *preparedStartToken;
        if (phase_ != DictationPhase::arming) {
            cancel();
            return done();
        }
    } else {
        token = prepareRecordingStart();
    }
    sessionStore_->prune(now());

    // The microphone question may stay open for seconds; the main thread
    // goes on meanwhile, and the token tells afterwards whether this start
    // still counts.
    runOffMainThread(
        [permissions = permissions_] {
            if (permissions) permissions->requestRecordingPermissions();
        },
        [target = std::move(target), stopWhenHotKeyReleased, token,
         done = std::move(done)](AppModel& model, std::exception_ptr permissionError) mutable {
            model.continueRecordingStart(std::move(target), stopWhenHotKeyReleased, token, permissionError,
                                         std::move(done));
        });
}

void AppModel::continueRecordingStart(TargetSnapshot target, bool stopWhenHotKeyReleased, std::uint64_t token,
                                      std::exception_ptr permissionError, Completion done) {
    if (permissionError) return handleStartFailure(permissionError, token, std::move(done));
    if (!preparedRecordingStartGate_.allows(token)) return done();
    ++permissionRefreshGeneration_;
    applyPermissions(readPermissionSnapshot());
    if (terminationRequested_) {
        cancelPreparedRecordingStart(token);
        return done();
    }
    // The key went up while the microphone question was open.
    if (stopWhenHotKeyReleased && (stopRequestedAfterArming_ || !hotKeyIsHeld_)) {
        cancelPreparedRecordingStart(token);
        return done();
    }

    try {
        sessionStore_->reclaimDeliveredAudioForNewRecording();
        const std::int64_t budget = sessionStore_->availableAudioBytes();
        if (budget < minimumRecordingBudgetBytes) {
            // With room left under the history's own cap, it is the disk
            // that is full, not the storage for unfinished dictations.
            const bool capLeavesRoom =
                SessionStoreConstants::audioCap - sessionStore_->currentAudioBytes() >= minimumRecordingBudgetBytes;
            if (capLeavesRoom) throw platform::foundation::PosixError(ENOSPC);
            throw AppModelError::recoveryStorageFull();
        }

        const platform::foundation::Uuid sessionID = platform::foundation::Uuid::random();
        applyEvent(DictationEvent::arm(sessionID));
        const std::string language = languageIdentifier_;
        const std::vector<std::string> vocabulary = vocabularyEntries_;
        sessionStore_->prepare();
        // Private to the user, like every file the history keeps.
        const std::filesystem::path folder = sessionStore_->createSessionDirectory(sessionID);

        SessionMetadata record;
        record.id = sessionID;
        record.createdAt = now();
        record.updatedAt = record.createdAt;
        record.phase = machine_.phase;
        record.targetBundleIdentifier = target.bundleIdentifier;
        record.targetApplicationName = target.applicationName;
        record.targetProcessIdentifier = target.processIdentifier;
        record.localeIdentifier = language;
        record.vocabulary = vocabulary;
        sessionStore_->save(record, sessionStore_->directoryURL(sessionID));

        record.languageSegments =
            std::vector<RecordingLanguageSegment>{{platform::foundation::Uuid::random(), languageIdentifier_, 0}};
        record.updatedAt = now();
        sessionStore_->save(record, sessionStore_->directoryURL(sessionID));

        currentTarget_ = target;
        currentMetadata_ = record;
        handlingInterruption_ = false;
        isStopping_ = false;

        if (!recorder_) throw AudioRecorderError::noInputChannels();
        const auto post = mainThreadPoster();
        recorder_->start(
            folder / partialAudioFileName, budget,
            [post, sessionID](float level) {
                post([sessionID, level](AppModel& model) { model.updateCaptureLevel(sessionID, level); });
            },
            [post, sessionID](std::exception_ptr error) {
                post([sessionID, error](AppModel& model) {
                    if (!model.currentMetadata_ || model.currentMetadata_->id != sessionID) return;
                    model.handleCaptureInterruption(error);
                });
            });
        applyEvent(DictationEvent::recordingStarted());
        // The worker loads its model while the user speaks.
        prewarmCustomWordsBoostIfUseful();
        if (hudController_) hudController_->show();
        RuntimeDiagnostics::lifecycle().log(LogType::info, "Audio recorder entered recording state");
        setStatusDetail(stopWhenHotKeyReleased ? text("status.speak_release")
                                               : L10n::string("status.speak_key", interfaceLanguage_,
                                                              {localizedActiveHotKeyDisplayName(HotKeySlot::toggle)}));
        record.phase = phase_;
        record.updatedAt = now();
        sessionStore_->save(record, sessionStore_->directoryURL(sessionID));
        currentMetadata_ = record;
    } catch (...) {
        return handleStartFailure(std::current_exception(), token, std::move(done));
    }

    // The start is complete: a cancel of a prepared start no longer applies.
    if (preparedRecordingStartGate_.allows(token)) preparedRecordingStartGate_.cancel(token);
    if (stopWhenHotKeyReleased && (stopRequestedAfterArming_ || !hotKeyIsHeld_)) {
        stopRequestedAfterArming_ = false;
        return stopAndProcess(nullptr, false, std::move(done));
    }
    done();
}

void AppModel::handleStartFailure(std::exception_ptr error, std::uint64_t token, Completion done) {
    if (isCancellationError(error)) {
        cancelPreparedRecordingStart(token);
        return done();
    }
    if (preparedRecordingStartGate_.allows(token)) return failCurrent(error, std::move(done));
    RuntimeDiagnostics::lifecycle().log(LogType::defaultType, "Ignoring failure from a stale prepared recording start");
    done();
}

void AppModel::updateCaptureLevel(const platform::foundation::Uuid& sessionID, float level) {
    if (!currentMetadata_ || currentMetadata_->id != sessionID || phase_ != DictationPhase::recording || isStopping_) {
        return;
    }
    audioLevelMeter_.setLevel(level > 1 ? 1.0f : (level > 0 ? level : 0.0f));
}

void AppModel::handleCaptureInterruption(std::exception_ptr error) {
    if (phase_ != DictationPhase::recording || handlingInterruption_ || isStopping_) return;
    std::string description;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        description = exception.what();
    } catch (...) {
    }
    RuntimeDiagnostics::lifecycle().log(LogType::error, "Audio capture interrupted: " + description);
    handlingInterruption_ = true;
    stopAndProcess(error, false);
}

} // namespace velmora
