#pragma once

#include "platform/dispatch/DetachedTask.h"

#include <functional>

namespace platform::dispatch {

// Lowers the calling thread's priority as a task of `priority` runs, from
// where it is now: the step is added to its niceness, so that a low task is
// never lifted above a program that was itself started niced.
void lowerThisThreadBy(TaskPriority priority);

// The body of a task's thread: lowers it to `priority` and runs `job`. An
// exception leaving `job` ends only the task: nobody waits for its outcome,
// and it must not take the process down.
void runAsTask(TaskPriority priority, const std::function<void()>& job);

} // namespace platform::dispatch
