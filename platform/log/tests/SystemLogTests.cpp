/*
 * Logs through the real journal client inside a captured child and compares the decoded entries
 * with what was sent. The body only sends, while the expectations run in the parent, because a
 * failure recorded in the forked child would not reach this process's test results.
 */
#include "platform/log/SystemLog.h"
#include "platform/log/testing/JournalCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::log;
using platform::log::testing::captureJournal;

TEST(SystemLog, EntriesCarryMessagePriorityAndNames) {
    struct Case {
        LogType type;
        const char* priority;
    };
    // The digits are the syslog levels debug, info, notice, error and critical. Each also goes
    // into its message, so an entry out of order would show.
    const Case cases[] = {{LogType::debug, "7"},
                          {LogType::info, "6"},
                          {LogType::defaultType, "5"},
                          {LogType::error, "3"},
                          {LogType::fault, "2"}};
    auto capture = captureJournal([&] {
        SystemLog log("com.example.test", "Category");
        for (const auto& c : cases) log.log(c.type, std::string("message ") + c.priority);
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    ASSERT_EQ(capture->entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto& entry = capture->entries[i];
        EXPECT_EQ(entry["MESSAGE"], std::string("message ") + cases[i].priority);
        EXPECT_EQ(entry["PRIORITY"], cases[i].priority);
        EXPECT_EQ(entry["LOG_SUBSYSTEM"], "com.example.test");
        EXPECT_EQ(entry["LOG_CATEGORY"], "Category");
    }
    // Logging must not write to standard error as well.
    EXPECT_EQ(capture->standardError, "");
}

TEST(SystemLog, MultiLineAndEmptyMessagesArriveWholeAndNoneIsLost) {
    auto capture = captureJournal([] {
        SystemLog log("s", "c");
        log.log(LogType::info, "first line\nsecond line");
        log.log(LogType::info, "");
        // More entries than a datagram socket queues by default.
        for (int i = 0; i < 50; ++i) log.log(LogType::debug, "entry " + std::to_string(i));
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // Two single messages and 50 from the loop make 52, so the last one, "entry 49", is at index 2
    // + 49 = 51.
    ASSERT_EQ(capture->entries.size(), 52u);
    // A value with a line break cannot travel as NAME=value, so this also exercises the
    // length-prefixed form in the parser.
    EXPECT_EQ(capture->entries[0]["MESSAGE"], "first line\nsecond line");
    EXPECT_EQ(capture->entries[1]["MESSAGE"], "");
    EXPECT_EQ(capture->entries[51]["MESSAGE"], "entry 49");
}
