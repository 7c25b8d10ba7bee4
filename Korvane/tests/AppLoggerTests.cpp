/*
 * Checks where log messages go: the system journal, standard error and, when that cannot be
 * written, standard output. The minimum level, console switch and default subsystem are shared by
 * all loggers, so every test runs in a fixture that resets them. Console tests redirect standard
 * error, log, then match the captured text; journal tests run their logging inside captureJournal
 * and are skipped if it cannot be set up.
 */
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/LogConsole.h"
#include "StandardStreamCapture.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using korvane::AppLogger;
using Level = AppLogger::Level;
using korvane::testing::StandardStreamCapture;
using platform::log::testing::captureJournal;

namespace {

// A final newline adds no extra entry, so empty output gives an empty list. An unterminated last
// line is still returned, so this cannot show whether the newline was written.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// Turns a level held in a variable into a call to the matching method, so that tests can loop over
// levels.
void logAt(const AppLogger& logger, Level level, std::string_view message) {
    switch (level) {
    case Level::debug:
        logger.debug(message);
        break;
    case Level::info:
        logger.info(message);
        break;
    case Level::notice:
        logger.notice(message);
        break;
    case Level::warning:
        logger.warning(message);
        break;
    case Level::error:
        logger.error(message);
        break;
    case Level::fault:
        logger.fault(message);
        break;
    }
}

class AppLoggerTest : public ::testing::Test {
protected:
    // Resetting on both sides shields a test from settings left by earlier code, and clears its
    // own even when an assertion ends it early.
    void SetUp() override { resetConfiguration(); }
    void TearDown() override { resetConfiguration(); }
    static void resetConfiguration() {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::setDefaultSubsystem("com.brellwick");
    }
};

} // namespace

TEST_F(AppLoggerTest, LevelsOrderByRawValueAndOnlyZeroToFiveExist) {
    for (int raw = 0; raw <= 5; ++raw) {
        auto level = AppLogger::levelFromRawValue(raw);
        ASSERT_TRUE(level);
        EXPECT_EQ(korvane::rawValue(*level), raw);
    }
    for (int raw : {-1, 6, 100}) EXPECT_FALSE(AppLogger::levelFromRawValue(raw)) << raw;
    EXPECT_LT(Level::debug, Level::info);
    EXPECT_LT(Level::notice, Level::warning);
    EXPECT_GT(Level::fault, Level::error);
    // A default Configuration equals the first two settings that the fixture restores.
    EXPECT_EQ(AppLogger::Configuration{}, (AppLogger::Configuration{Level::debug, true}));
}

TEST_F(AppLoggerTest, ConsoleMirrorFollowsLevelMinimumAndSwitch) {
    struct Case {
        Level minimum;
        bool mirrors;
        Level level;
        const char* text; // nullptr: no line
    };
    // A console line needs three things at once: the switch on, a level at or above the minimum,
    // and a level of at least warning. Notice therefore stays silent even with the minimum at
    // debug, and a fault is silent with the switch off.
    const Case cases[] = {
        {Level::debug, true, Level::debug, nullptr},   {Level::debug, true, Level::info, nullptr},
        {Level::debug, true, Level::notice, nullptr},  {Level::debug, true, Level::warning, "WARN"},
        {Level::debug, true, Level::error, "ERROR"},   {Level::debug, true, Level::fault, "FAULT"},
        {Level::error, true, Level::warning, nullptr}, {Level::error, true, Level::error, "ERROR"},
        {Level::debug, false, Level::fault, nullptr},  {Level::debug, false, Level::warning, nullptr},
    };
    for (const auto& c : cases) {
        AppLogger::setMinimumLevel(c.minimum);
        AppLogger::setMirrorsToConsole(c.mirrors);
        AppLogger logger("Cat");
        StandardStreamCapture capture(STDERR_FILENO);
        logAt(logger, c.level, "msg");
        const auto written = lines(capture.finish());
        SCOPED_TRACE(::testing::Message() << "minimum " << korvane::rawValue(c.minimum) << " mirrors " << c.mirrors
                                          << " level " << korvane::rawValue(c.level));
        if (c.text == nullptr) {
            EXPECT_TRUE(written.empty());
        } else {
            // Must stop the test on failure, because written[0] is read next.
            ASSERT_EQ(written.size(), 1u);
            const std::regex pattern(std::string(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[)") + c.text +
                                     R"(\] \[Korvane\.Cat\] msg$)");
            EXPECT_TRUE(std::regex_match(written[0], pattern)) << written[0];
        }
    }
}

TEST_F(AppLoggerTest, EmptyMessageStillWritesAWholeLine) {
    AppLogger logger("Empty");
    StandardStreamCapture capture(STDERR_FILENO);
    logger.error("");
    // The raw text is matched here, not split lines, so that the closing newline and the space
    // before the empty message are checked too.
    const std::string written = capture.finish();
    EXPECT_TRUE(std::regex_match(written, std::regex(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[ERROR\] \[Korvane\.Empty\] \n$)")))
        << written;
}

TEST_F(AppLoggerTest, LinesFromManyThreadsAreNeverSplit) {
    AppLogger logger("Threads");
    // Long messages make interleaving likely to show: a line broken by another thread would no
    // longer match the prefix followed by exactly 2000 x characters.
    const std::string message(2000, 'x');
    StandardStreamCapture capture(STDERR_FILENO);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) logger.warning(message);
        });
    }
    // All writers must finish before the capture does. By then 8 * 50 = 400 lines, over 800,000
    // bytes, have gone into it, so the capture has to hold that much without being drained by this
    // test.
    for (auto& thread : threads) thread.join();
    const auto written = lines(capture.finish());
    ASSERT_EQ(written.size(), 400u);
    const std::regex pattern(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[WARN\] \[Korvane\.Threads\] x{2000}$)");
    for (const auto& line : written) ASSERT_TRUE(std::regex_match(line, pattern)) << line.substr(0, 80);
}

