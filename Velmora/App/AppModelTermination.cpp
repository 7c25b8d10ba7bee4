#include "Velmora/App/AppModel.h"

#include "Velmora/App/LocalSpeechModel.h"
#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Sessions/SessionStoreError.h"
#include "platform/dispatch/MemoryPressureSource.h"
#include "Velmora/App/AppModelSupport.h"

// The quit: no dictation is lost. A running recording is kept for the
// history, audio still being written may finish, a transcription is
// cancelled and its cycle may end, and the workers stop before the process
// does.

namespace velmora {

using appmodel::partialAudioFileName;

namespace {

constexpr double terminationWaitSeconds = 0.1;
// About a minute in all: the whole preparation, the waits for cancelled
// background work included, has this many waits before the quit is refused.
constexpr int maximumTerminationWaits = 600;

} // namespace

bool AppModel::isIdleForTermination() const {
    return !isAudioDraining_ && !recorderIsDraining() && !phaseIsBusy() && !isRecoveryProcessing_ &&
           !activeTranscriptionToken_ && !isStopping_;
}

void AppModel::prepareForTermination(std::function<void(bool)> done) {
    terminationRequested_ = true;
    terminationWaits_ = 0;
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
        startMemoryPressureMonitor();
        prewarmWhenRuntimeBecomesIdle_ = true;
        runtimeBecameIdle();
        done(false);
    };
    const auto finish = [this, done, refuse](bool safe) {
        if (!safe) return refuse();
        if (customWordsBoostDownloadTask_) customWordsBoostDownloadTask_->cancel();
        runOffMainThread(
            [model = localSpeechModel(), engine = customWordsBoostEngine()] {
                model->shutdownWorker();
                engine->shutdown();
            },
            [done](AppModel&, std::exception_ptr) { done(true); });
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
    if (phase_ == DictationPhase::arming && !currentMetadata_) cancelPreparedRecordingStart(std::nullopt);
    if (activeTranscriptionStop_) activeTranscriptionStop_->request_stop();
    if (isAudioDraining_ || recorderIsDraining() || isStopping_) return waitUntilSafeToTerminate(std::move(done));
    if (phase_ == DictationPhase::recording) return stopRecordingForTermination(std::move(done));
    if (!phaseIsBusy() && !isRecoveryProcessing_ && !activeTranscriptionToken_) return done(true);
    waitUntilSafeToTerminate(std::move(done));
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
    waitForTermination([this] { return isIdleForTermination(); },
                       [this, done](bool ok) {
                           if (!ok) terminationRequested_ = false;
                           done(ok);
                       });
}

void AppModel::stopRecordingForTermination(std::function<void(bool)> done) {
    isStopping_ = true;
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
        isStopping_ = false;
        applyEventIgnoringRefusal(DictationEvent::reset());
        return done(!recorderIsDraining());
    }
    SessionMetadata record = *currentMetadata_;
    const auto folder = [&] { return sessionStore_->directoryURL(record.id); };
    const auto saveIgnoringFailure = [&] {
        record.updatedAt = now();
        try {
            sessionStore_->save(record, folder());
        } catch (...) {
        }
    };
    const CaptureStopAssessment assessment = CaptureStopAssessment::make(nullptr, stopError);
    if (assessment.finishTimedOut) {
        applyEventIgnoringRefusal(DictationEvent::failed());
        record.phase = DictationPhase::recoverable;
        record.errorMessage = text("status.slow_drive");
        saveIgnoringFailure();
        currentMetadata_ = record;
        beginDelayedAudioDrain(record.id);
        return waitUntilSafeToTerminate(std::move(done));
    }

    std::filesystem::path audioURL;
    try {
        audioURL = sessionStore_->finalizeAudio(record.id);
    } catch (const SessionStoreError& error) {
        if (error.errorCase() == SessionStoreError::Case::missingAudio) {
            try {
                sessionStore_->deleteDirectory(folder());
            } catch (...) {
            }
            applyEventIgnoringRefusal(DictationEvent::reset());
            setStatusDetail(text("status.no_audio"));
            finishCycle();
            return done(true);
        }
        audioURL.clear();
    } catch (...) {
        audioURL.clear();
    }
    if (audioURL.empty()) {
        if (std::filesystem::exists(folder() / partialAudioFileName)) {
            record.audioFileName = std::string(partialAudioFileName);
        }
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

    const CapturedAudioAssessment audio = assessment.judged(CapturedAudioPolicy::assess(audioURL));
    if (std::holds_alternative<CapturedAudioAssessment::Usable>(audio.value)) {
        // Kept for the history to transcribe later; nothing is transcribed
        // while the application quits.
        record.audioFileName = audioURL.filename().string();
        applyEventIgnoringRefusal(DictationEvent::captureFinished());
        applyEventIgnoringRefusal(DictationEvent::failed());
        record.phase = DictationPhase::recoverable;
        record.errorMessage = text(assessment.failureDescription ? "status.recording_finished_with_error"
                                                                 : "status.recording_recoverable");
        saveIgnoringFailure();
        currentMetadata_ = record;
    } else if (std::holds_alternative<CapturedAudioAssessment::Unreadable>(audio.value)) {
        record.audioFileName = audioURL.filename().string();
        applyEventIgnoringRefusal(DictationEvent::failed());
        record.phase = DictationPhase::recoverable;
        record.errorMessage = audio.userMessage(interfaceLanguage_);
        saveIgnoringFailure();
        currentMetadata_ = record;
        setStatusDetail(*record.errorMessage);
        setLastCycleFailed(true);
    } else {
        try {
            sessionStore_->deleteDirectory(folder());
        } catch (...) {
        }
        applyEventIgnoringRefusal(DictationEvent::reset());
        setStatusDetail(text("status.no_audio"));
    }
    finishCycle();
    done(true);
}

} // namespace velmora
