/*
 * Checks the text written for byte counts, first with the default wording and then for given
 * locales. Both table tests compare whole strings, so digits, separators, spaces and unit symbols
 * all count.
 */
#include "platform/foundation/ByteCountFormatter.h"

#include "platform/foundation/Locale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace platform::foundation {
namespace {

TEST(ByteCountFormatterTest, WritesDecimalUnitsWithTheirPrecision) {
    // Units step by 1000 and precision grows with the unit: kilobytes are whole, so 1499 gives "1
    // KB", while megabytes keep one decimal and gigabytes two, without trailing zeros. Rounding
    // can move a size up a unit: 999'600 is 999.6 KB, which rounds to 1000 KB and is written "1
    // MB".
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
    // The smallest 64-bit value has no positive counterpart, so negating it in that type would
    // overflow; only the sign is checked here.
    EXPECT_EQ(formatFileByteCount(std::numeric_limits<std::int64_t>::min()).front(), '-');
}

// A size in another language is written with its digits, separators, unit
// symbols and plural of "byte" (and the spaces its data keeps from
// breaking); English as it always was.
TEST(ByteCountFormatterTest, WritesASizeInTheLocalesWords) {
    // Escapes mark the no-break spaces, which look like plain ones in an editor. In the last
    // German case the dot groups thousands: "2.000 PB" is two thousand.
    const struct {
        const char* locale;
        std::int64_t bytes;
        const char* expected;
    } cases[] = {
        {"en", 0, "Zero KB"},
        {"en-GB", 2'500'000, "2.5 MB"},
        {"de", 0, "0 kB"},
        {"de", 1, "1\u00A0Byte"},
        {"de", 2'500'000, "2,5 MB"},
        {"de", 1'234'567'890'000, "1,23 TB"},
        {"fr", 532, "532\u00A0octets"},
        {"fr", 50'000, "50\u202Fko"},
        {"ru", 1, "1 байт"},
        {"ru", 532, "532 байта"},
        {"ru", 999'600, "1 МБ"},
        {"pl", -2'500'000, "-2,5 MB"},
        // Beyond the largest unit the locale data knows.
        {"de", 2'000'000'000'000'000'000, "2.000 PB"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(formatFileByteCount(testCase.bytes, Locale(testCase.locale)), testCase.expected)
            << testCase.locale << " " << testCase.bytes;
    }
    // For these languages only the absence of the English zero wording is checked, not the exact
    // text.
    for (const char* code : {"bg", "cs", "da", "el", "es", "et", "fi", "hr", "hu", "it", "lt",
                             "lv", "mt", "nl", "pt", "ro", "sk", "sl", "sv", "tr", "uk"}) {
        EXPECT_NE(formatFileByteCount(0, Locale(code)), "Zero KB") << code;
    }
}

} // namespace
} // namespace platform::foundation
