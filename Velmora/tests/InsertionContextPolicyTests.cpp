/*
 * Checks how dictated text is fitted between the text before and after the insertion point. Each
 * table row goes through one helper that adapts the text and compares the exact result, spaces
 * included. The adaptations are a leading space, a lowercased first word, a dropped final period
 * and a trailing space, and several can apply to one row. The last tests cover input that must
 * stay unchanged and the two helper functions for language codes and sentence continuation.
 */
#include "Velmora/Cleanup/InsertionContextPolicy.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using P = InsertionContextPolicy;

struct Case {
    std::string text;
    std::string before;
    std::string after;
    std::string expected;
    // Most rows give no language: spacing and the final period are handled without one, while
    // lowercasing needs it.
    std::optional<std::string> language = std::nullopt;
    std::vector<std::string> vocabulary = {};
};

void expectAdapted(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(P::adapt(c.text, InsertionSurroundings{c.before, c.after}, c.language, c.vocabulary), c.expected)
            << "text '" << c.text << "' before '" << c.before << "' after '" << c.after << "'";
    }
}

// A straight quote can open or close, so what stands before it decides: after a space, an opening
// bracket or nothing it counts as opening and gets no space. A Chinese character on either side
// also prevents the space, as does text that begins with a comma or percent sign.
TEST(InsertionContextPolicy, LeadingSpaceOnlyWhereTheTextWouldRunIntoTheWordBefore) {
    expectAdapted({
        {"Welt", "Hallo", "", " Welt"},
        {"Welt", "Hallo ", "", "Welt"},
        {"Welt", "", "", "Welt"},
        {", ja", "Ja", "", ", ja"},
        {"% mehr", "50", "", "% mehr"},
        {"Welt", "(", "", "Welt"},
        {"Welt", "er sagte \u201E", "", "Welt"},
        {"Welt", "er sagte \u201Cja\u201D", "", " Welt"},
        {"Welt", "er sagte \"", "", "Welt"},
        {"Welt", "\"", "", "Welt"},
        {"Welt", "(\"", "", "Welt"},
        {"Welt", "Ende.", "", " Welt"},
        {"Welt", "3", "", " Welt"},
        {"Welt", "\u4E2D", "", "Welt"},
        {"\u4E2D", "Hallo", "", "\u4E2D"},
        {" Welt", "Hallo", "", " Welt"},
    });
}

// A first word is lowercased if it is a known function word of the language and the text before
// leaves the sentence open. "Sonne" and "DIE" therefore stay, as does "Die" when a vocabulary
// entry begins with it. After "Ich glaube," both the space and the lowercasing apply, giving " die
// Sonne scheint."
TEST(InsertionContextPolicy, LowercasesALeadingFunctionWordInsideASentence) {
    expectAdapted({
        {"Die Sonne scheint.", "Ich glaube, ", "", "die Sonne scheint.", "de-DE"},
        {"Die Sonne scheint.", "Ich glaube, ", "", "Die Sonne scheint.", "de-DE", {"Die \u00C4rzte"}},
        {"Die Sonne scheint.", "Ich glaube,", "", " die Sonne scheint.", "de_DE"},
        {"Die Sonne scheint.", "Ich glaube.", "", " Die Sonne scheint.", "de-DE"},
        {"Die Sonne scheint.", "Ich glaube,\n", "", "Die Sonne scheint.", "de-DE"},
        {"Die Sonne scheint.", "Ich glaube, ", "", "Die Sonne scheint.", std::nullopt},
        {"Sonne scheint.", "Ich glaube, ", "", "Sonne scheint.", "de-DE"},
        {"DIE Sonne", "Ich glaube, ", "", "DIE Sonne", "de-DE"},
        {"The sun", "I think ", "", "the sun", "en-US"},
        {"\u00DCber alles", "und ", "", "\u00FCber alles", "de"},
        {"Les gens", "Je pense que ", "", "les gens", "fr-FR"},
        {"The sun", "I think ", "", "The sun", "sv-SE"},
    });
}

// The period goes if the sentence runs on: before "ab" or "3", or before "Ab" when the text in
// front, such as "Ja, ", is itself unfinished. An ellipsis, an exclamation mark and a lone period
// are kept. If the following text starts with a space, nothing changes.
TEST(InsertionContextPolicy, FinalPeriodAndTrailingSpaceBeforeAFollowingWord) {
    expectAdapted({
        {"Ende.", "", "ab", "Ende "},
        {"Ende.", "", "Ab", "Ende. "},
        {"Ende.", "Ja, ", "Ab", "Ende "},
        {"Seite.", "", "3", "Seite "},
        {"Ende...", "", "ab", "Ende... "},
        {"Ende!", "", "ab", "Ende! "},
        {".", "", "ab", ". "},
        {"Ende. ", "", "ab", "Ende. "},
        {"Ende.", "", " ab", "Ende."},
        {"Ende.", "", "\u4E2D", "Ende."},
        {"Ende.", "", "", "Ende."},
    });
}

TEST(InsertionContextPolicy, LanguagesWithoutWordSpacesAndMissingSurroundingsStayUnchanged) {
    for (const char* language : {"zh", "zh-Hans", "ja_JP", "th"}) {
        // The same surroundings would bring spaces in a language that separates words, so the
        // language alone must switch the adaptation off, in either spelling of its code.
        EXPECT_EQ(P::adapt("Ende.", InsertionSurroundings{"Hallo", "ab"}, language, {}), "Ende.") << language;
    }
    EXPECT_EQ(P::adapt("Ende.", std::nullopt, "de", {}), "Ende.");
    // Empty text stays empty; a space added for its neighbours would insert something nobody
    // dictated.
    EXPECT_EQ(P::adapt("", InsertionSurroundings{"Hallo", "ab"}, "de", {}), "");
}

TEST(InsertionContextPolicy, BaseLanguageCodesAndSentenceContinuation) {
    EXPECT_EQ(P::baseLanguageCode("de-DE"), "de");
    EXPECT_EQ(P::baseLanguageCode("pt_BR"), "pt");
    // Empty parts are skipped and the first real one is lowercased, so a leading separator does no
    // harm. Input with no real part gives no code.
    EXPECT_EQ(P::baseLanguageCode("-EN-us"), "en");
    EXPECT_EQ(P::baseLanguageCode("yue"), "yue");
    EXPECT_EQ(P::baseLanguageCode(""), std::nullopt);
    EXPECT_EQ(P::baseLanguageCode("-_"), std::nullopt);
    EXPECT_EQ(P::baseLanguageCode(std::nullopt), std::nullopt);

    // Trailing spaces are ignored and the last character before them decides, but a line or
    // paragraph break ends the sentence even after a comma.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"  ", false},
        {"Hallo", true},
        {"Hallo  ", true},
        {"Hallo. ", false},
        {"x;", true},
        {"3 ", true},
        {"Hallo,\r\n", false},
        {"a\u2029", false},
        {"(", false},
        {"\u00E9t\u00E9 ", true},
    };
    for (const auto& [before, expected] : cases) {
        EXPECT_EQ(P::continuesSentence(before), expected) << before;
    }
}

} // namespace
} // namespace velmora
