#pragma once

#include "platform/dispatch/DetachedTask.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace platform::dispatch {

// The threads of jobs that run on after the call that started them (a reply
// posted back later, a wait, work left to end by itself), held by what they
// work for instead of detached, so that none of them runs on once it is
// gone: the owner waits for the jobs still running, at the latest when this
// goes. The owner first ends what its jobs wait for (cancels them), then
// waits. A job that ended before anyone waited for it has let go of what it
// held, and its thread only returns.
class TaskThreads {
public:
    TaskThreads();
    // Waits for every job (see waitForAll).
    ~TaskThreads();
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

    // Runs `job` once on a thread of its own at `priority`, as
    // startDetachedTask does: an exception leaving it ends only the job.
    // Throws std::system_error when no thread can be started.
    void start(TaskPriority priority, std::function<void()> job);
    // Waits until every job has ended and let go of what it held, also one
    // that a job started meanwhile. A job that calls this (or destroys the
    // owner) is not waited for: its thread ends by itself once it returns.
    void waitForAll();
    // As waitForAll, but only until `deadline`, for an end that must come
    // within a bound whatever a job waits for (a drive that does not
    // answer): true when every job has ended and let go of what it held;
    // false leaves the jobs still running to end by themselves (waitForAll
    // or the destructor still waits for them).
    bool waitForAll(std::chrono::steady_clock::time_point deadline);
    // The jobs started and not yet ended.
    std::size_t runningCount() const;

private:
    // Shared with the jobs' threads, which may outlast this object when a
    // job lets its owner go.
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