TEST_F(AppLoggerTest, DefaultSubsystemIsReadWhenALoggerIsMade) {
    // A logger fixes its subsystem when constructed, so this one keeps the old default after the
    // change below, and an explicit subsystem ignores the default altogether.
    AppLogger before("Cat");
    AppLogger::setDefaultSubsystem("com.example.changed");
    AppLogger after("Cat");
    AppLogger explicitOne("com.korvane.tts", "Tts");
    EXPECT_EQ(before.subsystem(), "com.brellwick");
    EXPECT_EQ(after.subsystem(), "com.example.changed");
    EXPECT_EQ(explicitOne.subsystem(), "com.korvane.tts");

    auto capture = captureJournal([&] {
        before.notice("from before");
        after.notice("from after");
        explicitOne.notice("explicit");
    });
    // The skip comes after the accessor checks, so those still count on systems where the journal
    // cannot be captured.
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    ASSERT_EQ(capture->entries.size(), 3u);
    EXPECT_EQ(capture->entries[0]["LOG_SUBSYSTEM"], "com.brellwick");
    EXPECT_EQ(capture->entries[1]["LOG_SUBSYSTEM"], "com.example.changed");
    EXPECT_EQ(capture->entries[2]["LOG_SUBSYSTEM"], "com.korvane.tts");
    EXPECT_EQ(capture->entries[2]["LOG_CATEGORY"], "Tts");
}

TEST_F(AppLoggerTest, JournalReceivesEveryLevelAtOrAboveTheMinimum) {
    auto capture = captureJournal([] {
        AppLogger logger("Journal");
        for (Level level : {Level::debug, Level::info, Level::notice, Level::warning, Level::error, Level::fault}) {
            logAt(logger, level, "level " + std::to_string(korvane::rawValue(level)));
        }
        // Applies to the existing logger as well: the minimum is looked up at each call, not
        // stored at construction like the subsystem.
        AppLogger::setMinimumLevel(Level::error);
        logger.warning("filtered warning");
        logger.error("kept error");
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The second value is the syslog priority, where a lower number is more severe. Warning and
    // error both map to 3, so only the message tells them apart here. The filtered warning is
    // absent, leaving 6 + 1 = 7 entries.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"level 0", "7"}, {"level 1", "6"}, {"level 2", "5"},    {"level 3", "3"},
        {"level 4", "3"}, {"level 5", "2"}, {"kept error", "3"},
    };
    ASSERT_EQ(capture->entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(capture->entries[i]["MESSAGE"], expected[i].first);
        EXPECT_EQ(capture->entries[i]["PRIORITY"], expected[i].second);
        EXPECT_EQ(capture->entries[i]["LOG_SUBSYSTEM"], "com.brellwick");
        EXPECT_EQ(capture->entries[i]["LOG_CATEGORY"], "Journal");
    }
    // The journal takes all six levels, while the console starts at warning, so fewer lines are
    // expected here.
    const auto written = lines(capture->standardError);
    ASSERT_EQ(written.size(), 4u); // warning, error, fault, kept error
    EXPECT_NE(written[0].find("[WARN] [Korvane.Journal] level 3"), std::string::npos);
    EXPECT_NE(written[3].find("[ERROR] [Korvane.Journal] kept error"), std::string::npos);
}

TEST_F(AppLoggerTest, FailedConsoleWriteIsReportedOnStandardOutput) {
    platform::testing::TemporaryDirectory directory;
    const auto outputPath = directory / "stdout";
    // The streams are replaced in a child process, which leaves the test runner's own output
    // alone.
    const int status = platform::testing::runInChild([&] {
        int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // A descriptor opened for reading makes every write to standard error fail with "Bad file
        // descriptor".
        int readOnly = ::open("/dev/null", O_RDONLY);
        if (output < 0 || readOnly < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(readOnly, STDERR_FILENO) < 0) {
            return 2;
        }
        // AppLogger and LogConsole report the same failure in different words, so the order of
        // these two calls fixes the order of the expected lines. Despite its "Fatal" text the
        // second call returns, as the child still reaches return 0.
        AppLogger("Cat").warning("lost");
        korvane::LogConsole().write(Level::error, "Cat", "also lost");
        // Output to a file is buffered, and the text could be lost if the child exits without
        // flushing.
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(status, 0);
    std::ifstream stream(outputPath);
    const std::string output{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    EXPECT_EQ(output, "Failed to write to stderr: Bad file descriptor\n"
                      "Fatal: Failed to write to standard error. Underlying error: Bad file descriptor\n");
}

TEST_F(AppLoggerTest, LogConsoleWritesTheSameLineAndNothingForInvalidText) {
    korvane::LogConsole console;
    StandardStreamCapture capture(STDERR_FILENO);
    // LogConsole applies no warning threshold of its own: this notice is written, though AppLogger
    // would not mirror it. The bytes C3 A9 are valid UTF-8 and pass through unchanged.
    console.write(Level::notice, "Console", "caf\xC3\xA9");
    // The byte FF can never occur in UTF-8. The whole line is dropped, even for a fault, so one
    // line remains.
    console.write(Level::fault, "Console", "broken \xFF");
    const auto written = lines(capture.finish());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        written[0], std::regex(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[NOTICE\] \[Korvane\.Console\] caf\xC3\xA9$)")))
        << written[0];
}
