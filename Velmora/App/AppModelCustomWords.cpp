/*
 * Drives the optional custom-words model from the settings switch through download, use and
 * deletion. Turning the switch on either reports the model as installed or starts a background
 * download, whose progress and final state are posted back to the AppModel. A random generation id
 * ties those reports to the download that sent them, so stopping or restarting makes older ones
 * harmless. The published state then decides whether prewarming runs and whether a dictation gets
 * a working refiner or a disabled one.
 */
#include "Velmora/App/AppModel.h"

#include "Velmora/CustomWords/CustomWordsBoostDownloadFailure.h"
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CancellationError.h"
#include "platform/dispatch/TaskThreads.h"

// The custom-words pass as the settings control it: the switch, the model's
// download with its progress, deleting the model, and the worker started
// ahead of a dictation.

namespace velmora {

namespace {

using platform::dispatch::TaskPriority;
using platform::log::LogType;
using State = CustomWordsBoostModelState;

} // namespace

void AppModel::setCustomWordsBoostEnabled(bool enabled) {
    if (enabled == customWordsBoostEnabled_) return;
    publishCustomWordsBoostEnabled(enabled);
    if (enabled) {
        if (customWordsBoostStore_->isInstalled()) {
            setCustomWordsBoostState(State::installed());
        } else {
            startCustomWordsBoostDownload();
        }
        return;
    }
    stopCustomWordsBoostDownload();
    // The engine is captured by itself rather than through the AppModel, so the shutdown can run
    // on another thread without touching model state.
    taskThreads_->start(TaskPriority::low, [engine = customWordsBoostEngine()] { engine->shutdown(); });
}

void AppModel::startCustomWordsBoostDownload() {
    // The task pointer doubles as the "download running" flag, so a second call leaves the current
    // download and its generation alone.
    if (customWordsBoostDownloadTask_) return;
    const platform::foundation::Uuid generation = platform::foundation::Uuid::random();
    customWordsBoostDownloadGeneration_ = generation;
    // A resumed download starts its bar where the partial file ends.
    setCustomWordsBoostState(State::downloading(customWordsBoostStore_->partialByteCount(),
                                                customWordsBoostStore_->configuration().model.byteCount));
    auto task = makeTask();
    customWordsBoostDownloadTask_ = task;
    // Shared by both closures below: the worker stores its outcome here and the completion step
    // reads it. Cancellation and failures become states too, which is why the completion ignores
    // its exception pointer.
    auto result = std::make_shared<State>(State::notInstalled(0));
    task->run(
        [store = customWordsBoostStore_, post = mainThreadPoster(), generation, result](std::stop_token stop) {
            try {
                store->install(
                    [post, generation](const State& state) {
                        // The state arrives by reference, so it is copied into the posted closure,
                        // which may run after the callback has returned.
                        post([state, generation](AppModel& model) {
                            model.receiveCustomWordsBoostProgress(state, generation);
                        });
                    },
                    stop);
                *result = State::installed();
            } catch (const CancellationError&) {
                *result = State::notInstalled(store->partialByteCount());
            } catch (const CustomWordsBoostDownloadFailure& failure) {
                *result = State::failed(failure.failureCase(), store->partialByteCount(), failure.cause());
            } catch (...) {
                *result = State::failed(CustomWordsBoostDownloadFailure::Case::network, store->partialByteCount());
            }
        },
        [task, generation, result](AppModel& model, std::exception_ptr) {
            task->finish();
            model.finishCustomWordsBoostDownload(*result, generation);
        });
}

void AppModel::receiveCustomWordsBoostProgress(const State& state, const platform::foundation::Uuid& generation) {
    // Example: download A is stopped and B started. The stored id is now B's, so a queued report
    // carrying A's id is dropped instead of moving B's bar.
    if (customWordsBoostDownloadGeneration_ != generation || !customWordsBoostDownloadTask_) return;
    // The end comes through the finish step alone.
    if (state.kind != State::Kind::downloading && state.kind != State::Kind::verifying) return;
    setCustomWordsBoostState(state);
}

void AppModel::finishCustomWordsBoostDownload(const State& state, const platform::foundation::Uuid& generation) {
    if (customWordsBoostDownloadGeneration_ != generation) return;
    // Releasing the task lets a later start pass its guard, for instance to retry after a failure.
    customWordsBoostDownloadTask_.reset();
    customWordsBoostDownloadGeneration_.reset();
    setCustomWordsBoostState(state);
    // A cancelled download ends as not installed, not failed, so it leaves no error in the log.
    if (state.kind == State::Kind::failed && state.failure) {
        RuntimeDiagnostics::lifecycle().log(LogType::error,
                                            "Custom words download failed: " +
                                                std::string(CustomWordsBoostDownloadFailure::rawValue(*state.failure)));
    }
}

void AppModel::stopCustomWordsBoostDownload() {
    if (customWordsBoostDownloadTask_) {
        customWordsBoostDownloadTask_->cancel();
        customWordsBoostDownloadTask_.reset();
    }
    // Cleared before anything else, so the abandoned download's late
    // reports find nobody listening.
    customWordsBoostDownloadGeneration_.reset();
    // The finish step will ignore the stopped download, so the state shown afterwards has to be
    // read from the store here.
    setCustomWordsBoostState(customWordsBoostStore_->currentState());
}

// Deletes only while the switch is off, no download is running and at least one byte is stored.
// Otherwise done is called at once, so its call does not prove that anything was deleted.
void AppModel::deleteCustomWordsBoostData(Completion done) {
    if (!done) done = [] {};
    if (customWordsBoostEnabled_ || customWordsBoostDownloadTask_ || customWordsBoostStore_->storedByteCount() < 1) {
        return done();
    }
    // The worker goes first, so it never reads a model being deleted.
    runOffMainThread(
        [engine = customWordsBoostEngine(), store = customWordsBoostStore_] {
            engine->shutdown();
            store->deleteStoredData();
        },
        [done = std::move(done)](AppModel& model, std::exception_ptr) {
            // A download may have started while the deletion ran in the background; its progress
            // state must not be overwritten.
            if (!model.customWordsBoostDownloadTask_) {
                model.setCustomWordsBoostState(model.customWordsBoostStore_->currentState());
            }
            done();
        });
}

void AppModel::prewarmCustomWordsBoostIfUseful() {
    // With no vocabulary entries the worker is not started ahead of time, even when the model is
    // ready.
    if (!customWordsBoostEnabled_ || customWordsBoostState_.kind != State::Kind::installed ||
        vocabularyEntries_.empty()) {
        return;
    }
    taskThreads_->start(TaskPriority::low, [engine = customWordsBoostEngine()] {
        try {
            engine->prewarm();
        } catch (...) {
            // The pass starts the worker itself when it needs it.
        }
    });
}

CustomWordsBoostRefiner AppModel::customWordsBoostRefiner() {
    if (!customWordsBoostEnabled_ || customWordsBoostState_.kind != State::Kind::installed) {
        return CustomWordsBoostRefiner::disabled();
    }
    CustomWordsBoostRefiner refiner;
    refiner.isEnabled = true;
    refiner.engine = customWordsBoostEngine();
    // The switch and state are checked once, when the refiner is built, but this asks the store
    // again at each call, so it can notice a model deleted since then.
    refiner.modelIsInstalled = [store = customWordsBoostStore_] { return store->isInstalled(); };
    return refiner;
}

} // namespace velmora
