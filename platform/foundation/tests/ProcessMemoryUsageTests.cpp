#include "platform/foundation/ProcessMemoryUsage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace platform::foundation;

TEST(ProcessMemoryUsage, ParsesResidentAndPeakFromStatusText) {
    struct Case {
        const char* status;
        std::optional<ProcessMemoryUsage> usage;
    };
    const Case cases[] = {
        {"Name:\tx\nVmPeak:\t  9000 kB\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\n",
         ProcessMemoryUsage{1048576, 2097152}},
        {"VmRSS:\t1 kB\nVmHWM:\t1 kB", ProcessMemoryUsage{1024, 1024}}, // no final line break
        {"VmRSS:\t1024 kB\n", std::nullopt},                            // no peak
        {"VmRSS:\tlots kB\nVmHWM:\t1 kB\n", std::nullopt},
        {"VmRSSX:\t1 kB\nVmHWM:\t1 kB\n", std::nullopt},
        {"VmRSS:\t99999999999999999999 kB\nVmHWM:\t1 kB\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseProcessMemoryUsage(c.status), c.usage) << c.status;
}

TEST(ProcessMemoryUsage, PeakFollowsTouchedMemory) {
    auto before = queryProcessMemoryUsage();
    ASSERT_TRUE(before);
    EXPECT_GE(before->peakResidentBytes, before->residentBytes);
    constexpr std::size_t size = 96u << 20;
    auto block = std::make_unique<char[]>(size);
    std::memset(block.get(), 1, size);
    auto after = queryProcessMemoryUsage();
    ASSERT_TRUE(after);
    EXPECT_GE(after->residentBytes, before->residentBytes + size / 2);
    EXPECT_GE(after->peakResidentBytes, after->residentBytes);
    EXPECT_EQ(block[size - 1], 1);
}
