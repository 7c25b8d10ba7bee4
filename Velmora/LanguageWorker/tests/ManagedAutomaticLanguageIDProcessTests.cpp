// The language worker's process handle: its error tail as text, and the
// real worker program fed and ended through it.
#include "Velmora/LanguageWorker/ManagedAutomaticLanguageIDProcess.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/foundation/PosixError.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(AutomaticLanguageIDStderrBuffer, TailIsTrimmedBoundedTextOrAbsent) {
    AutomaticLanguageIDStderrBuffer empty;
    EXPECT_EQ(empty.tail(), std::nullopt);

    AutomaticLanguageIDStderrBuffer blank;
    // Input that is only white space trims to an empty string, which stays distinct from the
    // absent value of a buffer that received nothing.
    blank.append("  \n\t \n");
    EXPECT_EQ(blank.tail(), "");

    AutomaticLanguageIDStderrBuffer flood;
    // 20001 bytes go in and the front is dropped: 16382 times "a", the "z" and the line feed
    // remain.
    flood.append(std::string(19999, 'a') + "z\n");
    ASSERT_TRUE(flood.tail());
    EXPECT_EQ(flood.tail()->size(), 16383u); // 16384 kept, the line feed trimmed
    EXPECT_EQ(flood.tail()->back(), 'z');

    // "ä" is two bytes; keeping only its second byte leaves invalid UTF-8.
    AutomaticLanguageIDStderrBuffer split;
    // At 16385 bytes this is one more than the buffer keeps, so the cut falls inside the two-byte
    // letter.
    split.append("ä" + std::string(16383, 'b'));
    EXPECT_EQ(split.tail(), std::nullopt);
    AutomaticLanguageIDStderrBuffer whole;
    whole.append("Größe ungültig\n");
    EXPECT_EQ(whole.tail(), "Größe ungültig");
}

// Runs a script as the worker, so each test decides what the process reads, prints and returns.
std::unique_ptr<ManagedAutomaticLanguageIDProcess> shell(const std::string& script,
                                                         std::map<std::string, std::string> environment = {}) {
    return ManagedAutomaticLanguageIDProcess::launch("/bin/sh", {"-c", script}, environment);
}

TEST(ManagedAutomaticLanguageIDProcess, RealWorkerRejectsBadArgumentsWithItsOwnLine) {
    auto worker =
        ManagedAutomaticLanguageIDProcess::launch(langworker::testing::scriptedWorkerProgram(), {"--bogus"}, {});
    EXPECT_EQ(worker->waitForExit(30), 70);
    // The exit status and the error text are awaited separately, so the test does not depend on
    // which becomes visible first.
    EXPECT_TRUE(langworker::testing::waitUntil([&] { return worker->stderrBuffer().tail().has_value(); }));
    EXPECT_EQ(worker->stderrBuffer().tail(), "Erwartet: --session <absoluter Session-Ordner>.");
}

TEST(ManagedAutomaticLanguageIDProcess, SendsLinesAndFailsWithoutSignalOnceTheWorkerEnded) {
    // The script leaves only after two reads, so status 2 and the echoed text together show that
    // both lines arrived separately and that the environment entry reached the child.
    auto worker = shell("read a; read b; echo \"$a|$b|$VELMORA_OVERRIDE\" >&2; exit 2", {{"VELMORA_OVERRIDE", "ja"}});
    worker->send("eins");
    worker->send("zwei");
    EXPECT_EQ(worker->waitForExit(10), 2);
    EXPECT_TRUE(langworker::testing::waitUntil([&] { return worker->stderrBuffer().tail() == "eins|zwei|ja"; }));
    // With the reader gone the write has to surface as an exception. A SIGPIPE with its default
    // action would end the whole test program here.
    EXPECT_THROW(worker->send("drei"), platform::foundation::PosixError);
    // Closing twice must be harmless, and the exit status must still be readable afterwards.
    worker->closeParentPipe();
    worker->closeParentPipe();
    EXPECT_EQ(worker->exitStatus(), 2);
}

TEST(ManagedAutomaticLanguageIDProcess, TerminateKillsAWorkerThatIgnoresTerm) {
    // "ready" is printed after the trap is set. Without waiting for it, TERM could arrive first
    // and end the shell, and the status would not be SIGKILL.
    auto worker = shell("trap '' TERM; echo ready >&2; while :; do sleep 0.02; done");
    ASSERT_TRUE(langworker::testing::waitUntil([&] { return worker->stderrBuffer().tail() == "ready"; }));
    // An empty result means the wait ran out while the process was still running.
    EXPECT_FALSE(worker->waitForExit(0.05).has_value());
    const auto started = std::chrono::steady_clock::now();
    worker->terminate(0.25);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    // For a worker ended by a signal, the status is the bare signal number.
    EXPECT_EQ(worker->exitStatus(), SIGKILL);
    // Grace 0 kills at once.
    auto stubborn = shell("trap '' TERM; echo ready >&2; while :; do sleep 0.02; done");
    ASSERT_TRUE(langworker::testing::waitUntil([&] { return stubborn->stderrBuffer().tail() == "ready"; }));
    stubborn->terminate(0);
    EXPECT_EQ(stubborn->exitStatus(), SIGKILL);
}

} // namespace
} // namespace velmora
