#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelError.h"
#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/App/KeptRecordingPlaces.h"
#include "Velmora/App/SessionStorage.h"
#include "Velmora/Audio/AudioRecorder.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/HotKeys/ActiveHotKeySlotPolicy.h"
#include "Velmora/HotKeys/HotKeyEventPolicy.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/System/PermissionManager.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/StandardDirectories.h"
#include "platform/foundation/Uuid.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <vector>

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
// The free space of the history's drive that gives that budget: the reserve
// kept for everything else and four times the budget above it.
constexpr std::int64_t minimumRecordingVolumeBytes =
    SessionStoreConstants::freeSpaceReserve +
    SessionStoreConstants::freeSpaceShareDivisor * minimumRecordingBudgetBytes;
using Waits = ApplicationWaitConstants;

// Room for what the microphone heard ahead of a start that cannot be made.
constexpr std::int64_t keptAudioBudgetBytes = std::int64_t{256} << 20;
// A recording that goes on outside the history, at the stored 16-bit,
// 16 kHz mono, and the writer's own margin for the header.
constexpr std::int64_t keptRecordingBudgetBytes =
    static_cast<std::int64_t>(Waits::Start::keptRecordingSeconds * 16'000 * 2) + 65'536;
static_assert(keptRecordingBudgetBytes < keptAudioBudgetBytes);
// What a runtime folder must have free beyond a recording kept in it, for
// the records and copies beside it.
constexpr std::int64_t keptRecordingRoomToSpare = std::int64_t{4} << 20;

// Bytes a process of the user may still write in `folder`'s volume;
// nothing when it cannot be asked.
std::optional<std::int64_t> freeBytes(const std::filesystem::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return std::nullopt;
    return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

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
    layoutSwitchCollisions_.erase(slot);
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
    // The recording is ending on its own: this press was meant as its stop.
    if (press_ == DictationPress::endingOnItsOwn && edge.behavior == HotKeyBehavior::toggle) {
        press_ = DictationPress::endingOnItsOwnStopTaken;
        return;
    }
    switch (HotKeyEventPolicy::pressDisposition(edge.behavior, phase_)) {
    case HotKeyPressDisposition::start: {
        if (edge.behavior == HotKeyBehavior::toggle && takesPressAsStopOfEndedRecording()) return;
        if (!recordingStartIsAvailable()) return;
        const bool pushToTalk = edge.behavior == HotKeyBehavior::pushToTalk;
        activeHotKeyGesture_ = ActiveHotKeyGesture{slot, edge.gestureID};
        activeGestureBehavior_ = edge.behavior;
        // The microphone listens from the press on: the target and the
        // session's files take a moment the user already speaks in. What it
        // hears stays in memory unless the recording starts.
        if (recorder_) recorder_->captureAheadInBackground();
        // Asked before anything can move the focus away from the field, and
        // answered beside the start, which does not wait for it.
        beginTargetLookUp();
        const std::uint64_t token = prepareRecordingStart();
        runOnMainThread([pushToTalk, token](AppModel& model) { model.startRecording({}, pushToTalk, token); });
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
        if (!HotKeyEventPolicy::acceptsPreparedToggleCancellation(slot, activeSlot, activeGestureBehavior_)) return;
        // Past the microphone question the start only waits for the
        // session's folder, while the microphone has heard the user since
        // the first press: the second one is the stop they mean.
        if (machine_.phase == DictationPhase::arming && preparedRecordingStartGate_.activeToken) {
            requestStopDuringStart();
        } else {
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
    if (phase_ == DictationPhase::arming) {
        // Before the microphone question is answered the start in flight
        // cancels itself; once armed it records what was heard and stops.
        if (machine_.phase == DictationPhase::arming) {
            requestStopDuringStart();
        } else if (press_ == DictationPress::starting) {
            press_ = DictationPress::stopAwaited;
        }
    } else if (phase_ == DictationPhase::recording) {
        claimHotKeyStop();
    }
}

void AppModel::requestStopDuringStart() {
    if (press_ != DictationPress::starting) return;
    RuntimeDiagnostics::lifecycle().log(LogType::info, "Recording stop requested while the start waits");
    press_ = DictationPress::stopAwaited;
    if (recorder_) recorder_->endCaptureAhead();
    setStatusDetail(text("status.audio_finalizing"));
}

bool AppModel::takesPressAsStopOfEndedRecording() {
    if (press_ != DictationPress::endedOnItsOwn) return false;
    press_ = DictationPress::none;
    RuntimeDiagnostics::lifecycle().log(LogType::info,
                                        "Toggle press after a recording that ended on its own taken as its stop");
    setStatusDetail("");
    return true;
}

void AppModel::claimHotKeyStop() {
    if (phase_ != DictationPhase::recording || isStopping()) return;
    press_ = DictationPress::stopping;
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
        if (capturedTarget) {
            dropTargetLookUp();
            startRecording(*capturedTarget, false, std::nullopt, std::move(done));
        } else {
            beginTargetLookUp();
            startRecording({}, false, std::nullopt, std::move(done));
        }
        return;
    case DictationPhase::recording:
        stopAndProcess(nullptr, false, std::move(done));
        return;
    default:
        setStatusDetail(text("status.previous_processing"));
        return done();
    }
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
    press_ = DictationPress::starting;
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
    if (recorder_) recorder_->dropCaptureAheadInBackground();
    if (machine_.phase == DictationPhase::arming) applyEventIgnoringRefusal(DictationEvent::reset());
    setPhase(machine_.phase);
    audioLevelMeter_.setLevel(0);
    press_ = DictationPress::none;
    activeHotKeyGesture_.reset();
    activeGestureBehavior_.reset();
    currentMetadata_.reset();
    currentTarget_.reset();
    dropTargetLookUp();
    armedRecord_.reset();
    if (hudController_) hudController_->hide(0);
    setStatusDetail(text("status.start_cancelled"));
    runtimeBecameIdle();
}

void AppModel::startRecording(TargetSnapshot target, bool stopWhenHotKeyReleased,
                              std::optional<std::uint64_t> preparedStartToken, Completion done) {
    if (!done) done = [] {};
    RuntimeDiagnostics::lifecycle().log(LogType::info, std::string("Recording start requested; prepared=") +
                                                           (preparedStartToken ? "1" : "0"));
    const auto cancel = [&] {
        cancelPreparedRecordingStart(preparedStartToken);
        // The look-up began with this start.
        if (!preparedStartToken) dropTargetLookUp();
    };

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
    schedulePrune();

    // The microphone question may stay open for seconds, or for as long as
    // a sound server that hangs keeps it; the main thread goes on meanwhile,
    // a quit does not wait for it, and the token tells afterwards whether
    // this start still counts.
    runSoundServerQuestion(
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
    if (stopWhenHotKeyReleased && press_ != DictationPress::starting) {
        cancelPreparedRecordingStart(token);
        return done();
    }

    const platform::foundation::Uuid sessionID = platform::foundation::Uuid::random();
    try {
        applyEvent(DictationEvent::arm(sessionID));
    } catch (...) {
        return handleStartFailure(std::current_exception(), token, std::move(done));
    }
    SessionMetadata record;
    record.id = sessionID;
    record.createdAt = now();
    record.updatedAt = record.createdAt;
    record.phase = machine_.phase;
    // The look-up may still be under way; its answer names the application
    // later.
    const TargetSnapshot known = dictationTarget(target);
    record.targetBundleIdentifier = known.bundleIdentifier;
    record.targetApplicationName = known.applicationName;
    record.targetProcessIdentifier = known.processIdentifier;
    record.localeIdentifier = languageIdentifier_;
    record.vocabulary = vocabularyEntries_;
    record.languageSegments =
        std::vector<RecordingLanguageSegment>{{platform::foundation::Uuid::random(), languageIdentifier_, 0}};
    // What a quit or a failure keeps of the start's audio is this session's.
    armedRecord_ = record;

    // The room, the folder and the first record: the storage queue's first
    // job, ahead of whatever it has queued, and a few calls whatever the
    // history holds. The record is in place for every reader before the
    // recorder makes its file; it reaches the drive with the next save.
    struct Folder {
        std::filesystem::path path;
        std::int64_t budget = 0;
    };
    auto folder = std::make_shared<Folder>();
    auto answered = std::make_shared<bool>(false);
    auto waiting = std::make_shared<std::shared_ptr<ControllerTask>>();
    const auto priority = historyDeletionPending_ ? StorageQueue::Priority::normal : StorageQueue::Priority::urgent;
    onStorage(
        priority,
        [record, folder](SessionStore& store) {
            using Knowledge = SessionStore::Knowledge;
            store.reclaimDeliveredAudioForNewRecording(Knowledge::asKnown);
            const std::int64_t budget = store.availableAudioBytes(Knowledge::asKnown);
            if (budget < minimumRecordingBudgetBytes) {
                // With room left under the history's own cap, it is the disk
                // that is full, not the storage for unfinished dictations.
                const bool capLeavesRoom =
                    SessionStoreConstants::audioCap - store.currentAudioBytes(Knowledge::asKnown) >=
                    minimumRecordingBudgetBytes;
                if (capLeavesRoom) {
                    // Named with the rule it met: a drive with hundreds of
                    // megabytes free is not what the user calls full.
                    throw AppModelError::driveShortForRecording(store.availableVolumeBytes().value_or(0),
                                                                minimumRecordingVolumeBytes);
                }
                throw AppModelError::recoveryStorageFull();
            }
            store.prepare();
            // Private to the user, like every file the history keeps.
            folder->path = store.createSessionDirectory(record.id);
            folder->budget = budget;
            store.save(record, folder->path, platform::foundation::FileFlush::deferred);
        },
        [record, folder, answered, target, stopWhenHotKeyReleased, token, done](AppModel& model,
                                                                                std::exception_ptr error) mutable {
            *answered = true;
            if (error) return model.endStartWithoutFolder(error, record, target, token, std::move(done));
            model.startRecorderInSessionFolder(std::move(record), folder->path, folder->budget, std::move(target),
                                               stopWhenHotKeyReleased, token, std::move(done));
        },
        sessionID);
    // What the room for the recording took from other sessions' records.
    onStorage(StorageQueue::Priority::normal, [](SessionStore& store) { store.completeDeferredRecordUpdates(); });
    if (*answered) return;
    // A history that does not answer in time (a drive that stalls, a queue
    // far behind) costs no more than the start.
    auto wait = makeTask();
    *waiting = wait;
    wait->sleep(Waits::Start::sessionFolderSeconds,
                [answered, token, wait, record, target](AppModel& model, bool cancelled) {
                    wait->finish();
                    if (cancelled || *answered || !model.preparedRecordingStartGate_.allows(token)) return;
                    // The user still speaks: the recording goes on where the drive is
                    // not needed, and the stop ends it as any other.
                    if (model.press_ == DictationPress::starting && model.machine_.phase == DictationPhase::arming) {
                        return model.recordOutsideTheHistory(record, target, token);
                    }
                    model.endStartWithoutFolder(std::make_exception_ptr(AppModelError::historyNotReady()), record,
                                                target, token, [] {});
                });
}

void AppModel::startRecorderInSessionFolder(SessionMetadata record, std::filesystem::path folder, std::int64_t budget,
                                            TargetSnapshot target, bool stopWhenHotKeyReleased, std::uint64_t token,
                                            Completion done) {
    if (keptRecordings_.contains(record.id.uuidString())) {
        // The recording went on outside the history: the folder made late
        // is where it is taken up.
        return done();
    }
    if (!preparedRecordingStartGate_.allows(token) || terminationRequested_ ||
        machine_.phase != DictationPhase::arming || machine_.sessionID != record.id) {
        // Abandoned while the folder was made: it holds no recording.
        onStorage(
            StorageQueue::Priority::normal, [folder](SessionStore& store) { store.deleteDirectory(folder); }, {},
            record.id);
        if (preparedRecordingStartGate_.allows(token)) cancelPreparedRecordingStart(token);
        return done();
    }
    if (!recorder_) {
        return recorderStartAnswered(std::move(record), std::move(folder), std::move(target), stopWhenHotKeyReleased,
                                     token, std::make_exception_ptr(AudioRecorderError::noInputChannels()),
                                     std::move(done));
    }

    const auto post = mainThreadPoster();
    const platform::foundation::Uuid sessionID = record.id;
    const std::filesystem::path file = folder / partialAudioFileName;
    // The sound server may take seconds to answer, or never: the recorder
    // starts on its own thread while the main thread goes on (a cancel or a
    // quit meanwhile abandons the start). A recorder that answers within the
    // call is answered here at once.
    struct Answer {
        std::mutex mutex;
        bool returned = false;
        std::optional<std::exception_ptr> early;
    };
    auto answer = std::make_shared<Answer>();
    auto answered = [record = std::move(record), folder = std::move(folder), target = std::move(target),
                     stopWhenHotKeyReleased, token,
                     done = std::move(done)](AppModel& model, std::exception_ptr startError) mutable {
        model.recorderStartAnswered(std::move(record), std::move(folder), std::move(target), stopWhenHotKeyReleased,
                                    token, startError, std::move(done));
    };
    auto shared = std::make_shared<decltype(answered)>(std::move(answered));
    // What the microphone heard since the press goes into the file first.
    recorder_->startInBackground(
        file, budget,
        [post, sessionID](float level) {
            post([sessionID, level](AppModel& model) { model.updateCaptureLevel(sessionID, level); });
        },
        [post, sessionID](std::exception_ptr error) {
            post([sessionID, error](AppModel& model) {
                if (!model.currentMetadata_ || model.currentMetadata_->id != sessionID) return;
                model.handleCaptureInterruption(error);
            });
        },
        [answer, post, shared](std::exception_ptr startError) {
            {
                std::lock_guard guard(answer->mutex);
                if (!answer->returned) {
                    answer->early = startError;
                    return;
                }
            }
            post([shared, startError](AppModel& model) { (*shared)(model, startError); });
        });
    std::optional<std::exception_ptr> early;
    {
        std::lock_guard guard(answer->mutex);
        answer->returned = true;
        early = answer->early;
    }
    if (early) (*shared)(*this, *early);
}

void AppModel::recorderStartAnswered(SessionMetadata record, std::filesystem::path folder, TargetSnapshot target,
                                     bool stopWhenHotKeyReleased, std::uint64_t token, std::exception_ptr startError,
                                     Completion done) {
    if (!preparedRecordingStartGate_.allows(token) || terminationRequested_ ||
        machine_.phase != DictationPhase::arming || machine_.sessionID != record.id) {
        // Abandoned while the recorder started: what it began to record
        // goes with the folder.
        runOffMainThread(
            [recorder = startError ? nullptr : recorder_] {
                if (recorder && recorder->isRunning()) recorder->stop();
            },
            [folder, id = record.id](AppModel& model, std::exception_ptr) {
                model.onStorage(
                    StorageQueue::Priority::normal, [folder](SessionStore& store) { store.deleteDirectory(folder); },
                    {}, id);
            });
        if (preparedRecordingStartGate_.allows(token)) cancelPreparedRecordingStart(token);
        return done();
    }
    currentTarget_ = dictationTarget(target);
    noteDictationTarget(record);
    currentMetadata_ = record;
    const bool stopAwaited = press_ == DictationPress::stopAwaited;
    press_ = DictationPress::recording;
    failedSaveSession_.reset();
    failedSave_ = nullptr;

    try {
        if (startError) std::rethrow_exception(startError);
        applyEvent(DictationEvent::recordingStarted());
        // The worker loads its model while the user speaks.
        prewarmCustomWordsBoostIfUseful();
        if (hudController_) hudController_->show();
        RuntimeDiagnostics::lifecycle().log(LogType::info, "Audio recorder entered recording state");
        setStatusDetail(recordingInstruction(stopWhenHotKeyReleased));
        record.phase = phase_;
        record.updatedAt = now();
        // Written by the queue; the recorder does not wait for the drive.
        // Every reader finds it at once, as the folder's first record, ahead
        // of the long work a large history gives the queue (the launch's
        // repair, a retention pass); the save behind it takes it to the
        // drive.
        onStorage(
            StorageQueue::Priority::urgent,
            [record, folder](SessionStore& store) {
                store.save(record, folder, platform::foundation::FileFlush::deferred);
            },
            {}, record.id);
        saveRecordLater(record);
        currentMetadata_ = record;
    } catch (...) {
        return handleStartFailure(std::current_exception(), token, std::move(done));
    }

    // The start is complete: a cancel of a prepared start no longer applies.
    if (preparedRecordingStartGate_.allows(token)) preparedRecordingStartGate_.cancel(token);
    if (stopAwaited) return stopAndProcess(nullptr, false, std::move(done));
    done();
}

void AppModel::handleStartFailure(std::exception_ptr error, std::uint64_t token, Completion done) {
    if (isCancellationError(error)) {
        cancelPreparedRecordingStart(token);
        return done();
    }
    if (!preparedRecordingStartGate_.allows(token)) {
        RuntimeDiagnostics::lifecycle().log(LogType::defaultType,
                                            "Ignoring failure from a stale prepared recording start");
        return done();
    }
    // From here on nothing the storage answers later starts this recording.
    preparedRecordingStartGate_.cancel(token);
    // Nothing of what the user said since the press is lost with the start:
    // kept with a record of its own as a recoverable session, which the
    // history takes up once it can.
    const std::string message =
        CustomerFacingErrorPolicy::recordingStorageMessage(error, sessionStore_->rootURL(), interfaceLanguage_);
    SessionMetadata record;
    if (armedRecord_ && armedRecord_->id == machine_.sessionID) {
        record = *armedRecord_;
    } else {
        record.id = platform::foundation::Uuid::random();
        record.createdAt = now();
        record.localeIdentifier = languageIdentifier_;
    }
    record.phase = DictationPhase::recoverable;
    record.errorMessage = message;
    record.updatedAt = now();
    keepHeardAudio(
        error, record,
        [error, record, message, done = std::move(done)](AppModel& model, std::optional<std::filesystem::path> kept) {
            model.failCurrent(error, [&model, record, message, kept, done] {
                if (kept) {
                    model.adoptKeptRecordingLater(*kept, record);
                    model.setStatusDetail(L10n::string("status.recording_kept_elsewhere", model.interfaceLanguage_,
                                                       {message, kept->string()}));
                    model.keptRecordingNotice_ = KeptRecordingNotice{record.id, model.statusDetail_, message};
                }
                done();
            });
        });
}

void AppModel::endStartWithoutFolder(std::exception_ptr reason, SessionMetadata record, TargetSnapshot target,
                                     std::uint64_t token, Completion done) {
    if (press_ != DictationPress::stopAwaited || machine_.phase != DictationPhase::arming ||
        isCancellationError(reason) || !preparedRecordingStartGate_.allows(token)) {
        return handleStartFailure(reason, token, std::move(done));
    }
    // From here on nothing the storage answers later starts this recording.
    preparedRecordingStartGate_.cancel(token);
    keepHeardAudio(reason, record,
                   [reason, record, target = std::move(target),
                    done = std::move(done)](AppModel& model, std::optional<std::filesystem::path> kept) mutable {
                       if (!kept) return model.failCurrent(reason, std::move(done));
                       // What was heard is transcribed only for a field that
                       // is no password field.
                       model.whenTargetLookedUp([kept = std::move(*kept), record = std::move(record),
                                                 target = std::move(target),
                                                 done = std::move(done)](AppModel& model) mutable {
                           if (model.machine_.sessionID != record.id) return done();
                           if (!model.targetLookUpFoundSecureField()) {
                               // Its record names the field the look-up found,
                               // whenever that answered.
                               model.noteDictationTarget(record);
                               return model.transcribeKeptRecording(std::move(kept), std::move(record),
                                                                    model.dictationTarget(target), std::move(done));
                           }
                           model.runOffMainThread(
                               [kept] {
                                   std::error_code ignored;
                                   std::filesystem::remove(kept, ignored);
                                   std::filesystem::remove(SessionStore::keptRecordFile(kept), ignored);
                               },
                               [](AppModel&, std::exception_ptr) {});
                           model.applyEventIgnoringRefusal(DictationEvent::cancel());
                           model.setStatusDetail(model.text("status.cancelled"));
                           model.setLastCycleFailed(false);
                           model.finishCycle();
                           done();
                       });
                   });
}

void AppModel::keepHeardAudio(std::exception_ptr reason, std::optional<SessionMetadata> record,
                              std::function<void(AppModel&, std::optional<std::filesystem::path>)> then) {
    // Only a start that never wrote into its session's folder has its
    // audio still in memory.
    if (!recorder_ || !recorder_->holdsCaptureAhead() || recorder_->isRunning()) return then(*this, std::nullopt);
    const std::string name = (record ? record->id : platform::foundation::Uuid::random()).uuidString() + ".caf";
    const bool driveTakesFiles = !appmodel::meansNoRoomOrNoAnswer(reason);
    auto kept = std::make_shared<std::filesystem::path>();
    // A folder that lasts beyond the session first: at a quit, the lasting
    // one of this machine; otherwise the state folder, where the drive still
    // takes a file. Then the runtime folder, in memory, where the drive may
    // be full or not answering, and should the first refuse the file.
    std::vector<std::filesystem::path> places;
    if (terminationRequested_) {
        if (const auto lasting = keptRecordingPlaces().lastingFolder(false)) places.push_back(*lasting / name);
    }
    runOffMainThread(
        [recorder = recorder_, name, driveTakesFiles, kept, record, places, quitting = terminationRequested_,
         lastingPlaces = keptRecordingPlaces()]() mutable {
            if (quitting && places.empty()) {
                if (const auto lasting = lastingPlaces.lastingFolder(true)) places.push_back(*lasting / name);
            }
            // Looked up here: without a runtime folder of the session's, its
            // replacement lies on the drive.
            if (driveTakesFiles && !quitting) {
                if (const auto state = KeptRecordingPlaces::stateFolder()) places.push_back(*state / name);
            }
            if (const auto runtime = KeptRecordingPlaces::runtimeFolder()) places.push_back(*runtime / name);
            std::exception_ptr lastError;
            for (const std::filesystem::path& file : places) {
                try {
                    platform::foundation::createPrivateDirectories(file.parent_path());
                    // A file the drive refuses to open leaves what was heard
                    // with the recorder for the next place.
                    recorder->start(file, keptAudioBudgetBytes, {}, {});
                } catch (...) {
                    lastError = std::current_exception();
                    continue;
                }
                try {
                    recorder->stop();
                } catch (const AudioRecorderError& error) {
                    if (error.kind() == AudioRecorderError::Kind::writerFinishTimedOut) {
                        // Slower than the stop waits (a machine short of
                        // time, a drive): the file is whole once the writer
                        // is done, which is waited for as long again, and the
                        // recorder is free for the next start then.
                        auto drained = std::make_shared<std::promise<void>>();
                        auto whole = drained->get_future();
                        recorder->notifyWhenDrainCompletes([drained](std::exception_ptr) { drained->set_value(); });
                        whole.wait_for(std::chrono::duration<double>(Waits::Stop::keptRecordingDrainSeconds));
                    }
                    // A writer that finished with an error still leaves what it wrote.
                } catch (...) {
                }
                ::chmod(file.c_str(), 0600);
                std::error_code missing;
                if (std::filesystem::file_size(file, missing) == 0 || missing) {
                    throw platform::foundation::PosixError(EIO);
                }
                // Its record beside it: a later launch takes the recording
                // up as this session.
                if (record) {
                    platform::foundation::writeFileAtomically(SessionStore::encode(*record),
                                                              SessionStore::keptRecordFile(file));
                    ::chmod(SessionStore::keptRecordFile(file).c_str(), 0600);
                }
                *kept = file;
                return;
            }
            if (lastError) std::rethrow_exception(lastError);
        },
        [kept, then = std::move(then)](AppModel& model, std::exception_ptr error) {
            if (error) {
                RuntimeDiagnostics::lifecycle().log(LogType::error,
                                                    "What was heard ahead of a failed start could not be kept: " +
                                                        appmodel::describe(error));
            }
            then(model, error || kept->empty() ? std::nullopt : std::optional(*kept));
        });
}

void AppModel::recordOutsideTheHistory(SessionMetadata record, TargetSnapshot target, std::uint64_t token) {
    if (!recorder_ || !recorder_->holdsCaptureAhead()) {
        return endStartWithoutFolder(std::make_exception_ptr(AppModelError::historyNotReady()), record, target, token,
                                     [] {});
    }
    RuntimeDiagnostics::lifecycle().log(LogType::info,
                                        "The history did not make the session's folder in time; the recording goes "
                                        "on outside it");
    const std::string id = record.id.uuidString();
    keptRecordings_.insert(id);
    struct Place {
        std::filesystem::path file;
        // Held in memory, its file made at the stop: the runtime folder has
        // no room for the whole recording.
        bool inMemory = false;
    };
    auto place = std::make_shared<Place>();
    auto freeBytesOf =
        environment_.freeBytesOutsideTheHistory ? environment_.freeBytesOutsideTheHistory : std::function(freeBytes);
    runOffMainThread(
        [place, record, places = keptRecordingPlaces(), freeBytesOf] {
            // In the runtime folder, in memory, as a stalled drive's
            // recording waits: the drive is what does not answer. Where it
            // has no room for the longest recording, the recording is held
            // in memory itself and its file made at the stop, in the lasting
            // folder, or else there after all.
            std::optional<std::filesystem::path> folder;
            if (const auto runtime = KeptRecordingPlaces::runtimeFolder()) {
                try {
                    platform::foundation::createPrivateDirectories(*runtime);
                    folder = *runtime;
                } catch (const std::exception&) {
                }
            }
            if (!folder || freeBytesOf(*folder).value_or(0) < keptRecordingBudgetBytes + keptRecordingRoomToSpare) {
                place->inMemory = true;
                if (const auto lasting = places.lastingFolder(true)) folder = *lasting;
            }
            if (!folder) throw platform::foundation::PosixError(ENOENT);
            const std::filesystem::path kept = *folder / (record.id.uuidString() + ".caf");
            // The record beside it: a later launch takes the recording up
            // as this session, should the history not answer before then.
            platform::foundation::writeFileAtomically(SessionStore::encode(record), SessionStore::keptRecordFile(kept));
            ::chmod(SessionStore::keptRecordFile(kept).c_str(), 0600);
            place->file = kept;
        },
        [place, record, target, token](AppModel& model, std::exception_ptr error) {
            if (error) {
                model.keptRecordings_.erase(record.id.uuidString());
                RuntimeDiagnostics::lifecycle().log(LogType::error,
                                                    "No recording outside the history: " + appmodel::describe(error));
                return model.endStartWithoutFolder(std::make_exception_ptr(AppModelError::historyNotReady()), record,
                                                   target, token, [] {});
            }
            if (!model.preparedRecordingStartGate_.allows(token) || model.machine_.phase != DictationPhase::arming) {
                model.keptRecordings_.erase(record.id.uuidString());
                return;
            }
            const auto post = model.mainThreadPoster();
            const platform::foundation::Uuid sessionID = record.id;
            auto onLevel = [post, sessionID](float level) {
                post([sessionID, level](AppModel& model) { model.updateCaptureLevel(sessionID, level); });
            };
            auto onInterrupted = [post, sessionID](std::exception_ptr interruption) {
                post([sessionID, interruption](AppModel& model) {
                    if (!model.currentMetadata_ || model.currentMetadata_->id != sessionID) return;
                    model.handleCaptureInterruption(interruption);
                });
            };
            auto started = [post, file = place->file, inMemory = place->inMemory, record, target,
                            token](std::exception_ptr startError) {
                post([file, inMemory, record, target, token, startError](AppModel& model) {
                    model.keptRecordingStartAnswered(record, file, inMemory, target, token, startError);
                });
            };
            if (place->inMemory) {
                model.recorder_->startInMemoryInBackground(place->file, keptRecordingBudgetBytes, std::move(onLevel),
                                                           std::move(onInterrupted), std::move(started));
            } else {
                model.recorder_->startInBackground(place->file, keptRecordingBudgetBytes, std::move(onLevel),
                                                   std::move(onInterrupted), std::move(started));
            }
        });
}

void AppModel::keptRecordingStartAnswered(SessionMetadata record, std::filesystem::path file, bool inMemory,
                                          TargetSnapshot target, std::uint64_t token, std::exception_ptr startError) {
    if (!preparedRecordingStartGate_.allows(token) || terminationRequested_ ||
        machine_.phase != DictationPhase::arming || machine_.sessionID != record.id) {
        keptRecordings_.erase(record.id.uuidString());
        runOffMainThread(
            [recorder = startError ? nullptr : recorder_, file] {
                if (recorder && recorder->isRunning()) recorder->stop();
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
                std::filesystem::remove(SessionStore::keptRecordFile(file), ignored);
            },
            [](AppModel&, std::exception_ptr) {});
        if (preparedRecordingStartGate_.allows(token)) cancelPreparedRecordingStart(token);
        return;
    }
    if (startError) {
        keptRecordings_.erase(record.id.uuidString());
        return endStartWithoutFolder(std::make_exception_ptr(AppModelError::historyNotReady()), record, target, token,
                                     [] {});
    }
    currentTarget_ = dictationTarget(target);
    noteDictationTarget(record);
    currentMetadata_ = record;
    keptRecording_ = file;
    keptRecordingInMemory_ = inMemory;
    const bool stopAwaited = press_ == DictationPress::stopAwaited;
    press_ = DictationPress::recording;
    preparedRecordingStartGate_.cancel(token);
    try {
        applyEvent(DictationEvent::recordingStarted());
    } catch (...) {
        return failCurrent(std::current_exception());
    }
    prewarmCustomWordsBoostIfUseful();
    if (hudController_) hudController_->show();
    RuntimeDiagnostics::lifecycle().log(LogType::info, "Audio recorder entered recording state outside the history");
    // What the user reads while it lasts: the drive does not answer, and
    // the recording goes on where it truly is.
    setStatusDetail(inMemory
                        ? text("status.recording_held_in_memory")
                        : L10n::string("status.recording_kept_in_runtime_folder", interfaceLanguage_, {file.string()}));
    // Its record beside it says arming until the stop: a launch after a
    // crash takes it up as recoverable either way.
    record.phase = phase_;
    currentMetadata_ = record;
    if (stopAwaited) stopAndProcess(nullptr, false);
}

void AppModel::updateCaptureLevel(const platform::foundation::Uuid& sessionID, float level) {
    if (!currentMetadata_ || currentMetadata_->id != sessionID || phase_ != DictationPhase::recording || isStopping()) {
        return;
    }
    audioLevelMeter_.setLevel(level > 1 ? 1.0f : (level > 0 ? level : 0.0f));
}

void AppModel::handleCaptureInterruption(std::exception_ptr error) {
    if (phase_ != DictationPhase::recording || isStopping()) return;
    std::string description;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        description = exception.what();
    } catch (...) {
    }
    RuntimeDiagnostics::lifecycle().log(LogType::error, "Audio capture interrupted: " + description);
    press_ = DictationPress::endingOnItsOwn;
    stopAndProcess(error, true);
}

} // namespace velmora
