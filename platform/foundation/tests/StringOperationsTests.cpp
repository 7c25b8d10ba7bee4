#include "platform/foundation/StringOperations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::foundation {
namespace {

TEST(StringOperations, LowerCasesAllOfUnicodeWithoutALocale) {
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {"DE", "de"},   {"EN-us", "en-us"}, {"ÄÖÜ", "äöü"}, {"\u212A", "k"}, // the Kelvin sign lower-cases to a plain k
        {"I", "i"},     // no Turkish dotless i, whatever the user's locale
        {"ΣΑΣ", "σας"}, // final sigma
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lowercased(c.text), c.expected) << c.text;
}

TEST(StringOperations, ComparesIgnoringCase) {
    EXPECT_TRUE(caseInsensitiveEquals("velmora-auto", "VELMORA-AUTO"));
    EXPECT_TRUE(caseInsensitiveEquals("Velmora-Auto", "velmora-auto"));
    EXPECT_TRUE(caseInsensitiveEquals("STRASSE", "straße"));
    EXPECT_FALSE(caseInsensitiveEquals("velmora_auto", "velmora-auto"));
    EXPECT_FALSE(caseInsensitiveEquals("velmora-auto ", "velmora-auto"));
    EXPECT_TRUE(caseInsensitiveEquals("", ""));
}

TEST(StringOperations, TrimsWhiteSpaceAndLineBreaksOnly) {
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {" \n ", ""},
        {"\t\r\n\v\f", ""},
        {"\u00A0\u2003\u3000\u2028\u2029\u0085", ""}, // no-break, em and ideographic spaces, separators, NEL
        {" hi ", "hi"},
        {"\u00A0a b\u3000", "a b"},
        {"\u200B", "\u200B"}, // a zero-width space is a format character, not white space
        {"x", "x"},
        {"", ""},
        {" \xFF ", "\xFF"}, // ill-formed bytes are text, and nothing crashes
        {"\xC3", "\xC3"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmingWhitespacesAndNewlines(c.text), c.expected) << c.text;
}

} // namespace
} // namespace platform::foundation
