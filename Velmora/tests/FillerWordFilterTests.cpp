/*
 * Checks how spoken fillers such as "um" are taken out of dictated text by language, with commas,
 * spaces and capitals repaired around the gap. The first tests run the whole of clean; a later one
 * calls its steps singly, where an expression describes the fillers, neighbouring ones are grouped
 * into a span, and the span is cut out. Vocabulary entries, spoken forms and replacement keys
 * shield a filler inside them. A language the filter doesn't support gets its text back unchanged.
 */
#include "Velmora/Cleanup/FillerWordFilter.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using F = FillerWordFilter;

std::string withoutFillers(const std::string& text, const std::optional<std::string>& language = "en",
                           const std::vector<std::string>& vocabulary = {},
                           const std::optional<CustomVocabulary::Pronunciations>& pronunciations = std::nullopt,
                           const std::map<std::string, std::string>& replacements = {}) {
    return F::clean(text, language, vocabulary, pronunciations, replacements);
}

TEST(FillerWordFilter, RemovesFillersAndRepairsCommasSpacesAndCapitals) {
    struct Case {
        std::string text;
        std::string expected;
        std::string language = "en";
    };
    // With a comma on both sides, both go along with the filler; a lone comma before it stays if
    // words follow on the line, as in "Well, um we go". The next word gains a capital where a
    // capitalized filler opened the sentence, so "um so we start" stays in lower case and "iPhone"
    // keeps its own spelling.
    const std::vector<Case> cases = {
        {"Um, so we start", "So we start"},
        {"um so we start", "so we start"},
        {"We go, uh, now", "We go now"},
        {"We go, uh.", "We go."},
        {"We go, uh", "We go"},
        {"Well, um we go", "Well, we go"},
        {"Hello. Um, the plan", "Hello. The plan"},
        {"uh, um, so", "so"},
        {"Uh, um.", ""},
        {"a  b ,c", "a b,c"},
        {"Uh, iPhone", "iPhone"},
        {"We go uh now", "We go now"},
        {"First line,\num, second", "First line,\nsecond"},
        {"One\n  Um, two", "One\nTwo"},
        {"Erm\u2026 well", "\u2026 well"},
        {"\u00C4h, \u00FCber alles", "\u00DCber alles", "de"},
        {"Wir gehen, \u00E4hm, jetzt", "Wir gehen jetzt", "de"},
        {"Euh, bonjour", "Bonjour", "fr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutFillers(c.text, c.language), c.expected) << c.text;
    }
}

// A filler in full capitals, inside a longer word, or joined to its neighbour by a hyphen,
// apostrophe, dot, slash or @ is left alone.
TEST(FillerWordFilter, KeepsWhatIsNoStandaloneFiller) {
    for (const std::string text :
         {"UM", "We said UM loudly", "uh-huh", "um's", "erm.example", "x/um", "@um", "drum and umbrella", "3.um"}) {
        EXPECT_EQ(withoutFillers(text), text) << text;
    }
    EXPECT_EQ(withoutFillers("\u00C4H", "de"), "\u00C4H");
    EXPECT_EQ(withoutFillers("Um"), "");
}

TEST(FillerWordFilter, ProtectsVocabularySpokenFormsAndShortcuts) {
    EXPECT_EQ(withoutFillers("I like Project Um Alpha", "en", {"Project Um Alpha"}), "I like Project Um Alpha");
    // Spoken forms are split at the semicolon, so the second one shields its "um" despite the
    // double space. The free "um" goes, together with the commas around it.
    EXPECT_EQ(withoutFillers("I like project  um alpha, um, yes", "en", {},
                             CustomVocabulary::Pronunciations{{"PUA", "x; project um alpha"}}),
              "I like project um alpha yes");
    EXPECT_EQ(withoutFillers("I like Project Um Alpha", "en", {}, std::nullopt, {{"project um alpha", "PUA"}}),
              "I like Project Um Alpha");
    // A phrase shields its filler only when it is there in full; "Alpha" is absent, so "Um" goes.
    EXPECT_EQ(withoutFillers("I like Project Um", "en", {"Project Um Alpha"}), "I like Project");
}

TEST(FillerWordFilter, LanguageSelection) {
    // The code is the first non-empty part between hyphens and underscores, trimmed and in lower
    // case. "auto", blank text and no value give no code.
    EXPECT_EQ(F::languageCode("de-DE"), "de");
    EXPECT_EQ(F::languageCode("EN_us"), "en");
    EXPECT_EQ(F::languageCode(" fr "), "fr");
    EXPECT_EQ(F::languageCode("-_pt"), "pt");
    EXPECT_EQ(F::languageCode("auto"), std::nullopt);
    EXPECT_EQ(F::languageCode(" \n"), std::nullopt);
    EXPECT_EQ(F::languageCode(std::nullopt), std::nullopt);
    // Unsupported languages leave the text untouched, whitespace included.
    for (const std::optional<std::string>& language :
         {std::optional<std::string>("es"), std::optional<std::string>("auto"), std::optional<std::string>(),
          std::optional<std::string>("tr")}) {
        EXPECT_EQ(withoutFillers("Um,  so  we start ", language), "Um,  so  we start ");
    }
    EXPECT_EQ(withoutFillers("Um, so", "EN_us"), "So");
    EXPECT_EQ(withoutFillers(""), "");
}

TEST(FillerWordFilter, PiecesOfTheRemoval) {
    const auto expression = F::fillerWordRegex({"\u00E4h", "\u00E4hm", "\u00F6hm"});
    ASSERT_TRUE(expression);
    // Longer words come first, so "ähm" is tried before "äh", which it begins with.
    EXPECT_EQ(expression->pattern().find("(?:\u00E4hm|\u00F6hm|\u00E4h)") != std::string::npos, true);
    EXPECT_EQ(F::fillerWordRegex({}), std::nullopt);

    EXPECT_TRUE(F::isAtSentenceStart(""));
    EXPECT_TRUE(F::isAtSentenceStart("Done! \t"));
    EXPECT_TRUE(F::isAtSentenceStart("line\n "));
    EXPECT_FALSE(F::isAtSentenceStart("Well,"));

    // A word with a capital further in is left as it is. The language decides the new letter, so a
    // Turkish "i" becomes a dotted capital.
    EXPECT_EQ(F::capitalizingLeadingWordIfPlainLowercase("iphone x", "en"), "Iphone x");
    EXPECT_EQ(F::capitalizingLeadingWordIfPlainLowercase("iPhone", "en"), "iPhone");
    EXPECT_EQ(F::capitalizingLeadingWordIfPlainLowercase("istanbul", "tr"), "\u0130stanbul");
    EXPECT_EQ(F::capitalizingLeadingWordIfPlainLowercase("42 days", "en"), "42 days");

    const std::string text = "uh, um, so uh";
    // The fillers at 0 and 4 have just a comma and a space between them and merge into the range
    // from 0 to 6, while "so" keeps the one at 11 apart. The removal also takes the comma and
    // space after the span.
    const F::FillerSpan span = F::groupedFirstSpan(text, {{0, 2}, {4, 2}, {11, 2}}, {0, 2});
    EXPECT_EQ(span.range, (platform::unicode::Utf16Range{0, 6}));
    EXPECT_FALSE(span.startsUppercase);
    EXPECT_EQ(F::removeSpan(span, text, "en"), "so uh");

    EXPECT_EQ(F::normalizeWhitespace(" \ta \t b ;\n \n  c , d\r"), "a b;\n\nc, d");
}

TEST(FillerWordFilter, LoadsTheSwitch) {
    platform::testing::TemporaryDirectory directory;
    platform::foundation::UserDefaults defaults("fillers", directory.path());
    EXPECT_TRUE(F::loadIsEnabled(defaults));
    // A stored string isn't a boolean, so the filter stays on as it does with nothing stored; the
    // stored false below turns it off.
    defaults.set(platform::foundation::JsonValue("no"), F::isEnabledKey);
    EXPECT_TRUE(F::loadIsEnabled(defaults));
    defaults.set(platform::foundation::JsonValue(false), F::isEnabledKey);
    EXPECT_FALSE(F::loadIsEnabled(defaults));
}

} // namespace
} // namespace velmora
