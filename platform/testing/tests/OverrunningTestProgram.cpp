// A test program made to hang: its one case makes temporary folders (one
// with a slow home mounted inside, where FUSE is at hand, and one of a
// forked child's), starts a thread, the forked child and, as root, a
// program running as another user, and then waits for ever.
// Not registered with CTest; TestTimeLimitTests runs it with a short time
// limit, and so can a person who wants to see what a hang prints:
//   VELMORA_TEST_TIME_LIMIT=2 build/platform/testing/tests/overrunning_test_program
#include "platform/testing/SlowHome.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Each waits its own way, so that no two of them fold into one function.
[[gnu::noipa]] void aThreadWaitsForTheTimeLimit() {
    for (;;) ::sleep(1000);
}

[[gnu::noipa]] void aForkedChildWaitsForTheTimeLimit() {
    for (;;) ::pause();
}

[[gnu::noipa]] void theCaseWaitsForTheTimeLimit() {
    for (;;) ::poll(nullptr, 0, -1);
}

// The children end with the program should its time limit fail to end
// them.
TEST(OverrunningTest, WaitsForeverBesideAThreadAndItsChildren) {
    // Left for the time limit to remove, as the case never ends.
    static platform::testing::TemporaryDirectory folder;
    std::filesystem::create_directory(folder / "network");
    std::string whyNot;
    static const auto home = platform::testing::SlowHome::mount(folder / "network", folder / "home", whyNot);
    if (::fork() == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        static platform::testing::TemporaryDirectory childFolder;
        aForkedChildWaitsForTheTimeLimit();
    }
    if (::geteuid() == 0) {
        const char* arguments[] = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig",
                                   "KILL",    "sleep",         "1000",          nullptr};
        pid_t unprivileged = -1;
        ASSERT_EQ(::posix_spawnp(&unprivileged, arguments[0], nullptr, nullptr, const_cast<char**>(arguments), environ),
                  0);
    }
    std::thread(aThreadWaitsForTheTimeLimit).detach();
    theCaseWaitsForTheTimeLimit();
}

} // namespace
