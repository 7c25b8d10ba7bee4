/*
 * Pins the numbers and decisions that steer a model download: the disk space to demand, the wait
 * before another attempt, and which HTTP statuses and transport codes deserve one. The inputs sit
 * at the edges of each rule.
 */
#include "worker-protocol/ParakeetModelDownloadPolicy.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::ipc {
namespace {

using Policy = ParakeetModelDownloadPolicy;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

TEST(ParakeetModelDownloadPolicy, RequiredFreeBytesNeverOverflows) {
    struct Case {
        std::int64_t modelBytes;
        std::int64_t required;
    };
    // The result is the model size plus 750,000,000, but at least 1,500,000,000 and at most
    // int64Max. So 750,000,001 gives 1,500,000,001, and int64Max - 749,999,999 would exceed the
    // range by one and is capped.
    const Case cases[] = {
        {0, 1'500'000'000},
        {750'000'000, 1'500'000'000},
        {750'000'001, 1'500'000'001},
        {-5, 1'500'000'000},
        {int64Min, 1'500'000'000},
        {int64Max - 750'000'000, int64Max},
        {int64Max - 749'999'999, int64Max},
        {int64Max, int64Max},
    };
    for (const auto& c : cases) EXPECT_EQ(Policy::requiredFreeBytes(c.modelBytes), c.required) << c.modelBytes;
}

// Attempts count from 1. The third is the last, so it has no delay, and neither have numbers
// outside the range.
TEST(ParakeetModelDownloadPolicy, RetriesTwiceWithGrowingDelays) {
    EXPECT_EQ(Policy::retryDelay(1), 2.0);
    EXPECT_EQ(Policy::retryDelay(2), 5.0);
    for (int attempt : {3, 0, -1, 4}) EXPECT_EQ(Policy::retryDelay(attempt), std::nullopt) << attempt;
    EXPECT_EQ(Policy::maximumAttempts, 3);
    EXPECT_EQ(Policy::chunkByteCount, 8'388'608);
    EXPECT_EQ(Policy::requestTimeout, 120.0);
    EXPECT_EQ(Policy::resourceTimeout, 21'600.0);
}

TEST(ParakeetModelDownloadPolicy, RetriesOnlyTransientHTTPStatuses) {
    for (int status : {408, 425, 429, 500, 503, 599}) EXPECT_TRUE(Policy::shouldRetryHTTPStatus(status)) << status;
    // 499 and 600 enclose the 5xx range; 407 and 430 are neighbours of accepted codes.
    for (int status : {200, 206, 404, 416, 499, 600, 407, 430}) {
        EXPECT_FALSE(Policy::shouldRetryHTTPStatus(status)) << status;
    }
}

TEST(ParakeetModelDownloadPolicy, RetriesOnlyTransientTransportFailures) {
    for (int code : {-1001, -1003, -1004, -1005, -1006, -1008, -1009, -1018, -1019, -1020}) {
        EXPECT_TRUE(Policy::shouldRetryURLCode(code)) << code;
    }
    // Cancellation, a bad URL, an unsupported scheme, a server certificate problem, ...
    for (int code : {-999, -1000, -1002, -1007, -1011, -1017, -1021, -1202, 0}) {
        EXPECT_FALSE(Policy::shouldRetryURLCode(code)) << code;
    }
}

} // namespace
} // namespace velmora::ipc
