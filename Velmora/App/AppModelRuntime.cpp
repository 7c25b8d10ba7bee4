#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/LocalSpeechModel.h"
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/Parakeet/ParakeetTranscriptionService.h"
#include "Velmora/Sessions/SessionStore.h"
#include "platform/dispatch/MemoryPressureSource.h"
#include "worker-protocol/ParakeetTranscriptionLanguageMode.h"

#include <fstream>

// The running runtime around the dictations: its start, the hourly history
// retention, memory pressure, warming the local model up before it is
// needed and letting it go when memory is short, the housekeeping at every
// idle moment, and the one-time setup of the local model.

namespace velmora {

using appmodel::describe;

namespace {

using platform::log::LogType;

constexpr std::uint64_t eightGiB = std::uint64_t{8} << 30;
constexpr std::uint64_t sixteenGiB = std::uint64_t{16} << 30;
constexpr double retentionIntervalSeconds = 3600;

bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const ParakeetTranscriptionError& parakeetError) {
        return parakeetError.errorCase() == ParakeetTranscriptionError::Case::cancelled;
    } catch (...) {
        return false;
    }
}

// The kernel's memory stall figures now, on one line, for the log of a
// release the user never asked for.
std::string memoryStallFigures() {
    std::ifstream file("/proc/pressure/memory");
    std::string figures;
    for (std::string line; std::getline(file, line);) figures += (figures.empty() ? "" : "; ") + line;
    return figures.empty() ? "no figures" : figures;
}

} // namespace

bool AppModel::isQuiet() const {
    return !isBusy();
}

bool AppModel::physicalMemoryBelow(std::uint64_t bytes) const {
    const auto memory = environment_.physicalMemoryBytes ? environment_.physicalMemoryBytes() : std::nullopt;
    // A machine that cannot tell is treated as a small one: keeping a model
    // loaded is the costlier mistake.
    return !memory || *memory < bytes;
}

std::shared_ptr<LocalSpeechModel> AppModel::localSpeechModel() {
    if (!localSpeechModel_) {
        localSpeechModel_ = environment_.makeLocalSpeechModel ? environment_.makeLocalSpeechModel()
                                                              : LocalSpeechModel::parakeet(parakeetTranscriber());
    }
    return localSpeechModel_;
}

void AppModel::startRuntime() {
    if (runtimeStarted_) return;
    if (legacyApplicationCanRunNow()) {
        setLastCycleFailed(true);
        setStatusDetail(text("status.legacy_remove"));
        return;
    }
    runtimeStarted_ = true;
    RuntimeDiagnostics::lifecycle().log(LogType::info, "Runtime starting");
    if (environment_.makeRecordingHUD) hudController_ = environment_.makeRecordingHUD(*this);
    startHotKeyEventPipeline();
    startRetentionLoop();
    startMemoryPressureMonitor();
    refreshPermissionsNow();
    refreshLocalSpeechSetupPhase();
    // A setup an earlier run began and never finished (killed with the
    // program, or with the machine) goes on by itself: nothing else would
    // start it again, and until it ends no shortcut can dictate. The worker
    // proves what the earlier run left before it uses any of it.
    if (localSpeechSetupPhase_ == LocalSpeechSetupPhase::needsDownload && localSpeechModel()->hasInterruptedSetup()) {
        RuntimeDiagnostics::transcription().log(LogType::defaultType,
                                                "The local model's setup that an earlier run began goes on");
        prepareLocalSpeechRecognition();
    }
    scheduleParakeetPrewarm(false);
    loadLanguageCatalog();
}

void AppModel::startRetentionLoop() {
    if (retentionTask_) retentionTask_->cancel();
    retentionTask_ = makeTask();
    continueRetentionLoop(retentionTask_);
}

void AppModel::continueRetentionLoop(std::shared_ptr<ControllerTask> task) {
    task->sleep(retentionIntervalSeconds, [task](AppModel& model, bool cancelled) {
        if (cancelled) return task->finish();
        // A prune while busy could remove what the running dictation
        // needs; this hour is skipped, not postponed.
        if (model.isQuiet()) {
            model.schedulePrune();
            model.refreshLocalState();
        }
        model.continueRetentionLoop(task);
    });
}

void AppModel::startMemoryPressureMonitor() {
    if (memoryPressureSource_) return;
    auto handler = [post = mainThreadPoster()] {
        RuntimeDiagnostics::lifecycle().log(LogType::defaultType,
                                            "Memory pressure reported by the system: " + memoryStallFigures());
        post([](AppModel& model) { model.releaseIdleModelUnderMemoryPressure(); });
    };
    memoryPressureSource_ = environment_.makeMemoryPressureSource
                                ? environment_.makeMemoryPressureSource(std::move(handler))
                                : std::make_shared<platform::dispatch::MemoryPressureSource>(std::move(handler));
    if (memoryPressureSource_) memoryPressureSource_->resume();
}

