#pragma once

#include <string>
#include <vector>

namespace platform::testing {

// The variables ("NAME=value") that give a program started with them, and
// every program it starts, a drive on which each fsync, fdatasync, syncfs
// and waiting sync_file_range or msync returns `seconds` later than
// the drive itself took (the preloaded library of SlowFsyncPreload.cpp).
// In a build with AddressSanitizer the program is told not to mind that
// the library comes before the sanitizer's runtime.
std::vector<std::string> slowFsyncEnvironment(double seconds);

} // namespace platform::testing
