/*
 * Runs formatString over tables of a format, its arguments and an expected text. The first test
 * covers placeholders that an argument can fill, with the row's locale deciding the decimal
 * separator. The second, always in English, covers those that stay in the output exactly as
 * written.
 */
#include "platform/foundation/StringFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace platform::foundation {
namespace {

TEST(StringFormat, FillsTypedPlaceholders) {
    struct Case {
        std::string format;
        std::vector<FormatArgument> arguments;
        std::string locale;
        std::string expected;
    };
    // Integers print at full 64-bit width even under a plain %d or %u, as the two limit rows show.
    // 1.25 with one decimal is an exact tie and goes to the even digit, giving 1,2 in German.
    const std::vector<Case> cases = {
        {"%@ hat %d", {"Anna", 3}, "de", "Anna hat 3"},
        {"%2$@ %1$@", {"eins", "zwei"}, "en", "zwei eins"},
        {"%2$d of %1$ld", {10, 3}, "en", "3 of 10"},
        {"%1$@ %1$@", {"again"}, "en", "again again"},
        {"%ld %lld %lu %zd %hd", {-5, 6, std::uint64_t{7}, 8, 9}, "en", "-5 6 7 8 9"},
        {"%u", {std::numeric_limits<std::uint64_t>::max()}, "en", "18446744073709551615"},
        {"%d", {std::numeric_limits<std::int64_t>::min()}, "en", "-9223372036854775808"},
        {"%f", {1.5}, "en", "1.500000"},
        {"%.1f", {1.25}, "de", "1,2"},
        {"%.2f %%", {42}, "fr", "42,00 %"},
        {"%e|%E", {1234.5, 0.5}, "en", "1.234500e+03|5.000000E-01"},
        {"%g|%G", {0.0001, 1e20}, "en", "0.0001|1E+20"},
        {"%F", {std::numeric_limits<double>::infinity()}, "en", "INF"},
        {"%05d|%-4d|%4d|%+d|% d", {42, 7, -3, 5, 6}, "en", "00042|7   |  -3|+5| 6"},
        {"%06.2f", {-1.5}, "en", "-01.50"},
        {"%@ and %@ and %@", {"text", 12, 0.25}, "en", "text and 12 and 0.25"},
        {"100%%", {}, "en", "100%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatString(c.format, c.arguments, Locale(c.locale)), c.expected) << c.format;
    }
}

TEST(StringFormat, LeavesUnfillablePlaceholdersAsWritten) {
    struct Case {
        std::string format;
        std::vector<FormatArgument> arguments;
        std::string expected;
    };
    // Positions count from 1, so %0$@ matches nothing. A placeholder whose argument has the wrong
    // kind still uses that argument up: in the last row %d stays, and %@ takes "next", not
    // "skipped".
    const std::vector<Case> cases = {
        {"%@ and %@", {"one"}, "one and %@"},
        {"%3$@", {"a", "b"}, "%3$@"},
        {"%0$@", {"a"}, "%0$@"},
        {"%d items", {"many"}, "%d items"},
        {"%.1f", {"x"}, "%.1f"},
        {"%s %n %x %p", {"a", 1, 2, 3}, "%s %n %x %p"},
        {"ends with %", {}, "ends with %"},
        {"%l", {1}, "%l"},
        {"%99999d", {1}, "%99999d"},
        {"%d %@", {"skipped", "next"}, "%d next"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatString(c.format, c.arguments, Locale("en")), c.expected) << c.format;
    }
}

} // namespace
} // namespace platform::foundation