void AppModel::releaseIdleModelUnderMemoryPressure(Completion done) {
    if (!done) done = [] {};
    modelResourceLifecycle_.hasPendingRelease = true;
    if (!activeTranscriptionToken_ && modelPrewarmTask_) {
        // A worker a prewarm is still starting must not be released under
        // it: the prewarm ends first.
        RuntimeDiagnostics::transcription().log(
            LogType::defaultType, "Memory pressure: the local model's preparation is stopped and the model released");
        auto prewarm = modelPrewarmTask_;
        prewarm->cancel();
        prewarm->whenFinished([this, done = std::move(done)] { releasePendingModelIfPossible(done); });
        return;
    }
    releasePendingModelIfPossible(std::move(done));
}

void AppModel::releasePendingModelIfPossible(Completion done) {
    if (!done) done = [] {};
    if (!modelResourceLifecycle_.hasPendingRelease || !isQuiet() || activeTranscriptionToken_) return done();
    auto released = std::make_shared<bool>(false);
    runOffMainThread(
        [model = localSpeechModel(), engine = customWordsBoostEngine_, released] {
            *released = model->releaseWorkerIfIdle();
            // The custom-words worker goes with it, released or not.
            if (engine) engine->shutdown();
        },
        [released, done = std::move(done)](AppModel& model, std::exception_ptr) {
            if (*released) model.modelResourceLifecycle_.hasPendingRelease = false;
            done();
        });
}

void AppModel::runtimeBecameIdle() {
    if (terminationRequested_ || !isQuiet() || activeTranscriptionToken_) return;
    reconcilePendingHotKeyRegistration();
    const bool lowMemory =
        physicalMemoryBelow(languageIdentifier_ == AppLanguage::automaticIdentifier ? sixteenGiB : eightGiB);
    if (modelResourceLifecycle_.hasPendingRelease || lowMemory) {
        if (!modelResourceLifecycle_.hasPendingRelease)
            RuntimeDiagnostics::transcription().log(
                LogType::defaultType, "The local model is released while idle: the machine has too little memory");
        modelResourceLifecycle_.hasPendingRelease = true;
        prewarmWhenRuntimeBecomesIdle_ = false;
        auto prewarm = modelPrewarmTask_;
        if (prewarm) {
            prewarm->cancel();
            prewarm->whenFinished([this] { releasePendingModelIfPossible(); });
        } else {
            releasePendingModelIfPossible();
        }
        return;
    }
    if (prewarmWhenRuntimeBecomesIdle_) {
        prewarmWhenRuntimeBecomesIdle_ = false;
        scheduleParakeetPrewarm(false);
    }
}

void AppModel::scheduleParakeetPrewarm(bool force) {
    const auto mode = ipc::ParakeetTranscriptionLanguageMode::fromLocaleIdentifier(languageIdentifier_);
    if (!mode) return;
    const bool enoughMemoryForMode =
        mode->kind() != ipc::ParakeetTranscriptionLanguageMode::Kind::automatic || !physicalMemoryBelow(sixteenGiB);
    const auto model = localSpeechModel();
    if (model->hasInstalledConfiguredModel()) {
        if (!enoughMemoryForMode) return;
    } else if (!model->hasUltraService() || !model->ultraHasInstalledModel() || !enoughMemoryForMode) {
        return;
    }
    if (!force && physicalMemoryBelow(eightGiB)) return;
    if (firstUseModelInstallationTask_ || modelPrewarmTask_) return;

    auto task = makeTask();
    modelPrewarmTask_ = task;
    task->run([model](std::stop_token stop) { model->prepareIfInstalled(std::move(stop)); },
              [task](AppModel& model, std::exception_ptr error) {
                  // Whatever went wrong, the first dictation prepares the
                  // model itself; why this one did not is kept in the log.
                  if (error)
                      RuntimeDiagnostics::transcription().log(isCancellation(error) ? LogType::defaultType
                                                                                    : LogType::error,
                                                              "Preparing the local model failed: " + describe(error));
                  if (model.modelPrewarmTask_ == task) model.modelPrewarmTask_.reset();
                  task->finish();
                  // The worker has loaded the model (its marker is back) or
                  // failed to (no marker is left): the setup state follows,
                  // also where it went wrong while the load ran.
                  if (!model.terminationRequested_) model.refreshLocalSpeechSetupPhase();
              });
}

