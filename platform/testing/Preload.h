#pragma once

#include <string>
#include <vector>

namespace platform::testing {

// The variables ("NAME=value") that preload `library` into a program a
// test starts, ahead of what LD_PRELOAD held; in a build with
// AddressSanitizer the program is told not to mind that the library comes
// before the sanitizer's runtime.
std::vector<std::string> preloadEnvironment(const std::string& library);

} // namespace platform::testing
