#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::unicode;

TEST(Unicode, ScalarsRepairInvalidUtf8) {
    EXPECT_EQ(unicodeScalars("a\xC3\xA9\xE2\x80\x99"), (std::u32string{U'a', U'\u00E9', U'\u2019'}));
    // A lone continuation byte and a truncated three-byte sequence each become one U+FFFD.
    EXPECT_EQ(unicodeScalars("\x80z\xE2\x80"), (std::u32string{U'\uFFFD', U'z', U'\uFFFD'}));
    EXPECT_EQ(repairedUtf8("ok\xFF"), "ok\xEF\xBF\xBD");
    EXPECT_EQ(repairedUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Unicode, GeneralCategories) {
    struct Case {
        char32_t scalar;
        GeneralCategory category;
    };
    const Case cases[] = {
        {U'A', GeneralCategory::uppercaseLetter},       {U'\u0436', GeneralCategory::lowercaseLetter},
        {U'$', GeneralCategory::currencySymbol},        {U'\u20AC', GeneralCategory::currencySymbol},
        {U'\u2019', GeneralCategory::finalPunctuation}, {U'\u0301', GeneralCategory::nonspacingMark},
        {U'7', GeneralCategory::decimalNumber},         {U'\t', GeneralCategory::control},
        {U' ', GeneralCategory::spaceSeparator},        {char32_t(0x110000), GeneralCategory::unassigned},
    };
    for (const auto& c : cases) EXPECT_EQ(generalCategory(c.scalar), c.category) << std::hex << unsigned(c.scalar);
}

TEST(Unicode, GraphemeClustersKeepCombiningSequencesAndEmojiTogether) {
    // e + combining acute, a flag (two regional indicators), CR LF, a family joined by ZWJ.
    const std::string text = "e\xCC\x81"
                             "x\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\r\n\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    EXPECT_EQ(graphemeClusters(text),
              (std::vector<std::string>{"e\xCC\x81", "x", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\r\n",
                                        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"}));
    EXPECT_TRUE(graphemeClusters("").empty());
}

TEST(Unicode, NormalisationFoldingAndEquivalence) {
    EXPECT_EQ(normalized("e\xCC\x81", NormalizationForm::nfc), "\xC3\xA9");
    EXPECT_EQ(normalized("\xC3\xA9", NormalizationForm::nfd), "e\xCC\x81");
    EXPECT_EQ(normalized("\xEF\xAC\x81", NormalizationForm::nfkc), "fi"); // the "fi" ligature
    EXPECT_EQ(normalized("\xEF\xAC\x81", NormalizationForm::nfc), "\xEF\xAC\x81");
    EXPECT_EQ(caseFolded("Stra\xC3\x9F"
                         "E"),
              "strasse");
    EXPECT_TRUE(canonicallyEquivalent("\xC3\xA9", "e\xCC\x81"));
    EXPECT_FALSE(canonicallyEquivalent("\xC3\xA9", "e"));
    EXPECT_FALSE(canonicallyEquivalent("\xEF\xAC\x81", "fi")); // compatibility, not canonical
}