void AppModel::refreshLocalSpeechSetupPhase() {
    const auto model = localSpeechModel();
    const bool installed = model->isInstalled();
    if (installed) model->startBackgroundUpgradeIfNeeded();
    followLocalSpeechInstallation(installed);
}

void AppModel::refreshLocalSpeechSetupPhaseOffMainThread() {
    // The markers are files on a drive that may not answer for a long
    // while; the window goes on meanwhile.
    auto installed = std::make_shared<bool>(false);
    runOffMainThread(
        [model = localSpeechModel(), installed] {
            *installed = model->isInstalled();
            if (*installed) model->startBackgroundUpgradeIfNeeded();
        },
        [installed](AppModel& model, std::exception_ptr error) {
            if (!error) model.followLocalSpeechInstallation(*installed);
        });
}

void AppModel::followLocalSpeechInstallation(bool installed) {
    if (installed) {
        setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
        setLocalSpeechSetupProgress(std::nullopt);
        return;
    }
    // A running setup and a reported failure stay until they end or the
    // user starts again.
    if (localSpeechSetupPhase_ == LocalSpeechSetupPhase::preparing ||
        localSpeechSetupPhase_ == LocalSpeechSetupPhase::failed) {
        return;
    }
    setLocalSpeechSetupPhase(LocalSpeechSetupPhase::needsDownload);
    setLocalSpeechSetupProgress(std::nullopt);
}

void AppModel::prepareLocalSpeechRecognition() {
    if (terminationRequested_ || localSpeechSetupPhase_ == LocalSpeechSetupPhase::preparing) return;
    const auto model = localSpeechModel();
    if (model->isInstalled()) {
        model->startBackgroundUpgradeIfNeeded();
        setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
        setLocalSpeechSetupProgress(std::nullopt);
        return;
    }
    if (firstUseModelInstallationTask_) return;

    setLocalSpeechSetupPhase(LocalSpeechSetupPhase::preparing);
    setLocalSpeechSetupProgress(std::nullopt);
    const platform::foundation::Uuid attempt = platform::foundation::Uuid::random();
    firstUseModelInstallationAttemptID_ = attempt;
    auto task = makeTask();
    firstUseModelInstallationTask_ = task;
    auto installed = std::make_shared<bool>(false);

    LocalSpeechModel::ProgressHandler progressHandler = [post = mainThreadPoster(),
                                                         attempt](const ipc::ParakeetModelSetupProgress& reported) {
        post([progress = reported, attempt](AppModel& model) {
            if (model.firstUseModelInstallationAttemptID_ != attempt) return;
            if (model.localSpeechSetupPhase_ != LocalSpeechSetupPhase::preparing) return;
            // A restarted worker, another session or a late report never
            // moves the bar backwards.
            if (!progress.isValidSuccessor(model.localSpeechSetupProgress_)) return;
            model.setLocalSpeechSetupProgress(progress);
        });
    };
    task->run(
        [model, installed, progressHandler = std::move(progressHandler)](std::stop_token stop) {
            *installed = model->prepareForFirstUse(progressHandler, std::move(stop));
        },
        [task, attempt, installed](AppModel& model, std::exception_ptr error) {
            const bool current = model.firstUseModelInstallationAttemptID_ == attempt;
            if (current) {
                if (!error && *installed) {
                    model.setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
                    model.setLocalSpeechSetupProgress(std::nullopt);
                } else if (!error) {
                    RuntimeDiagnostics::transcription().log(
                        LogType::error,
                        "One-time local speech setup failed: the local model did not create a valid ready marker.");
                    model.localSpeechSetupFailure_ = {};
                    model.setLocalSpeechSetupPhase(LocalSpeechSetupPhase::failed);
                } else if (isCancellation(error)) {
                    model.setLocalSpeechSetupPhase(model.localSpeechModel()->isInstalled()
                                                       ? LocalSpeechSetupPhase::ready
                                                       : LocalSpeechSetupPhase::needsDownload);
                    model.setLocalSpeechSetupProgress(std::nullopt);
                } else {
                    RuntimeDiagnostics::transcription().log(LogType::error,
                                                            "One-time local speech setup failed: " + describe(error));
                    model.localSpeechSetupFailure_ = LocalSpeechSetupFailure::from(error);
                    model.setLocalSpeechSetupPhase(LocalSpeechSetupPhase::failed);
                }
                model.firstUseModelInstallationAttemptID_.reset();
                model.firstUseModelInstallationTask_.reset();
            }
            task->finish();
            model.runtimeBecameIdle();
        });
}

} // namespace velmora
