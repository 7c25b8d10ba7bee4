#pragma once

#include <string>
#include <vector>

namespace platform::testing {

// What a system whose user has used up inotify refuses.
enum class InotifyRefusal {
    // Every inotify instance of the user is taken: no new one (EMFILE).
    instances,
    // Every watch of the user is taken: no new one (ENOSPC).
    watches,
};

// The variables ("NAME=value") that give a program started with them, and
// every program it starts, a system that refuses `refusal` (the preloaded
// library of InotifyRefusalPreload.cpp; a test's own process takes
// InotifyControl instead).
std::vector<std::string> inotifyRefusalEnvironment(InotifyRefusal refusal);

} // namespace platform::testing
