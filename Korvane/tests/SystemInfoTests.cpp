/*
 * Checks the host description against values read from the running system, the order among the
 * memory readings, and that the description reaches the journal once however many threads and
 * loggers ask for it.
 */
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/SystemInfo.h"
#include "platform/log/testing/JournalCapture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

using korvane::AppLogger;
using korvane::SystemInfo;
using platform::log::testing::captureJournal;

TEST(SystemInfo, HostLineDescribesThisMachine) {
    const std::string line = SystemInfo::summary();
    // Online processors over configured ones; the two differ when some are switched off.
    const std::string cores =
        std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + "/" + std::to_string(::sysconf(_SC_NPROCESSORS_CONF));
#if defined(__x86_64__)
    const std::string architecture = "x86_64";
    EXPECT_TRUE(SystemInfo::isIntelMac);
    EXPECT_FALSE(SystemInfo::isAppleSilicon);
#else
    const std::string architecture = "[a-z0-9_]+";
#endif
    const std::regex pattern("^Linux [^,]+, arch=" + architecture + ", chip=.+, cores=" + cores +
                             ", mem=[0-9.,]+ (bytes|KB|MB|GB|TB), rosetta=false$");
    EXPECT_TRUE(std::regex_match(line, pattern)) << line;
}

TEST(SystemInfo, MemoryReadingsComeFromTheProcess) {
    auto resident = SystemInfo::currentResidentMemoryBytes();
    auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(resident && peak);
    EXPECT_GT(*resident, 0u);
    // The peak is read after the current value, so growth between the two calls cannot break the
    // comparison.
    EXPECT_GE(*peak, *resident);
    auto footprint = SystemInfo::peakPhysicalFootprintBytes();
    ASSERT_TRUE(footprint && SystemInfo::currentPhysicalFootprintBytes());
    EXPECT_GE(*footprint, *peak);
}

TEST(SystemInfo, HostLineIsLoggedOncePerProcess) {
    auto capture = captureJournal([] {
        AppLogger asr("ASR");
        AppLogger diarizer("Diarizer");
        std::vector<std::thread> loaders;
        for (int i = 0; i < 4; ++i) {
            // `i` is captured by value because the loop changes it while the threads run.
            loaders.emplace_back([&, i] { SystemInfo::logOnce(i % 2 == 0 ? asr : diarizer); });
        }
        for (auto& loader : loaders) loader.join();
        // A later call, after all four threads have ended, must add no second entry.
        SystemInfo::logOnce(asr);
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    ASSERT_EQ(capture->entries.size(), 1u);
    auto& entry = capture->entries[0];
    EXPECT_EQ(entry["MESSAGE"].rfind("Host environment: Linux ", 0), 0u) << entry["MESSAGE"];
    // Priority 6 is the syslog level for informational messages.
    EXPECT_EQ(entry["PRIORITY"], "6");
    // Whichever thread comes first decides the category, so both are accepted.
    EXPECT_TRUE(entry["LOG_CATEGORY"] == "ASR" || entry["LOG_CATEGORY"] == "Diarizer");
    EXPECT_EQ(capture->standardError, "");
}
