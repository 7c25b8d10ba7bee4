/*
 * Checks that a task group hands out child results in the order they finish, brings a child's
 * exception to the caller of next(), and passes a stop from the parent token or from its own end
 * on to its children. Children that must stay unfinished wait on a condition variable tied to
 * their stop token, so the tests need no sleeps.
 */
#include "Korvane/Shared/ThrowingTaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using korvane::ThrowingTaskGroup;

namespace {

// Waits until the token is triggered; answers whether it was.
bool waitForStop(std::stop_token token) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Nothing notifies this variable and the predicate is constantly false, so only a stop request
    // ends the wait. The wait then returns the predicate's false, which the negation turns into
    // true.
    return !never.wait(lock, token, [] { return false; });
}

} // namespace

TEST(ThrowingTaskGroupTest, ResultsComeInTheOrderTheChildrenFinish) {
    ThrowingTaskGroup<int> group;
    std::mutex mutex;
    std::condition_variable_any released;
    bool firstMayFinish = false;
    group.addTask([&](std::stop_token token) {
        std::unique_lock lock(mutex);
        // Holds the first child back until the flag is set, so 2 has to arrive before 1 although
        // its child was added later.
        released.wait(lock, token, [&] { return firstMayFinish; });
        return 1;
    });
    group.addTask([](std::stop_token) { return 2; });
    // The second child may already have finished here; it still counts until next() takes its
    // result.
    EXPECT_EQ(group.pendingCount(), 2u);
    EXPECT_EQ(group.next(), 2);
    {
        std::lock_guard lock(mutex);
        firstMayFinish = true;
    }
    released.notify_all();
    EXPECT_EQ(group.next(), 1);
    EXPECT_EQ(group.next(), std::nullopt);
}

TEST(ThrowingTaskGroupTest, AChildsErrorReachesTheOwnerAndLeavingTheScopeCancelsTheOthers) {
    // Declared outside the try block because the child writes to it while the group is being
    // destroyed.
    std::atomic<bool> otherCancelled = false;
    try {
        ThrowingTaskGroup<int> group;
        group.addTask([&](std::stop_token token) {
            otherCancelled = waitForStop(token);
            return 0;
        });
        group.addTask([](std::stop_token) -> int { throw std::runtime_error("child failed"); });
        group.next();
        ADD_FAILURE() << "the error did not reach the owner";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "child failed");
    }
    // The group waited for the other child before the error left its scope.
    EXPECT_TRUE(otherCancelled);
}

TEST(ThrowingTaskGroupTest, CancellingTheParentCancelsEveryChild) {
    std::stop_source parent;
    ThrowingTaskGroup<bool> group(parent.get_token());
    group.addTask(waitForStop);
    group.addTask(waitForStop);
    parent.request_stop();
    EXPECT_EQ(group.next(), true);
    EXPECT_EQ(group.next(), true);

    // Children added after the parent stopped see it at once.
    group.addTask([](std::stop_token token) { return token.stop_requested(); });
    EXPECT_EQ(group.next(), true);
}
