#include "tn/en/Telephone.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en {
namespace {

TEST(WrittenTelephone, ReadsDigitGroupsSeparatedByCommas) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"+ 44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
        {"555.123.4567", "five five five, one two three, four five six seven"},
        {"555-123-4567", "five five five, one two three, four five six seven"},
        {"555-1234", "five five five, one two three four"},
        {"123-456-7890", "one two three, four five six, seven eight nine zero"},
        // A plus inside is allowed but neither spoken nor a separator.
        {"555+123 4567", "five five five one two three, four five six seven"},
        {" 555-1234 ", "five five five, one two three four"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(telephone::parse(text), expected) << text;
    }
}

TEST(WrittenTelephone, ReadsLetterGroupsWithNumbersSpokenWhole) {
    EXPECT_EQ(telephone::parse("1-800-FLOWERS"), "one, eight hundred, FLOWERS");
    EXPECT_EQ(telephone::parse("ABC-DEF-123"), "ABC DEF one hundred twenty three");
    EXPECT_EQ(telephone::parse("1-0800-CALL"), "one, eight hundred, CALL");
    // Lower-case letters rule the letter reading out, and the general reading
    // has too few digits.
    EXPECT_EQ(telephone::parse("1-800-flowers"), std::nullopt);
    // A number too large for the letter reading falls to the general one,
    // where the letters refuse it.
    EXPECT_EQ(telephone::parse("99999999999999999999-800-CALL"), std::nullopt);
}

TEST(WrittenTelephone, RefusesWhatIsNoTelephoneNumber) {
    for (const char* text : {"", "   ", "555-123", "5551234567", "555-123-456a", "555_123_4567", "1-800-"}) {
        EXPECT_EQ(telephone::parse(text), std::nullopt) << text;
    }
}

TEST(WrittenTelephone, SplitsGroupsAtSeparatorsOnly) {
    EXPECT_EQ(telephone::splitPhoneGroups("(555) 123-4567"), (std::vector<std::string>{"555", "123", "4567"}));
    EXPECT_EQ(telephone::splitPhoneGroups("555+1234"), (std::vector<std::string>{"5551234"}));
    EXPECT_TRUE(telephone::splitPhoneGroups("--").empty());
    EXPECT_EQ(telephone::spellDigitGroup("090"), "zero nine zero");
}

} // namespace
} // namespace textnorm::tn::en
