#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelError.h"
#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/LocalSpeechModel.h"
#include "Velmora/App/SessionStorage.h"
#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Sessions/SessionStoreError.h"
#include "platform/dispatch/MemoryPressureSource.h"

#include <future>
#include <system_error>
#include <thread>

// The quit: no dictation is lost. A running recording is kept for the
// history, audio still being written may finish, a transcription is
// cancelled and its cycle may end, and the workers stop before the process
// does.

namespace velmora {

using appmodel::partialAudioFileName;

namespace {

using Quit = ApplicationWaitConstants::Quit;

constexpr double terminationWaitSeconds = Quit::waitSeconds;
// About a minute in all: the whole preparation, the waits for cancelled
// background work included, has this many waits before the quit is refused.
constexpr int maximumTerminationWaits = Quit::maximumWaits;
// What the quit gives the saves still waiting for the drive (the user's
// records and transcripts) to become durable before it answers, whatever
// the history holds.
constexpr double storageDrainSeconds = Quit::storageDrainSeconds;

} // namespace

bool AppModel::onlyTheDriveKeepsARecordingWaiting() const {
    if (!isAudioDraining_ && !recorderIsDraining()) return false;
    // A dictation still at work, or a kept recording whose writer the
    // machine was slow to finish (it is whole in a moment), is waited for.
    if (phaseIsBusy() || activeTranscriptionToken_ || isRecoveryProcessing_ || keptRecording_) return false;
    // Otherwise the writer works through a recording the program holds
    // whole (a copy, or its own memory), which the quit writes for the next
    // launch, or it is done and only the history's renames wait, as any
    // save does at a quit: the drive is all the quit would wait for.
    return true;
}

bool AppModel::drainIsNoReasonToWait() const {
    if (!onlyTheDriveKeepsARecordingWaiting()) return false;
    const auto session = drainingSession();
    return !session || lastingCopies_.contains(*session);
}

bool AppModel::isIdleForTermination() const {
    const bool drainIsNoReason = drainIsNoReasonToWait();
    return (drainIsNoReason || (!isAudioDraining_ && !recorderIsDraining())) && !phaseIsBusy() &&
           !isRecoveryProcessing_ && !activeTranscriptionToken_ && (drainIsNoReason || !isStopping());
}

void AppModel::prepareForTermination(std::function<void(bool)> done) {
    terminationRequested_ = true;
    terminationWaits_ = 0;
    // Listings, repairs and retention passes end at their next step; the
    // saves go on.
    storage_->stopLongWork();
    if (dashboardPermissionRefreshTask_) dashboardPermissionRefreshTask_->cancel();
    for (auto* task : {&accessibilityPollingTask_, &hotKeyReconciliationRetryTask_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    auto installation = firstUseModelInstallationTask_;
    auto prewarm = modelPrewarmTask_;
    if (installation) installation->cancel();
    if (prewarm) prewarm->cancel();
    if (memoryPressureSource_) {
        memoryPressureSource_->cancel();
        memoryPressureSource_.reset();
    }

    const auto refuse = [this, done] {
        terminationRequested_ = false;
        storage_->resumeLongWork();
        startMemoryPressureMonitor();
        prewarmWhenRuntimeBecomesIdle_ = true;
        runtimeBecameIdle();
        done(false);
    };
    const auto finish = [this, done, refuse](bool safe) {
        if (!safe) return refuse();
        if (customWordsBoostDownloadTask_) customWordsBoostDownloadTask_->cancel();
        // The workers stop while the last saves reach the drive, and what
        // only memory holds is written for the next launch.
        auto pending = std::make_shared<int>(3);
        const auto oneDone = [pending, done] {
            if (--*pending == 0) done(true);
        };
        keepForTheNextLaunch(false, oneDone);
        drainStorageForTermination(oneDone);
        stopWorkersForTermination(oneDone);
    };
    // Cancelled tasks that do not end are waited for only within the quit's
    // budget; a preparation that runs out of it is refused like a runtime
    // that never becomes idle.
    waitForTermination(
        [installation, prewarm] {
            return (!installation || installation->isFinished()) && (!prewarm || prewarm->isFinished());
        },
        [this, finish](bool ended) {
            if (!ended) return finish(false);
            prepareApplicationStateForTermination(finish);
        });
}

void AppModel::prepareApplicationStateForTermination(std::function<void(bool)> done) {
    // What the quit keeps for the history is kept only once its field is
    // known to be no password field, or its look-up's bound passed.
    const auto afterTheLookUp = [done](AppModel& model) { model.prepareApplicationStateForTermination(done); };
    if (phase_ == DictationPhase::arming && !currentMetadata_) {
        // A start past the microphone question waits for its folder while
        // the microphone has heard the user since the press: that is kept as
        // the session's recording, recoverable, as a running one is.
        if (machine_.phase == DictationPhase::arming && armedRecord_ && armedRecord_->id == machine_.sessionID &&
            recorder_ && recorder_->holdsCaptureAhead() && !recorder_->isRunning()) {
            if (!targetLookUpIsOver()) return whenTargetLookedUp(afterTheLookUp);
            SessionMetadata record = *armedRecord_;
            noteDictationTarget(record);
            record.phase = DictationPhase::recoverable;
            record.errorMessage = text("status.recording_recoverable");
            record.updatedAt = now();
            RuntimeDiagnostics::lifecycle().log(platform::log::LogType::info,
                                                "The quit keeps what was heard while the start waited");
            return keepHeardAudio(
                std::make_exception_ptr(AppModelError::historyNotReady()), record,
                [record, done = std::move(done)](AppModel& model, std::optional<std::filesystem::path> kept) mutable {
                    if (kept) model.adoptKeptRecordingLater(*kept, record);
                    model.cancelPreparedRecordingStart(std::nullopt);
                    model.prepareApplicationStateForTermination(std::move(done));
                });
        }
        cancelPreparedRecordingStart(std::nullopt);
    }
    if (phase_ == DictationPhase::recording && !isStopping() && !targetLookUpIsOver()) {
        return whenTargetLookedUp(afterTheLookUp);
    }
    if (activeTranscriptionStop_) activeTranscriptionStop_->request_stop();
    if (isAudioDraining_ || recorderIsDraining() || isStopping()) return waitUntilSafeToTerminate(std::move(done));
    if (phase_ == DictationPhase::recording) return stopRecordingForTermination(std::move(done));
    if (!phaseIsBusy() && !isRecoveryProcessing_ && !activeTranscriptionToken_) return done(true);
    waitUntilSafeToTerminate(std::move(done));
}

void AppModel::drainStorageForTermination(std::function<void()> done) {
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, done = std::move(done)] {
        if (*answered) return;
        *answered = true;
        done();
    };
    storage_->whenDrained(answer);
    if (*answered) return;
    // On a drive that takes longer than that, the rest is written without
    // waiting for its flushes: the process's end (endStorage) waits only for
    // the writes and renames. The records it may still not take are kept
    // for the next launch too.
    auto budget = makeTask();
    budget->sleep(storageDrainSeconds, [budget, answered, answer](AppModel& model, bool) {
        budget->finish();
        if (*answered) return;
        model.storage_->stopWaitingForFlushes();
        model.keepRecordsForTheNextLaunch(answer);
    });
}

void AppModel::stopWorkersForTermination(std::function<void()> done) {
    // The stop runs on a thread nobody joins; the controller's own thread
    // only waits for it, and that wait is bounded: a stop the drive holds is
    // left to the process's end, and a worker left running ends when it
    // finds the application gone.
    auto stopped = std::make_shared<std::promise<void>>();
    std::shared_future<void> ended = stopped->get_future().share();
    auto stop = [model = localSpeechModel(), engine = customWordsBoostEngine(), stopped]() mutable {
        try {
            model->shutdownWorker();
            engine->shutdown();
        } catch (...) {
        }
        // Let go before the wait ends: the controller may go right after.
        model.reset();
        engine.reset();
        stopped->set_value();
    };
    try {
        std::thread(stop).detach();
    } catch (const std::system_error&) {
        stop();
    }
    runOffMainThread([ended] { ended.wait_for(std::chrono::duration<double>(Quit::workersStopSeconds)); },
                     [done = std::move(done)](AppModel&, std::exception_ptr) { done(); });
}

void AppModel::waitForTermination(std::function<bool()> ready, std::function<void(bool)> done) {
    if (ready()) return done(true);
    if (terminationWaits_ >= maximumTerminationWaits) {
        setStatusDetail(text("status.quit_cancelled"));
        return done(false);
    }
    ++terminationWaits_;
    auto task = makeTask();
    task->sleep(terminationWaitSeconds, [ready = std::move(ready), done = std::move(done)](AppModel& model, bool) {
        // The last wait ends the preparation without another look.
        if (model.terminationWaits_ >= maximumTerminationWaits) {
            model.setStatusDetail(model.text("status.quit_cancelled"));
            return done(false);
        }
        model.waitForTermination(ready, done);
    });
}

void AppModel::waitUntilSafeToTerminate(std::function<void(bool)> done) {
    keepingDrainForTheNextLaunch_ = false;
    waitForTermination(
        [this] {
            // A recording whose writer the drive keeps waiting is written
            // for the next launch from what the program holds; the quit then
            // waits no longer for the drive. Should that fail, it waits as
            // for any drain.
            if (onlyTheDriveKeepsARecordingWaiting() && !drainIsNoReasonToWait() && !keepingDrainForTheNextLaunch_) {
                keepingDrainForTheNextLaunch_ = true;
                keepForTheNextLaunch(true, [] {});
            }
            return isIdleForTermination();
        },
        [this, done](bool ok) {
            if (!ok) terminationRequested_ = false;
            done(ok);
        });
}

void AppModel::stopRecordingForTermination(std::function<void(bool)> done) {
    press_ = DictationPress::stopping;
    audioLevelMeter_.setLevel(0);
    runOffMainThread(
        [recorder = recorder_] {
            if (recorder && recorder->isRunning()) recorder->stop();
        },
        [done = std::move(done)](AppModel& model, std::exception_ptr stopError) {
            model.finishStopForTermination(stopError, done);
        });
}

void AppModel::finishStopForTermination(std::exception_ptr stopError, std::function<void(bool)> done) {
    if (!currentMetadata_) {
        press_ = DictationPress::none;
        applyEventIgnoringRefusal(DictationEvent::reset());
        return done(!recorderIsDraining());
    }
    SessionMetadata record = *currentMetadata_;
    if (keptRecording_) {
        // Recorded outside the history: kept as recoverable, as a running
        // recording is at a quit, and taken into the history once its
        // drive answers (or, written for it by the quit, by the next
        // launch).
        const auto keepRecoverable = [](AppModel& model) {
            if (!model.currentMetadata_ || !model.keptRecording_) return;
            SessionMetadata ended = *model.currentMetadata_;
            model.applyEventIgnoringRefusal(DictationEvent::failed());
            ended.phase = DictationPhase::recoverable;
            ended.errorMessage = model.text("status.recording_recoverable");
            model.saveRecord(ended);
            model.currentMetadata_ = ended;
            model.finishCycle();
        };
        if (!CaptureStopAssessment::make(nullptr, stopError).finishTimedOut || !recorder_) {
            keepRecoverable(*this);
            return done(true);
        }
        // Whole once the writer, slower than the stop waits, is done, soon
        // in memory: the quit waits for it as for any drain.
        setIsAudioDraining(true);
        recorder_->notifyWhenDrainCompletes([post = mainThreadPoster(), keepRecoverable](std::exception_ptr) {
            post([keepRecoverable](AppModel& model) {
                model.setIsAudioDraining(false);
                keepRecoverable(model);
            });
        });
        return waitUntilSafeToTerminate(std::move(done));
    }
    const CaptureStopAssessment assessment = CaptureStopAssessment::make(nullptr, stopError);
    if (assessment.finishTimedOut) {
        applyEventIgnoringRefusal(DictationEvent::failed());
        record.phase = DictationPhase::recoverable;
        record.errorMessage = text("status.slow_drive");
        saveRecord(record);
        currentMetadata_ = record;
        beginDelayedAudioDrain(record.id);
        return waitUntilSafeToTerminate(std::move(done));
    }

    // The rename and a look at the recording, ahead of the saves that wait.
    struct Finalized {
        std::optional<std::filesystem::path> audioURL;
        std::optional<CapturedAudioAssessment> captured;
        bool missingAudio = false;
        bool partialExists = false;
    };
    auto finalized = std::make_shared<Finalized>();
    onStorage(
        StorageQueue::Priority::urgent,
        [id = record.id, finalized](SessionStore& store) {
            try {
                finalized->audioURL = store.finalizeAudio(id);
                finalized->captured = CapturedAudioPolicy::assess(*finalized->audioURL);
            } catch (const SessionStoreError& error) {
                finalized->missingAudio = error.errorCase() == SessionStoreError::Case::missingAudio;
            } catch (...) {
            }
            if (!finalized->audioURL) {
                finalized->partialExists = std::filesystem::exists(store.directoryURL(id) / partialAudioFileName);
            }
        },
        [record, assessment, finalized, done = std::move(done)](AppModel& model, std::exception_ptr) mutable {
            if (!finalized->audioURL && finalized->partialExists) {
                record.audioFileName = std::string(partialAudioFileName);
            }
            model.finishStopForTerminationWithAudio(std::move(record), assessment, finalized->audioURL,
                                                    finalized->captured, finalized->missingAudio, std::move(done));
        },
        record.id);
}

void AppModel::finishStopForTerminationWithAudio(SessionMetadata record, CaptureStopAssessment assessment,
                                                 std::optional<std::filesystem::path> audioURL,
                                                 std::optional<CapturedAudioAssessment> captured, bool missingAudio,
                                                 std::function<void(bool)> done) {
    const auto saveIgnoringFailure = [&] {
        record.updatedAt = now();
        storage_->save(record);
    };
    const auto deleteSession = [&] {
        onStorage(
            StorageQueue::Priority::normal,
            [id = record.id](SessionStore& store) { store.deleteDirectory(store.directoryURL(id)); }, {}, record.id);
    };
    if (missingAudio) {
        deleteSession();
        applyEventIgnoringRefusal(DictationEvent::reset());
        setStatusDetail(text("status.no_audio"));
        finishCycle();
        return done(true);
    }
    if (!audioURL || !captured) {
        applyEventIgnoringRefusal(DictationEvent::failed());
        record.phase = DictationPhase::recoverable;
        record.errorMessage = text("status.recording_finalize_failed");
        currentMetadata_ = record;
        setLastCycleFailed(true);
        saveIgnoringFailure();
        setStatusDetail(*record.errorMessage);
        finishCycle();
        return done(true);
    }

    const CapturedAudioAssessment audio = assessment.judged(*captured);
    if (std::holds_alternative<CapturedAudioAssessment::Usable>(audio.value)) {
        // Kept for the history to transcribe later; nothing is transcribed
        // while the application quits.
        record.audioFileName = audioURL->filename().string();
        applyEventIgnoringRefusal(DictationEvent::captureFinished());
        applyEventIgnoringRefusal(DictationEvent::failed());
        record.phase = DictationPhase::recoverable;
        record.errorMessage = text(assessment.failureDescription ? "status.recording_finished_with_error"
                                                                 : "status.recording_recoverable");
        saveIgnoringFailure();
        currentMetadata_ = record;
    } else if (std::holds_alternative<CapturedAudioAssessment::Unreadable>(audio.value)) {
        record.audioFileName = audioURL->filename().string();
        applyEventIgnoringRefusal(DictationEvent::failed());
        record.phase = DictationPhase::recoverable;
        record.errorMessage = audio.userMessage(interfaceLanguage_);
        saveIgnoringFailure();
        currentMetadata_ = record;
        setStatusDetail(*record.errorMessage);
        setLastCycleFailed(true);
    } else {
        deleteSession();
        applyEventIgnoringRefusal(DictationEvent::reset());
        setStatusDetail(text("status.no_audio"));
    }
    finishCycle();
    done(true);
}

} // namespace velmora
