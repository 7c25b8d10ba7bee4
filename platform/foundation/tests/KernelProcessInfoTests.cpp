/*
 * Compares what queryKernelProcessRecord reports with facts the tests learn through other system
 * calls: the test process's own ids, a child held as a zombie, a child with an awkward name, and
 * ids that name no single process. The children are forked inside the tests, which control when
 * each one ends and is reaped.
 */
#include "platform/foundation/KernelProcessInfo.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::foundation {
namespace {

TEST(KernelProcessInfo, ReportsOwnProcessConsistently) {
    auto first = queryKernelProcessRecord(::getpid());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parentProcessID, ::getppid());
    EXPECT_EQ(first->processGroupID, ::getpgrp());
    EXPECT_FALSE(first->isZombie);
    // The microseconds are only the part below a full second, so they stay under one million.
    EXPECT_LT(first->startTimeMicroseconds, 1'000'000u);
    auto second = queryKernelProcessRecord(::getpid());
    ASSERT_TRUE(second);
    EXPECT_EQ(first->startTimeSeconds, second->startTimeSeconds);
    EXPECT_EQ(first->startTimeMicroseconds, second->startTimeMicroseconds);
    EXPECT_EQ(first->startTimeTicks, second->startTimeTicks);
    const auto ticksPerSecond = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    // Ticks and seconds count from the same origin. At 100 ticks a second, 12345 ticks must go
    // with 123 seconds; the division drops the fraction that the microseconds hold.
    EXPECT_EQ(first->startTimeTicks / ticksPerSecond, first->startTimeSeconds);
}

TEST(KernelProcessInfo, SeesAnUnreapedChildAsZombieAndAReapedOneAsGone) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // Wait until the child has ended without reaping it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    auto zombie = queryKernelProcessRecord(child);
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->isZombie);
    // WNOWAIT above left the child waitable, so this call can still reap it. Only now does its
    // process entry go away, and the same query has to come back empty.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(queryKernelProcessRecord(child));
}

// The kernel's stat line puts the name in parentheses ahead of the state, parent and group.
// Splitting at spaces or at the first closing parenthesis would take pieces of this name for those
// fields.
TEST(KernelProcessInfo, CommandNamesWithParenthesesAndSpacesDoNotShiftFields) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "a) b ) c", 0, 0, 0);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has written its byte, which it does after setting its name, so the
    // query below can't see the old name.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto record = queryKernelProcessRecord(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Checked only after the child is killed and reaped: a failing ASSERT leaves the test at once
    // and would otherwise leave the paused child behind.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->parentProcessID, ::getpid());
    EXPECT_EQ(record->processGroupID, ::getpgrp());
}

TEST(KernelProcessInfo, InvalidIdsGiveNothing) {
    EXPECT_FALSE(queryKernelProcessRecord(0));
    EXPECT_FALSE(queryKernelProcessRecord(-1));
}

} // namespace
} // namespace platform::foundation
