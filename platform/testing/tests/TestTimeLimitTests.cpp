#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestTimeLimit.h"
#include "platform/testing/Waiting.h"

#include "platform/foundation/Subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A test program past its limit names its case and prints where each of its
// threads and each program it started waits: another user's among them.
// Then it and they are killed, and the temporary folders they made are
// gone, a slow home mounted in one of them too.
TEST(TestTimeLimitTest, AnOverrunPrintsTheStacksOfTheProgramAndOfWhatItStartedAndLeavesNoFolders) {
    TemporaryDirectory folder;
    const std::string outputPath = (folder / "output").string();
    const std::filesystem::path temporary = folder / "tmp";
    std::filesystem::create_directory(temporary);
    std::vector<std::string> environment = platform::foundation::environmentWith(
        {{TestTimeLimitConstants::environmentVariable, "2"}, {"TMPDIR", temporary.string()}});
    const auto status = runInChildWithin(120s, [&] {
        const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0) return 126;
        std::vector<char*> variables;
        for (std::string& variable : environment) variables.push_back(variable.data());
        variables.push_back(nullptr);
        char* arguments[] = {const_cast<char*>(OVERRUNNING_TEST_PROGRAM), nullptr};
        ::execve(arguments[0], arguments, variables.data());
        return 127;
    });
    // The watcher goes on once the program is gone, until it has removed
    // the folders.
    std::string printed;
    eventually(
        [&] {
            std::ifstream file(outputPath);
            printed.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            return printed.find("the temporary folders they left are removed") != std::string::npos;
        },
        60s, 50ms);
    EXPECT_EQ(status, -1) << "ended by a signal\n" << printed;
    EXPECT_THAT(printed, HasSubstr("[ OVERRUN  ] OverrunningTest.WaitsForeverBesideAThreadAndItsChildren still runs "
                                   "after 2 s (VELMORA_TEST_TIME_LIMIT)"));
    for (const char* function :
         {"theCaseWaitsForTheTimeLimit", "aThreadWaitsForTheTimeLimit", "aForkedChildWaitsForTheTimeLimit"}) {
        EXPECT_THAT(printed, HasSubstr(function));
    }
    if (::geteuid() == 0) {
        // Read by gdb or, without the privilege, from /proc: named either way.
        EXPECT_THAT(printed, HasSubstr("user 65534, state S): sleep 1000"));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) left.push_back(entry.path().string());
    EXPECT_THAT(left, ::testing::IsEmpty()) << printed;
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string mounted((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
    EXPECT_THAT(mounted, ::testing::Not(HasSubstr(temporary.string()))) << "a slow home stays mounted";
}

} // namespace
} // namespace platform::testing
