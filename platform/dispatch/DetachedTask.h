#pragma once

#include <functional>

namespace platform::dispatch {

// How urgent a detached task is. Threads can lower their own priority but not
// raise it without privileges, so the two upper levels run at the process's
// normal priority and the two lower ones below it.
enum class TaskPriority { background, low, medium, high };

// Runs `job` once on a thread of its own at `priority` and returns without
// waiting for it. An exception leaving `job` ends only that task. Throws
// std::system_error when no thread can be started.
void startDetachedTask(TaskPriority priority, std::function<void()> job);

} // namespace platform::dispatch
