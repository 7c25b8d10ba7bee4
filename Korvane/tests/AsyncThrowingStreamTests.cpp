/*
 * Checks when a throwing stream ends and who is told. A continuation sends values or an end, a
 * stream reads them with next(), and the termination handler runs once, whether the producer
 * finishes or the last consumer goes away. A handoff holds a stream for consumers that arrive
 * later.
 */
#include "Korvane/Shared/AsyncThrowingStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

using korvane::AsyncThrowingStream;

namespace {

TEST(AsyncThrowingStreamTest, TerminationHandlerRunsOnceWhenTheProducerEnds) {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    int terminations = 0;
    continuation.setOnTermination([&] { ++terminations; });
    continuation.yield(1);
    continuation.finish(std::make_exception_ptr(std::runtime_error("gone")));
    // The first finish decides the outcome: this second one, without an error, neither clears the
    // error nor runs the handler again.
    continuation.finish();
    EXPECT_EQ(terminations, 1);

    // What was sent before the end is still read, then the error.
    EXPECT_EQ(stream.next(), 1);
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(terminations, 1);
}

TEST(AsyncThrowingStreamTest, DroppingTheLastConsumerEndTerminates) {
    std::atomic<int> terminations = 0;
    auto made = AsyncThrowingStream<int>::makeStream();
    const auto continuation = made.second;
    continuation.setOnTermination([&] { ++terminations; });
    {
        // The pair made outlives this block, so the stream moved out of it must no longer count as
        // a consumer; otherwise the handler would not have run by the end of the block.
        std::optional<AsyncThrowingStream<int>> first(std::move(made.first));
        const AsyncThrowingStream<int> copy = *first;
        first.reset();
        // A copy still reads.
        EXPECT_EQ(terminations, 0);
        continuation.yield(7);
        EXPECT_EQ(copy.next(), 7);
    }
    EXPECT_EQ(terminations, 1);
    // Nothing more is taken, and ending it changes nothing.
    continuation.yield(8);
    continuation.finish();
    EXPECT_EQ(terminations, 1);
}

TEST(AsyncThrowingStreamTest, AHandoffKeepsTheStreamOnlyUntilItsConsumersHaveLeft) {
    auto made = AsyncThrowingStream<int>::makeStream();
    const auto continuation = made.second;
    int terminations = 0;
    continuation.setOnTermination([&] { ++terminations; });
    const AsyncThrowingStream<int>::Handoff handoff(std::move(made.first));
    continuation.yield(1);
    EXPECT_EQ(terminations, 0); // held until someone takes it
    {
        const auto first = handoff.take();
        const auto second = handoff.take();
        EXPECT_TRUE(first == second);
        EXPECT_EQ(second.next(), 1);
        continuation.yield(2);
    }
    // The consumers have left: the stream has ended, unread values with it.
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(handoff.take().next(), std::nullopt);
}

TEST(AsyncThrowingStreamTest, AHandlerSetAfterTerminationRunsAtOnce) {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    continuation.finish();
    int terminations = 0;
    continuation.setOnTermination([&] { ++terminations; });
    EXPECT_EQ(terminations, 1);
}

TEST(AsyncThrowingStreamTest, TheHandlerMayUseTheStream) {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    bool ran = false;
    // The handler calls back into the stream that is ending. An implementation that held a
    // non-recursive lock while calling it would deadlock here, and the yielded 1 is dropped
    // because the stream has already ended.
    continuation.setOnTermination([&, c = continuation] {
        c.yield(1);
        c.finish();
        ran = true;
    });
    std::jthread ender([c = continuation] { c.finish(); });
    // Joining first makes the plain bool ran readable here without a race.
    ender.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(stream.next(), std::nullopt);
}

} // namespace
