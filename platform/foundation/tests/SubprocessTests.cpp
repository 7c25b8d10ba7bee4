// Child processes as the application runs its workers: real programs (the
// shell) as children, their pipes, signals and exits.
#include "platform/foundation/PosixError.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/ThreadWaits.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace platform::foundation {
namespace {

using namespace std::chrono_literals;
using Reason = Subprocess::Termination::Reason;

std::unique_ptr<Subprocess> shell(const std::string& script, std::map<std::string, std::string> environment = {},
                                  bool newProcessGroup = false) {
    Subprocess::Options options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    options.environmentOverrides = std::move(environment);
    options.newProcessGroup = newProcessGroup;
    return Subprocess::launch(std::move(options));
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return platform::testing::eventually(condition, limit);
}

std::string drainedTail(const Subprocess& child) {
    EXPECT_TRUE(eventually([&] { return child.standardErrorDrained(); }));
    return child.standardErrorTail()->bytes();
}

bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(Subprocess, ReportsExitCodesSignalsAndStandardError) {
    auto exited = shell("echo 'eine Zeile' >&2; exit 3");
    EXPECT_EQ(exited->waitForExit(), (Subprocess::Termination{Reason::exited, 3}));
    EXPECT_EQ(drainedTail(*exited), "eine Zeile\n");

    auto killed = shell("kill -9 $$");
    EXPECT_EQ(killed->waitForExit(), (Subprocess::Termination{Reason::signalled, 9}));
    EXPECT_EQ(drainedTail(*killed), "");
}

// Dropped once its child has ended, the object ends its threads with it,
// also the drain of a pipe that a grandchild keeps open, and the tail holds
// what the child wrote before its end.
TEST(Subprocess, DroppedAfterItsChildEndedItLeavesNoThreadBehind) {
    const auto before = platform::testing::threadsOfThisProcess();
    auto child = shell("sleep 60 & echo 'vor dem Ende' >&2", {}, true);
    const pid_t group = child->pid();
    const auto tail = child->standardErrorTail();
    ASSERT_TRUE(child->waitForExit(std::chrono::duration<double>(20)));
    child.reset();
    EXPECT_TRUE(eventually([&] { return platform::testing::threadsStartedSince(before).empty(); }, 1s))
        << "a thread of the child runs on";
    EXPECT_EQ(tail->bytes(), "vor dem Ende\n");
    ::kill(-group, SIGKILL);
}

TEST(Subprocess, KeepsOnlyTheLastBytesOfAFloodOfStandardError) {
    Subprocess::Options options;
    options.executable = "/bin/sh";
    // 20000 bytes: 19999 'a' and a final 'z'.
    options.arguments = {"-c", "head -c 19999 /dev/zero | tr '\\0' a >&2; printf z >&2"};
    options.standardErrorTail = std::make_shared<BoundedByteTail>(16384);
    auto child = Subprocess::launch(options);
    child->waitForExit();
    const auto tail = drainedTail(*child);
    ASSERT_EQ(tail.size(), 16384u);
    EXPECT_EQ(tail.back(), 'z');
    EXPECT_EQ(tail.find_first_not_of('a'), 16383u);
}

TEST(Subprocess, ChildInheritsOnlyStandardDescriptorsAndTheOverriddenEnvironment) {
    // A descriptor of ours without close-on-exec must still not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    ::setenv("VELMORA_SUBPROCESS_TEST", "inherited", 1);
    auto child = shell("exec >&2; ls /proc/$$/fd; printf '%s|%s' \"$VELMORA_SUBPROCESS_TEST\" \"$VELMORA_EXTRA\"",
                       {{"VELMORA_SUBPROCESS_TEST", "override"}, {"VELMORA_EXTRA", "added"}});
    child->waitForExit();
    EXPECT_EQ(drainedTail(*child), "0\n1\n2\noverride|added");
    ::close(stray);
    ::unsetenv("VELMORA_SUBPROCESS_TEST");
}

TEST(Subprocess, FeedsStandardInputAndFailsWithoutSignalAfterTheChildEnded) {
    auto child = shell("read line; echo \"got $line\" >&2");
    child->writeToStandardInput("hallo\n");
    EXPECT_EQ(child->waitForExit().status, 0);
    EXPECT_EQ(drainedTail(*child), "got hallo\n");
    try {
        child->writeToStandardInput("more\n");
        FAIL() << "write after exit succeeded";
    } catch (const PosixError& error) {
        EXPECT_TRUE(error.code() == EPIPE || error.code() == EBADF) << error.code();
    }
    child->closeStandardInput();
    child->closeStandardInput();
}

TEST(Subprocess, ClosingStandardInputEndsAReader) {
    auto child = shell("cat >/dev/null; exit 4");
    EXPECT_FALSE(child->waitForExit(50ms).has_value());
    child->closeStandardInput();
    EXPECT_EQ(child->waitForExit(10s)->status, 4);
}

TEST(Subprocess, StopTokenEndsAWaitEarly) {
    auto child = shell("sleep 30");
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(child->waitForExit(30s, stop.get_token()).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    stopper.join();
    child->terminate(0s);
}

TEST(Subprocess, TerminateEscalatesToKillAfterTheGracePeriod) {
    auto child = shell("trap '' TERM; echo ready >&2; while :; do sleep 0.05; done", {}, true);
    ASSERT_TRUE(eventually([&] { return child->standardErrorTail()->bytes() == "ready\n"; }));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child->terminate(200ms), (Subprocess::Termination{Reason::signalled, SIGKILL}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    // The whole group went with it, so nothing holds standard error open.
    EXPECT_TRUE(eventually([&] { return child->standardErrorDrained(); }));
    // On an ended child terminate only closes the input.
    EXPECT_EQ(child->terminate(0s).status, SIGKILL);
    EXPECT_FALSE(child->signal(SIGTERM));
}

TEST(Subprocess, SignalsTheGroupOnlyOfAGroupLeader) {
    // A grandchild that ignores nothing: it dies with its group.
    auto leader = shell("sleep 30 & echo $! >&2; wait", {}, true);
    ASSERT_TRUE(eventually([&] { return leader->standardErrorTail()->bytes().find('\n') != std::string::npos; }));
    const pid_t grandchild = std::stoi(leader->standardErrorTail()->bytes());
    EXPECT_TRUE(leader->signal(SIGTERM));
    EXPECT_EQ(leader->waitForExit().status, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !processExists(grandchild); }));

    // Without a group of its own the child's group is ours: only its id is signalled.
    auto member = shell("sleep 30 & echo $! >&2; wait");
    ASSERT_TRUE(eventually([&] { return member->standardErrorTail()->bytes().find('\n') != std::string::npos; }));
    const pid_t survivor = std::stoi(member->standardErrorTail()->bytes());
    EXPECT_TRUE(member->signal(SIGTERM));
    EXPECT_EQ(member->waitForExit().status, SIGTERM);
    EXPECT_TRUE(processExists(survivor));
    ::kill(survivor, SIGKILL);
}

TEST(Subprocess, StartFailureIsThrownWithTheSystemError) {
    Subprocess::Options options;
    options.executable = "/nonexistent/worker";
    try {
        Subprocess::launch(options);
        FAIL() << "launch succeeded";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

// A process that gets the ended child's id must never receive its signal.
// The kernel hands out the next id after ns_last_pid, so the test can make
// a new process take exactly that id (root only).
TEST(Subprocess, NeverSignalsAProcessThatReusedTheChildsId) {
    std::fstream lastPid("/proc/sys/kernel/ns_last_pid", std::ios::in | std::ios::out);
    if (::geteuid() != 0 || !lastPid) GTEST_SKIP() << "needs root to choose the next process id";
    lastPid.close();

    for (int attempt = 0; attempt < 20; ++attempt) {
        auto child = shell("exit 0", {}, true);
        const pid_t old = child->pid();
        child->waitForExit();
        ASSERT_TRUE(eventually([&] { return !processExists(old); })) << "the child was never reaped";

        std::ofstream("/proc/sys/kernel/ns_last_pid") << (old - 1);
        const pid_t reused = ::fork();
        if (reused == 0) {
            ::setpgid(0, 0);
            ::pause();
            ::_exit(0);
        }
        if (reused != old) {
            ::kill(reused, SIGKILL);
            ::waitpid(reused, nullptr, 0);
            continue; // another process took the id first
        }
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(child->signal(SIGKILL));
        EXPECT_EQ(child->terminate(0s).status, 0);
        int status = 0;
        EXPECT_EQ(::waitpid(reused, &status, WNOHANG), 0) << "the process with the reused id was signalled";
        ::kill(reused, SIGKILL);
        ::waitpid(reused, nullptr, 0);
        return;
    }
    GTEST_SKIP() << "could not reuse the id";
}

} // namespace
} // namespace platform::foundation
