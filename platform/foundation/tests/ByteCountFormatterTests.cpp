#include "platform/foundation/ByteCountFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace platform::foundation {
namespace {

TEST(ByteCountFormatterTest, WritesDecimalUnitsWithTheirPrecision) {
    const struct {
        std::int64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {532, "532 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {50, "50 bytes"},
        {200, "200 bytes"},
        {1499, "1 KB"},
        {999'600, "1 MB"},
        {2'500'000, "2.5 MB"},
        {2'000'000, "2 MB"},
        {1'234'567'890, "1.23 GB"},
        {640'000'000'000, "640 GB"},
        {1'234'000'000'000'000, "1.23 PB"},
        {-2'500'000, "-2.5 MB"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(formatFileByteCount(testCase.bytes), testCase.expected) << testCase.bytes;
    }
    EXPECT_EQ(formatFileByteCount(std::numeric_limits<std::int64_t>::min()).front(), '-');
}

} // namespace
} // namespace platform::foundation
