#pragma once

// A test program's own time limit. CTest ends a test that passes its
// TIMEOUT without a word, so the registration gives every test program a
// limit a margin below it in `TestTimeLimitConstants::environmentVariable`
// (seconds). Once it passes, a watcher outside the program prints which case
// runs and the stacks of every thread of the program and of every program it
// started (ProcessStacks.h), and then kills them all.

#include <chrono>
#include <string>

namespace platform::testing {

struct TestTimeLimitConstants {
    static constexpr const char* environmentVariable = "VELMORA_TEST_TIME_LIMIT";
};

// Starts the watcher when the variable names a limit; to be called once, in
// main, after GoogleTest's initialisation and before its first case. The
// watcher is no child of this process and no thread of it: children are
// counted and reaped by tests, and a thread beside the test's own would keep
// a forked child from starting threads under ThreadSanitizer.
void watchTestTimeLimit();

// The same for a program that runs one test that is no GoogleTest program
// (TestTimeLimitRunner.cpp runs a script or a check so): an overrun names
// `name`, the test's.
void watchTimeLimitOf(const std::string& name);

} // namespace platform::testing
