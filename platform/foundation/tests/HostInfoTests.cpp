/*
 * Checks the text parsers and the formatter against fixed inputs in tables, then asks the running
 * machine the same kinds of question. Since real values differ from host to host, that last part
 * only checks bounds and a prefix.
 */
#include "platform/foundation/HostInfo.h"

#include <gtest/gtest.h>

using namespace platform::foundation;

TEST(HostInfo, ProcessorNameFromCpuInfo) {
    struct Case {
        const char* cpuInfo;
        std::optional<std::string> name;
    };
    // The first processor's model name wins over later ones, and a blank one falls through to the
    // Hardware line.
    const Case cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
         "processor\t: 1\nmodel name\t: Other\n",
         "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"processor\t: 0\nBogoMIPS\t: 50.00\n\nHardware\t: BCM2835\nRevision\t: c03111\n", "BCM2835"},
        {"model name\t:   \nHardware : Board X  \n", "Board X"}, // an empty name is no name
        {"processor\t: 0\nCPU implementer\t: 0x41\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(processorName(c.cpuInfo), c.name) << c.cpuInfo;
}

TEST(HostInfo, MemoryByteCountsInBinaryUnits) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Kilobytes round to whole numbers, so 1536 / 1024 = 1.5 gives "2 KB", while larger units keep
    // up to two decimals: 25200000000 / 1073741824 = 23.469 gives "23.47 GB".
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {1000, "1,000 bytes"},
        {1536, "2 KB"},
        {1572864, "1.5 MB"},
        {17179869184ull, "16 GB"},
        {25200000000ull, "23.47 GB"},
        {1099511627776ull, "1 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatMemoryByteCount(c.bytes), c.text) << c.bytes;
}

TEST(HostInfo, InstalledMemoryIsTheKernelsTotal) {
    struct Case {
        std::string_view memInfo;
        std::optional<std::uint64_t> bytes;
    };
    // Line order and a missing final newline don't matter, but a unit other than kB or a number
    // past 64 bits gives no value instead of a wrong one.
    const Case cases[] = {
        {"MemTotal:       16314468 kB\nMemFree:          923456 kB\n", std::uint64_t{16314468} * 1024},
        {"MemFree:          923456 kB\nMemTotal: 8 kB", std::uint64_t{8192}},
        {"MemTotal:       16314468 MB\n", std::nullopt},
        {"MemTotal:       many kB\n", std::nullopt},
        {"MemTotal:       99999999999999999999 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(physicalMemoryBytes(c.memInfo), c.bytes) << c.memInfo;
}

TEST(HostInfo, ThisMachine) {
    auto version = operatingSystemVersion();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->rfind("Linux ", 0), 0u) << *version;
    EXPECT_GE(activeProcessorCount(), 1);
    EXPECT_GE(processorCount(), activeProcessorCount());
    auto memory = physicalMemoryBytes();
    ASSERT_TRUE(memory);
    EXPECT_GT(*memory, 64ull << 20);
}
