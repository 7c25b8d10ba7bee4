/*
 * Checks the class that reads spoken digit strings: telephone numbers, dotted numbers, identity
 * numbers, and codes of letters and digits. Its tables go through `expectCases`, where
 * `std::nullopt` means that the text is left to others. The last test asks the word helpers
 * directly.
 */
#include "ClassCase.h"
#include "Utf8Checks.h"
#include "itn/en/Telephone.h"

#include <gtest/gtest.h>

#include <vector>

namespace textnorm::itn::en {
namespace {

using testing::ClassCase;

// A failure is reported at the line in this helper, so the printed text is what identifies the
// failing case.
void expectCases(const std::vector<ClassCase>& cases) {
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(telephone::parse(text), expected) << text;
    }
}

TEST(Telephone, GroupsDigitsByTheirCount) {
    // The digit count picks the grouping: seven give 3-4, ten give 3-3-4, and eleven set the first
    // digit apart. "double" and "triple" repeat the whole next word, so "double ten" yields 1010,
    // written "101-0".
    expectCases({
        {"five five five one two three four five six seven", "555-123-4567"},
        {"one five five five one two three four five six seven", "1 555-123-4567"},
        {"nine one one", "911"},
        {"five five five one two three four", "555-1234"},
        {"five double five one two three four", "555-1234"},
        {"triple seven", "777"},
        {"double ten", "101-0"},
        {"one two three four", "123-4"},
        {"one two three four five six seven eight nine oh one two", "123 4567 8 9012"},
        // Words without a value vanish between the digits.
        {"my number is five five five one two three four", "555-1234"},
        {"five five five dash one two three four", "555-1234"},
        // Two digits are too few without a country code.
        {"four two", std::nullopt},
        {"one eight hundred five five five one two one two", std::nullopt},
        {"five five five, one two three four", std::nullopt},
        {"hello world", std::nullopt},
    });
}

TEST(Telephone, CountryCodeAfterPlus) {
    // When the digits are spoken singly, the first two form the code: "plus one five" gives +15.
    // Something must follow the code, so "plus four four" is refused.
    expectCases({
        {"plus one five five five one two three four five six seven", "+15 551-234567"},
        {"plus four four four", "+44 4"},
        {"plus four four", std::nullopt},
        {"plus forty four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
        {"plus one twenty", "+1 20"},
        {"Plus Thirty Three one two three", "+33 123"},
    });
}

TEST(Telephone, DottedNumbers) {
    // Only "dot" joins the parts, not "point", and a number is needed on both sides of it.
    expectCases({
        {"one dot five", "1.5"},
        {"one point five", std::nullopt},
        {"one nine two dot one six eight dot zero dot one", "192.168.0.1"},
        {"ten dot twenty five", "10.25"},
        // A part without a number is left to the address class.
        {"w w w dot example dot com", std::nullopt},
        {"dot five", std::nullopt},
    });
}

TEST(Telephone, IdentityNumbers) {
    // Nine digits are grouped 3-2-4; further digits are dropped, and eight are too few. A missing
    // "is" is added, and the keyword keeps its typed case while "My" before it becomes "my".
    expectCases({
        {"My SSN is one two three four five six seven eight nine", "my SSN is 123-45-6789"},
        {"SSN one two three four five six seven eight nine", "SSN is 123-45-6789"},
        {"ssn is one two three four five six seven eight nine one two three", "ssn is 123-45-6789"},
        {"ssn one two three four five six seven eight", std::nullopt},
    });
}

TEST(Telephone, IdentityKeywordKeepsWholeCharacters) {
    // "İ" lower-cases to three bytes: the keyword's byte offset in the
    // lower-cased text lies past the keyword in the typed one.
    const auto written = telephone::parse("\u0130\u0130 SSN one two three four five six seven eight nine");
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(testing::isWellFormedUtf8(*written)) << *written;
    EXPECT_TRUE(written->ends_with(" is 123-45-6789")) << *written;
}

TEST(Telephone, LetterAndNumberCodes) {
    // Number words are put side by side, not added: "forty ninety" is 40 and 90, hence 4090. Known
    // abbreviations are written in capitals with a space after them, while other letters stick to
    // the digits, as in "x4".
    expectCases({
        {"r t x forty ninety", "RTX 4090"},
        {"g t x ten eighty", "GTX 1080"},
        {"one a two b", "1a2b"},
        {"model x four", "model x4"},
        {"four k", "4k"},
        {"call five five five one two three four x two", "call5551234x2"},
        {"a m d forty two", "AMD 42"},
        {"nineteen eighty b", "1980b"},
    });
}

TEST(Telephone, WordTables) {
    // The digit table expects lower-case words, so "Nine" has no entry. Scale words must match
    // whole, which leaves out "hundreds".
    EXPECT_EQ(telephone::wordToDigit("oh"), '0');
    EXPECT_EQ(telephone::wordToDigit("nine"), '9');
    EXPECT_EQ(telephone::wordToDigit("Nine"), std::nullopt);
    EXPECT_TRUE(telephone::isTeenWord("nineteen"));
    EXPECT_FALSE(telephone::isTeenWord("twenty"));
    EXPECT_TRUE(telephone::isTensWord("ninety"));
    EXPECT_TRUE(telephone::hasScaleWords("one lakh two"));
    EXPECT_FALSE(telephone::hasScaleWords("hundreds"));
    EXPECT_TRUE(telephone::shouldUppercaseAbbrev("hdmi"));
    EXPECT_FALSE(telephone::shouldUppercaseAbbrev("x"));
}

} // namespace
} // namespace textnorm::itn::en
