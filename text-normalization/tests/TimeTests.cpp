/*
 * Checks the conversion of spoken clock times to digits by comparing whole strings. The phrase
 * tables go through one shared helper to parse, which gives the written form or an empty optional
 * when it declines. formatTime is also called directly, with values outside the range of a clock.
 * The last test types letters whose lower-case form has a different byte length and mostly asks
 * for well-formed output instead of an exact text.
 */
#include "Utf8Checks.h"
#include "itn/en/Time.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en::time {
namespace {

// std::nullopt in expected means that parse must decline, which is not the same as returning the
// text unchanged.
struct TimeCase {
    std::string text;
    std::optional<std::string> expected;
};

void expectWritten(const std::vector<TimeCase>& cases) {
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

TEST(Time, WritesHourAndMinutes) {
    expectWritten({
        {"seven thirty", "07:30"},
        {"seven thirty five", "07:35"},
        {"five five", "05:05"},
        {"nine oh five", "09:05"},
        {"ten oh five", "10:05"},
        // A two-digit hour needs a period before its minutes count.
        {"ten thirty", std::nullopt},
        {"twelve fifteen", std::nullopt},
        {"twelve fifteen a m", "12:15 a.m."},
        {"ten thirty a m", "10:30 a.m."},
        {"five", std::nullopt},
        {"seventeen hundred", std::nullopt},
        {"five sixty", std::nullopt},
        {"five oh ten", std::nullopt},
        {"five thirty blue", std::nullopt},
        {"rest", std::nullopt},
    });
}

// Periods typed in capitals stay in capitals, but "in the morning" gives "a.m." even when typed in
// capitals, and the mixed "p M" gives "p.m.".
TEST(Time, WritesPeriodsAndZones) {
    expectWritten({
        {"seven thirty p m", "07:30 p.m."},
        {"seven thirty P M", "07:30 P.M."},
        {"seven thirty pm", "07:30 p.m."},
        {"seven thirty p M", "07:30 p.m."},
        {"six in the evening", "06:00 p.m."},
        {"six in the morning", "06:00 a.m."},
        {"SIX IN THE MORNING", "06:00 a.m."},
        {"five p m", "05:00 p.m."},
        {"five p m E S T", "05:00 p.m. EST"},
        {"FIVE AM EST", "05:00 A.M. EST"},
        {"nine oh five in the morning e s t", "09:05 a.m. est"},
        {"seven gmt", "07:00 gmt"},
        {"twenty five p m", std::nullopt},
    });
}

// Minutes are taken from 60 and the hour steps back: "twenty five to six" is 60 - 25 = 35 and 6 -
// 1 = 5. One steps back to twelve, not zero. Words before the time are kept when a period follows;
// without it "meet at ten to five" is refused.
TEST(Time, WritesQuartersHalvesAndMinutesTo) {
    expectWritten({
        {"quarter past two", "02:15"},
        {"half past twelve", "12:30"},
        {"quarter past twenty", "20:15"},
        {"eleven o'clock", "11:00"},
        {"eleven oclock p m", "11:00 p.m."},
        {"seven o'clock", "07:00"},
        {"quarter to one", "12:45"},
        {"quarter to five", "04:45"},
        {"ten to five", "04:50"},
        {"twenty minutes to six", "05:40"},
        {"twenty five to six", "05:35"},
        {"five minutes to one", "12:55"},
        {"meet at ten to five p m", "meet at 04:50 p.m."},
        {"Meet At ten to five P M", "Meet At 04:50 P.M."},
        {"meet at ten to five", std::nullopt},
        {"meet at sixty to five p m", std::nullopt},
        {"ten to five to six", std::nullopt},
    });
}

// Padding sets a minimum width of two and no range is checked: 123 stays whole, and "-5" already
// fills two characters. An empty period or zone adds no space.
TEST(Time, FormatsAnyValues) {
    EXPECT_EQ(formatTime(123, 5, "", ""), "123:05");
    EXPECT_EQ(formatTime(5, 30, "p.m.", "est"), "05:30 p.m. est");
    EXPECT_EQ(formatTime(-5, 0, "", "gmt"), "-5:00 gmt");
}

TEST(Time, OddTextStaysWellFormed) {
    // "İ" lower-cases one byte longer than it was typed, so the zone and
    // the period sit at other byte counts of the typed text.
    for (const std::string text : {"\u0130 five p m", "five \u0130 P M", "meet \u0130 at ten to five P M E S T",
                                   "five \u0130M", "\u0130est", "five p \u0130", "five P M \u0130ST"}) {
        const auto written = parse(text);
        // A refusal passes too; what counts is that no cut falls inside a character.
        EXPECT_TRUE(!written || testing::isWellFormedUtf8(*written)) << text;
    }
    EXPECT_EQ(parse("meet \u0130 at ten to five P M E S T"), "meet \u0130 at 04:50 P.M. EST");
    // Values past 64 bits wrap instead of failing.
    EXPECT_TRUE(parse("quarter past nine sextillion"));
    EXPECT_TRUE(parse("nine sextillion to nine sextillion"));
}

} // namespace
} // namespace textnorm::itn::en::time
