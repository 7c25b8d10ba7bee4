/*
 * Runs work or a timed wait on a task thread and posts the outcome back as a function that
 * receives the `AppModel`. The closures share the `State`, so it outlives the handle while a
 * thread or a posted function still needs it. Cancellation crosses threads under the mutex,
 * whereas `finished` and `waiting` have no lock. Neither `sleep` nor `run` marks the task
 * finished: that takes a call to `finish`.
 */
#include "Velmora/App/ControllerTask.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace velmora {

struct ControllerTask::State {
    struct Cancel {
        State* state;
        void operator()() const { state->cancel(); }
    };

    // If the end was already requested, the callback cancels right here in the constructor, which
    // works because the members it touches are built before `onEnd`.
    explicit State(std::stop_token ended) : onEnd(std::move(ended), Cancel{this}) {}

    void cancel() {
        {
            // Setting the flag under the mutex keeps a sleeper from missing the wake-up between
            // testing the flag and starting to wait.
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        // Stop callbacks run synchronously on this thread, so the mutex is released first in case
        // one of them takes it, as `isCancelled` does.
        stop.request_stop();
        changed.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::stop_source stop;
    bool cancelled = false;
    // Main thread only.
    bool finished = false;
    std::vector<std::function<void()>> waiting;
    // Registered with the controller's end for as long as anything holds the
    // task, a thread that sleeps for it too, not only while its handle is
    // kept. Last, so that it is let go (and waits for a cancel running on
    // another thread) before what the cancel touches.
    std::stop_callback<Cancel> onEnd;
};

ControllerTask::ControllerTask(std::shared_ptr<platform::dispatch::Clock> clock, Poster post,
                               std::shared_ptr<platform::dispatch::TaskThreads> threads, std::stop_token ended)
    : clock_(std::move(clock)), post_(std::move(post)), threads_(std::move(threads)),
      state_(std::make_shared<State>(std::move(ended))) {}

void ControllerTask::sleep(double seconds, std::function<void(AppModel&, bool)> then) {
    // The deadline is fixed now, not when the waiting thread gets to run.
    const double deadline = clock_->uptime() + seconds;
    threads_->start(platform::dispatch::TaskPriority::medium,
                    [clock = clock_, post = post_, state = state_, deadline, then = std::move(then)] {
                        {
                            std::unique_lock lock(state->mutex);
                            clock->waitUntil(lock, state->changed, deadline, [&] { return state->cancelled; });
                        }
                        post([state, then](AppModel& model) {
                            bool cancelled;
                            {
                                // Read again when the posted function runs, so a cancel that
                                // arrives after the deadline but before this point is still
                                // reported.
                                std::lock_guard lock(state->mutex);
                                cancelled = state->cancelled;
                            }
                            then(model, cancelled);
                        });
                    });
}

// Cancelling does not skip `work` or `then`; `work` has to watch its token. A null exception tells
// `then` that `work` returned normally.
void ControllerTask::run(std::function<void(std::stop_token)> work,
                         std::function<void(AppModel&, std::exception_ptr)> then) {
    threads_->start(platform::dispatch::TaskPriority::medium,
                    [post = post_, state = state_, work = std::move(work), then = std::move(then)] {
                        std::exception_ptr error;
                        try {
                            work(state->stop.get_token());
                        } catch (...) {
                            error = std::current_exception();
                        }
                        post([then, error](AppModel& model) { then(model, error); });
                    });
}

void ControllerTask::cancel() {
    state_->cancel();
}

bool ControllerTask::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void ControllerTask::finish() {
    if (state_->finished) return;
    state_->finished = true;
    // The list is moved out before the loop, so a continuation that re-enters this object cannot
    // alter what is being iterated.
    auto waiting = std::move(state_->waiting);
    state_->waiting.clear();
    for (auto& continuation : waiting) continuation();
}

bool ControllerTask::isFinished() const {
    return state_->finished;
}

void ControllerTask::whenFinished(std::function<void()> continuation) {
    // On a finished task the continuation runs inside this call, before it returns.
    if (state_->finished) return continuation();
    state_->waiting.push_back(std::move(continuation));
}

} // namespace velmora
