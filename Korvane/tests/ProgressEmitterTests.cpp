/*
 * Drives an emitter and reads back what its streams deliver, so the tests fix the values a
 * consumer sees and not the emitter's state. ensureSession opens a stream or returns the open one,
 * report pushes into it, and finishSession or failSession ends it. The tests on one thread end the
 * session before they drain it, because draining waits for the end.
 */
#include "Korvane/Shared/ProgressEmitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

using korvane::ProgressEmitter;
using korvane::ProgressStream;

namespace {

// Reads the stream to its end; an error end is recorded as its message.
std::vector<double> drain(const ProgressStream& stream, std::string* failure = nullptr) {
    // Declared outside the try, so the values read before an error are still returned.
    std::vector<double> values;
    try {
        while (auto value = stream.next()) values.push_back(*value);
    } catch (const std::exception& error) {
        if (failure) *failure = error.what();
    }
    return values;
}

} // namespace

TEST(ProgressEmitter, SessionsOpenAtZeroClampAndCloseAtOne) {
    ProgressEmitter emitter;
    ProgressStream first = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), first); // same stream, no second 0.0
    emitter.report(0.25);
    emitter.report(1.5);
    emitter.report(-0.1);
    emitter.finishSession();
    // Opening gives 0.0, 0.25 passes unchanged, 1.5 is clamped to 1.0, -0.1 to 0.0, and finishing
    // adds the last 1.0.
    EXPECT_EQ(drain(first), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));

    ProgressStream second = emitter.ensureSession();
    EXPECT_FALSE(second == first);
    emitter.finishSession();
    EXPECT_EQ(drain(second), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(first.next(), std::nullopt); // the old consumer never sees the new session
}

TEST(ProgressEmitter, ReportsOutsideASessionAreDroppedAndNaNPassesThrough) {
    ProgressEmitter emitter;
    emitter.report(0.5);
    emitter.finishSession(); // nothing open: pushes nothing
    ProgressStream stream = emitter.ensureSession();
    emitter.report(std::numeric_limits<double>::quiet_NaN());
    emitter.report(0.0);
    emitter.finishSession();
    emitter.report(0.7);
    const auto values = drain(stream);
    // An assertion, since the indexing below needs four values: the opening 0.0, NaN, 0.0 and the
    // closing 1.0. Neither 0.5 nor 0.7 is among them.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_EQ(values[2], 0.0);
    EXPECT_EQ(values[3], 1.0);
}

TEST(ProgressEmitter, FailureEndsTheConsumersIterationWithTheError) {
    ProgressEmitter emitter;
    emitter.failSession(std::make_exception_ptr(std::runtime_error("unused"))); // idle: nothing visible
    ProgressStream stream = emitter.ensureSession();
    emitter.report(0.5);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decoder failed")));
    std::string failure;
    EXPECT_EQ(drain(stream, &failure), (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(failure, "decoder failed");
    EXPECT_EQ(stream.next(), std::nullopt); // the error is thrown once

    ProgressStream next = emitter.ensureSession();
    emitter.finishSession();
    EXPECT_EQ(drain(next), (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitter, ConsumerOnAnotherThreadSeesEveryValueInOrder) {
    ProgressEmitter emitter;
    ProgressStream stream = emitter.ensureSession();
    std::vector<double> received;
    std::thread consumer([&] { received = drain(stream); });
    std::vector<double> expected = {0.0};
    for (int i = 1; i < 1000; ++i) {
        emitter.report(i / 1000.0);
        expected.push_back(i / 1000.0);
    }
    emitter.finishSession();
    expected.push_back(1.0);
    // Joining first makes it safe to read received, which the consumer writes without a lock.
    consumer.join();
    EXPECT_EQ(received, expected);
}

TEST(ProgressEmitter, WaitingConsumerStopsWhenCancelled) {
    ProgressEmitter emitter;
    ProgressStream stream = emitter.ensureSession();
    // Takes the opening 0.0, so the next call finds the stream empty.
    ASSERT_EQ(stream.next(), 0.0);
    // A start value that differs from nullopt shows that the thread really stored its result.
    std::optional<double> result = 42.0;
    std::jthread consumer([&](std::stop_token token) { result = stream.next(token); });
    consumer.request_stop();
    consumer.join();
    EXPECT_EQ(result, std::nullopt);
}
