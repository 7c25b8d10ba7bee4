#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/TaskThreads.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace velmora {

class AppModel;

// A piece of the controller's work that outlives one main-thread turn: a
// retry after a delay, a poll, a loop, a prewarm. It sleeps on the
// controller's clock and does blocking work on the controller's task
// threads, which the controller joins before it goes, and always comes back
// on the main thread through the controller's poster, so nothing runs once the
// controller is gone. Cancelling wakes a sleep at once; blocking work is
// only asked to stop. The controller's end (`ended`) cancels the task
// however long its sleep and whatever clock it sleeps on, also when only
// its sleeping thread still holds it. Owned and read on the main thread;
// cancel() is safe from any thread.
class ControllerTask {
public:
    // Posts to the main thread; drops the task when the controller is gone.
    using Poster = std::function<void(std::function<void(AppModel&)>)>;

    ControllerTask(std::shared_ptr<platform::dispatch::Clock> clock, Poster post,
                   std::shared_ptr<platform::dispatch::TaskThreads> threads, std::stop_token ended);

    // Sleeps `seconds` of monotonic time from now, then calls `then` on the
    // main thread with whether the task was cancelled meanwhile.
    void sleep(double seconds, std::function<void(AppModel&, bool cancelled)> then);
    // Runs `work` on a thread of its own, then `then` on the main thread
    // with what `work` threw.
    void run(std::function<void(std::stop_token)> work, std::function<void(AppModel&, std::exception_ptr)> then);

    void cancel();
    bool isCancelled() const;

    // Main thread: the task has ended; whoever waits for it goes on now.
    void finish();
    bool isFinished() const;
    // Main thread: runs `continuation` once the task has finished (at once
    // when it has).
    void whenFinished(std::function<void()> continuation);

private:
    struct State;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    Poster post_;
    std::shared_ptr<platform::dispatch::TaskThreads> threads_;
    std::shared_ptr<State> state_;
};

} // namespace velmora
