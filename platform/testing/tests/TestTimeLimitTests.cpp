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
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// What a program printed, run with a time limit of 2 s and `temporary` as
// its temporary base, once the watcher has done; the program's status as
// runInChildWithin gives it.
struct Overrun {
    std::optional<int> status;
    std::string printed;
};
Overrun overrunOf(std::vector<std::string> arguments, const std::filesystem::path& temporary) {
    TemporaryDirectory folder;
    const std::string outputPath = (folder / "output").string();
    std::vector<std::string> environment = platform::foundation::environmentWith(
        {{TestTimeLimitConstants::environmentVariable, "2"}, {"TMPDIR", temporary.string()}});
    Overrun overrun;
    overrun.status = runInChildWithin(120s, [&] {
        const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0) return 126;
        std::vector<char*> variables;
        for (std::string& variable : environment) variables.push_back(variable.data());
        variables.push_back(nullptr);
        std::vector<char*> words;
        for (std::string& argument : arguments) words.push_back(argument.data());
        words.push_back(nullptr);
        ::execve(words[0], words.data(), variables.data());
        return 127;
    });
    // The watcher goes on once the program is gone, until it has removed
    // the folders.
    eventually(
        [&] {
            std::ifstream file(outputPath);
            overrun.printed.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            return overrun.printed.find("the temporary folders they left are removed") != std::string::npos;
        },
        60s, 50ms);
    return overrun;
}

// A test program past its limit names its case and prints where each of its
// threads and each program it started waits: another user's among them.
// Then it and they are killed, and the temporary folders they made are
// gone, a slow home mounted in one of them too.
TEST(TestTimeLimitTest, AnOverrunPrintsTheStacksOfTheProgramAndOfWhatItStartedAndLeavesNoFolders) {
    TemporaryDirectory folder;
    const std::filesystem::path temporary = folder / "tmp";
    std::filesystem::create_directory(temporary);
    const auto [status, printed] = overrunOf({OVERRUNNING_TEST_PROGRAM}, temporary);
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

// A test that is no GoogleTest program (a script) runs under the runner:
// past its limit it is named, the stacks of the script and of the program
// it waits for are printed, and they are killed.
TEST(TestTimeLimitTest, ACommandPastItsLimitIsNamedShownAndEndedByTheRunner) {
    TemporaryDirectory folder;
    const auto [status, printed] = overrunOf(
        {TEST_TIME_LIMIT_RUNNER, "scripts.HangsOnPurpose", "/bin/sh", "-c", "sleep 1000; echo done"}, folder.path());
    EXPECT_EQ(status, -1) << "ended by a signal\n" << printed;
    EXPECT_THAT(printed,
                HasSubstr("[ OVERRUN  ] scripts.HangsOnPurpose still runs after 2 s (VELMORA_TEST_TIME_LIMIT)"));
    EXPECT_THAT(printed, HasSubstr("/bin/sh -c sleep 1000; echo done"));
    EXPECT_THAT(printed, HasSubstr("): sleep 1000"));
    EXPECT_THAT(printed, ::testing::Not(HasSubstr("\ndone")));
}

} // namespace
} // namespace platform::testing
