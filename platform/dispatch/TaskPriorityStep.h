#pragma once

#include "platform/dispatch/DetachedTask.h"

namespace platform::dispatch {

// Lowers the calling thread's priority as a task of `priority` runs, from
// where it is now: the step is added to its niceness, so that a low task is
// never lifted above a program that was itself started niced.
void lowerThisThreadBy(TaskPriority priority);

} // namespace platform::dispatch
