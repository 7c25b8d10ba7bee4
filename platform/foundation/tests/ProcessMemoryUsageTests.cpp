/*
 * Tests memory figures on two levels: parsers fed with fixed status and smaps text, whose results
 * can be worked out exactly, and queries on the running process, where only bounds can be checked.
 * The kernel's text counts in kB, while the results are in bytes.
 */
#include "platform/foundation/ProcessMemoryUsage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace platform::foundation;

TEST(ProcessMemoryUsage, ParsesResidentAndPeakFromStatusText) {
    struct Case {
        const char* status;
        std::optional<ProcessMemoryUsage> usage;
    };
    // The fields are found by name, not by position: 1024 kB resident gives 1048576 bytes although
    // the peak stands first. Both are needed, so a missing field, a value that is no number, a
    // longer name such as VmRSSX or a number beyond 64 bits leaves no result at all.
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

TEST(ProcessMemoryUsage, SumsTheResidentSizeOfTheChosenMappings) {
    // Header lines, field lines (some starting with hex digits), a path
    // with a space, an anonymous mapping, a kernel name and a last line
    // without its line break.
    const char* smaps = "55be21fee000-55be4995f000 rw-p 00000000 00:00 0                          [heap]\n"
                        "Size:             644732 kB\n"
                        "Rss:              600000 kB\n"
                        "7ff541e00000-7ff564cef000 r--p 00000000 fe:00 5325964                    /w/a b/weight.bin\n"
                        "Rss:                5244 kB\n"
                        "AnonHugePages:         0 kB\n"
                        "VmFlags: rd mr mw me ac sd\n"
                        "7ff5c6400000-7ff5c6c0a000 r-xp 00000000 fe:00 14886460 /usr/lib/libx.so.1\n"
                        "Rss:                8232 kB\n"
                        "7ff5c6c0a000-7ff5c6c0b000 rw-p 00000000 00:00 0 \n"
                        "Rss:                   4 kB\n"
                        "7ff5c6c0b000-7ff5c6c0c000 rw-p 00000000 00:00 0\n"
                        "Rss:                   8 kB";
    struct Case {
        const char* chosen;
        std::uint64_t kilobytes;
    };
    // An anonymous mapping has an empty path, with or without a space at the end of its header
    // line, so "" adds up two of them: 4 + 8 = 12 kB. Only Rss counts, not Size, and a path that
    // matches nothing gives zero instead of a failure.
    const Case cases[] = {
        {"[heap]", 600000}, {"/w/a b/weight.bin", 5244}, {"/usr/lib/libx.so.1", 8232}, {"", 12}, {"/nowhere", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(parseResidentBytesOfMappings(smaps, [&](std::string_view path) { return path == c.chosen; }),
                  c.kilobytes * 1024)
            << c.chosen;
    // Accepting every path adds up all five mappings, 613488 kB, including the last one, whose
    // line has no break.
    EXPECT_EQ(parseResidentBytesOfMappings(smaps, [](std::string_view) { return true; }),
              (600000 + 5244 + 8232 + 12) * 1024ull);
    // This process: its own executable is resident, a file it never mapped is not.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The exact size depends on the system, so the live query is only asked for more than nothing.
    EXPECT_GT(residentBytesOfMappings([&](std::string_view path) { return path == self; }), 0u);
    EXPECT_EQ(residentBytesOfMappings([](std::string_view path) { return path == "/nowhere"; }), 0u);
}

TEST(ProcessMemoryUsage, PeakFollowsTouchedMemory) {
    auto before = queryProcessMemoryUsage();
    ASSERT_TRUE(before);
    EXPECT_GE(before->peakResidentBytes, before->residentBytes);
    constexpr std::size_t size = 96u << 20;
    auto block = std::make_unique<char[]>(size);
    // Writing to the whole 96 MiB makes its pages resident; reserving address space alone wouldn't
    // raise the figure.
    std::memset(block.get(), 1, size);
    auto after = queryProcessMemoryUsage();
    ASSERT_TRUE(after);
    // Half the block, 48 MiB, is enough to pass, which leaves room for other pages of the process
    // that leave memory between the two looks.
    EXPECT_GE(after->residentBytes, before->residentBytes + size / 2);
    EXPECT_GE(after->peakResidentBytes, after->residentBytes);
    // Reading a byte back gives the fill a visible use after the second query, so an optimiser
    // can't simply drop it as unused.
    EXPECT_EQ(block[size - 1], 1);
}
