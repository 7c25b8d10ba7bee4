/*
 * Checks how clock times are spoken and which texts are refused as times. The tests cover hours
 * with minutes, hours that need a period such as pm, and three-field times with named units. The
 * last one calls the helpers parseU32 and spellHourMinute directly.
 */
#include "tn/en/Time.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en::time {
namespace {

TEST(WrittenTime, SpeaksClockTimes) {
    // A full hour gets "o'clock" unless a period follows, and a zone alone does not remove it.
    // Minutes from one to nine are spoken with "oh", so 5:07 is "five oh seven".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5:00", "five o'clock"},
        {"5:00 pm", "five PM"},
        {"5:00 UTC", "five o'clock UTC"},
        {"17:45", "seventeen forty five"},
        {"0:15", "zero fifteen"},
        {"5:07", "five oh seven"},
        {"5:07AM", "five oh seven AM"},
        {"5:07 a.m. PST", "five oh seven AM PST"},
        {"9:15 a.m EST", "nine fifteen AM EST"},
        {"9:15 p.m.g.m.t", "nine fifteen PM GMT"},
        {"5 : 30", "five thirty"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

TEST(WrittenTime, AHourWithoutColonNeedsAPeriod) {
    EXPECT_EQ(parse("5pm"), "five PM");
    EXPECT_EQ(parse("5 pm"), "five PM");
    EXPECT_EQ(parse("5.30 pm"), "five thirty PM");
    EXPECT_EQ(parse("5.05 PM CST"), "five oh five PM CST");
    // "5" and "5.30" could be plain numbers and have no period, so they are refused. A period or
    // zone without an hour is no time either.
    for (const char* text : {"5", "5.30", "25 pm", "5.60 pm", "pm", "a.m.", "utc", "x pm"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST(WrittenTime, ThreeFieldsNameTheirUnits) {
    // The unit is singular at exactly one, and a zero hour is still spoken.
    EXPECT_EQ(parse("12:30:45"), "twelve hours thirty minutes and forty five seconds");
    EXPECT_EQ(parse("1:2:3"), "one hour two minutes and three seconds");
    EXPECT_EQ(parse("1:01:01"), "one hour one minute and one second");
    EXPECT_EQ(parse("0:30:05"), "zero hours thirty minutes and five seconds");
}

TEST(WrittenTime, RefusesValuesOffTheClock) {
    // 4294967296 is 2 to the power 32. Cut to 32 bits it would become hour 0 and pass as a valid
    // time, so the overflow has to be refused.
    for (const char* text : {"", "24:00", "5:60", "5:30:60", "5:30:00:00", ":30", "5:", "5::30", "-5:30", "5:3a",
                             "4294967296:00", "5:30 xm"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST(WrittenTime, ReadsTrimmedThirtyTwoBitFields) {
    EXPECT_EQ(parseU32(" 42 "), 42U);
    EXPECT_EQ(parseU32("4294967295"), 4294967295U);
    EXPECT_EQ(parseU32("4294967296"), std::nullopt);
    EXPECT_EQ(parseU32("+1"), std::nullopt);
    // With false as the last argument a full hour is the bare number, without "o'clock".
    EXPECT_EQ(spellHourMinute(5, 0, false), "five");
}

} // namespace
} // namespace textnorm::tn::en::time
