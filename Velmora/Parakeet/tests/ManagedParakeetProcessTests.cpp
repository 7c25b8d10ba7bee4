// The Parakeet worker's process handle, on small shell scripts that behave
// as a worker might: its error tail, its command channel, whom its signals
// reach, and what a failed launch leaves behind.
#include "Velmora/Parakeet/ManagedParakeetProcess.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    return platform::testing::eventually(condition, limit);
}

std::shared_ptr<ManagedParakeetProcess> shell(const std::string& script,
                                              std::map<std::string, std::string> environment = {}) {
    return ManagedParakeetProcess::launch("/bin/sh", {"-c", script}, environment);
}

// Running and not a zombie (an orphan may wait a while to be reaped).
bool isRunning(pid_t pid) {
    try {
        const std::string stat = platform::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    } catch (...) {
        return false;
    }
}

std::size_t entriesIn(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

TEST(BoundedStderrBuffer, TailIsTrimmedBoundedTextOrAbsent) {
    BoundedStderrBuffer empty;
    EXPECT_EQ(empty.tail(), std::nullopt);

    BoundedStderrBuffer blank;
    blank.append("  \n\t \n");
    EXPECT_EQ(blank.tail(), "");

    // "ä" is two bytes; keeping only its second byte leaves invalid UTF-8.
    BoundedStderrBuffer split;
    split.append("ä" + std::string(32767, 'b'));
    EXPECT_EQ(split.tail(), std::nullopt);
    BoundedStderrBuffer whole;
    whole.append("ä" + std::string(32766, 'b'));
    EXPECT_TRUE(whole.tail().has_value());
}

TEST(ManagedParakeetProcess, KeepsTheLast32768BytesAWorkerWroteTrimmed) {
    auto worker = shell("head -c 39999 /dev/zero | tr '\\0' a >&2; printf 'z\\n' >&2");
    EXPECT_EQ(worker->waitForExit(30), 0);
    const auto tail = worker->stderrTailAfterExit();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), 32767u); // 32768 kept, the line feed trimmed
    EXPECT_EQ(tail->back(), 'z');
    EXPECT_EQ(tail->front(), 'a');

    auto silent = shell("exit 3");
    EXPECT_EQ(silent->waitForExit(30), 3);
    EXPECT_EQ(silent->stderrTailAfterExit(), std::nullopt);
}

TEST(ManagedParakeetProcess, SendsLinesAndFailsWithoutSignalOnceTheWorkerEnded) {
    auto worker = shell("read a; read b; echo \"$a|$b|$TMPDIR|$HOME\" >&2; exit 2", {{"TMPDIR", "/scratch/"}});
    worker->send("eins");
    worker->send("shutdown.v1");
    EXPECT_EQ(worker->waitForExit(30), 2);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    EXPECT_EQ(worker->stderrTailAfterExit(), "eins|shutdown.v1|/scratch/|" + home);
    // The pipe is gone: an error, and this process lives on.
    EXPECT_THROW(worker->send("zwei"), platform::foundation::PosixError);
    try {
        worker->send(std::string("\xff\xfe"));
        FAIL() << "a command that is not UTF-8 was sent";
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.localizedDescription(),
                  "Der Parakeet-Worker lieferte keine gültige Antwort: Worker-Kommando konnte nicht codiert werden.");
    }
    // After the exit nothing is signalled; the status stays the worker's own.
    worker->signal(SIGKILL);
    EXPECT_EQ(worker->exitStatus(), 2);
}

// The worker makes itself a group leader (setsid keeps its process id) and
// leaves a helper in its group; the helper's id goes to standard error.
std::shared_ptr<ManagedParakeetProcess> leaderWithHelper(pid_t& helper) {
    auto worker =
        ManagedParakeetProcess::launch("/usr/bin/setsid", {"/bin/sh", "-c", "sleep 30 & echo $! >&2; wait"}, {});
    std::optional<std::string> tail;
    EXPECT_TRUE(waitUntil([&] { return (tail = worker->stderrBuffer().tail()) && !tail->empty(); }));
    helper = static_cast<pid_t>(std::stol(tail.value_or("0")));
    EXPECT_TRUE(waitUntil([&] { return ::getpgid(worker->processID()) == worker->processID(); }));
    return worker;
}

TEST(ManagedParakeetProcess, SignalsReachTheGroupOnlyOnceItWasVerified) {
    pid_t helper = 0;
    auto unverified = leaderWithHelper(helper);
    ASSERT_GT(helper, 0);
    unverified->signal(SIGTERM);
    EXPECT_EQ(unverified->waitForExit(30), SIGTERM);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(isRunning(helper)) << "a helper in the worker's group was signalled before the hello";
    ::kill(helper, SIGKILL);

    auto verified = leaderWithHelper(helper);
    ASSERT_GT(helper, 0);
    verified->markProcessGroupVerified();
    EXPECT_TRUE(verified->processGroupWasVerified());
    verified->signal(SIGTERM);
    EXPECT_EQ(verified->waitForExit(30), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !isRunning(helper); }));
}

TEST(ManagedParakeetProcess, AMissingProgramIsAnExitWithoutLeftovers) {
    // Warm up whatever the first launch sets up once, and let the threads of
    // that child end.
    shell("exit 0")->waitForExit();
    waitUntil([] { return entriesIn("/proc/self/task") == 1; }, 2s);
    const auto descriptors = entriesIn("/proc/self/fd");
    const auto threads = entriesIn("/proc/self/task");
    try {
        ManagedParakeetProcess::launch("/nonexistent/VelmoraParakeetWorker", {}, {});
        FAIL() << "a missing program was started";
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), ParakeetTranscriptionError::Case::workerExited);
        EXPECT_EQ(error.status(), -1);
        EXPECT_EQ(error.detail(), std::string(std::strerror(ENOENT)));
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
    EXPECT_LE(entriesIn("/proc/self/task"), threads);
}

TEST(ManagedParakeetProcess, ASecondWorkerHoldsNoneOfTheFirstWorkersPipes) {
    auto first = shell("cat >/dev/null; echo eof >&2; sleep 30");
    // Its own standard input and standard error are its only pipes.
    // (The listing goes to a file: a pipeline would add pipes of its own.)
    platform::testing::TemporaryDirectory folder;
    auto second = shell("for f in /proc/$$/fd/*; do readlink $f; done > \"$LISTING\"; grep -c pipe \"$LISTING\" >&2; "
                        "sleep 30",
                        {{"LISTING", (folder / "listing").string()}});
    ASSERT_TRUE(waitUntil([&] { return second->stderrBuffer().tail().value_or("").size() > 0; }));
    EXPECT_EQ(second->stderrBuffer().tail(), "2");
    first->signal(SIGKILL);
    second->signal(SIGKILL);
    first->waitForExit();
    second->waitForExit();
}

} // namespace
} // namespace velmora
