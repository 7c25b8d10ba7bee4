/*
 * Checks how dictated text is cleaned: fillers go first when asked, then spoken commands and
 * snippets are replaced where they match, while the text between them goes through the vocabulary
 * corrector, and spaces and line breaks are repaired last. The early tests run this whole path
 * through clean. The later ones call its steps directly, from buildRules to the protected ranges,
 * the claimed matches and the correction of a single piece. Ranges are a start and a length in
 * UTF-16 units.
 */
#include "Velmora/Cleanup/DictationVoiceCommands.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using D = DictationVoiceCommands;
using platform::unicode::Utf16Range;

// Tests name just the fields they change. Designated initializers have to follow the order
// declared here, so moving a field can break calls that set more than one.
struct Settings {
    std::vector<std::string> vocabulary;
    std::optional<CustomVocabulary::Pronunciations> pronunciations;
    std::map<std::string, std::string> snippets;
    bool voiceCommands = true;
    bool removeFillers = false;
    // The spoken commands don't hang on this: German and French ones are recognized under en-US as
    // well.
    std::optional<std::string> language = "en-US";
};

std::string clean(const std::string& text, const Settings& settings = {}) {
    return D::clean(text, settings.vocabulary, settings.language, settings.pronunciations, settings.snippets,
                    settings.voiceCommands, settings.removeFillers);
}

TEST(DictationVoiceCommands, SpokenCommandsBecomeLineBreaks) {
    // Case, accents and runs of spaces or tabs inside a command don't matter, but a line break
    // between its words does. A command joined to other text by a slash, @, dot, underscore or
    // letter stays as it is. In "new paragraph break" the 15-character "paragraph break" beats the
    // 13-character "new paragraph", which leaves "new" standing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello new line world", "Hello\nworld"},
        {"Hello new line", "Hello\n"},
        {"First. New paragraph. Second", "First.\n\nSecond"},
        {"a New Line b", "a\nb"},
        {"a NEW LINE b", "a\nb"},
        {"a new  line b", "a\nb"},
        {"a new\tline b", "a\nb"},
        {"a new\nline b", "a new\nline b"},
        {"new paragraph new paragraph", "\n\n"},
        {"new paragraph break", "new\n\n"},
        {"Gut neuer Absatz weiter", "Gut\n\nweiter"},
        {"Oui retour \u00E0 la ligne non", "Oui\nnon"},
        {"Oui retour a la ligne non", "Oui\nnon"},
        {"Done newline , next", "Done\nnext"},
        {"docs/newline", "docs/newline"},
        {"@newline", "@newline"},
        {"x.newline", "x.newline"},
        {"newline_x", "newline_x"},
        {"newline.x", "newline.x"},
        {"newlines", "newlines"},
        {"  \r\n ", ""},
        {"One\r\nTwo\rThree", "One\nTwo\nThree"},
        {"a \t b ,  c", "a b, c"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(clean(text), expected) << text;
    }
    for (bool fillers : {false, true}) {
        EXPECT_EQ(clean(" \n\t", {.voiceCommands = false, .removeFillers = fillers}), "");
    }
}

TEST(DictationVoiceCommands, SnippetsApplyAndReplaceTheCommandWithTheirKey) {
    const std::map<std::string, std::string> snippets = {{"New Line", "<br>"}, {"sig", "Kind regards,\r\nAda"}};
    for (bool voiceCommands : {false, true}) {
        // A snippet whose key matches a command wins over it, so "new line" turns into <br>
        // whether commands are on or off. Switching commands off silences just the built-in ones,
        // as "next paragraph" shows.
        const Settings settings{.snippets = snippets, .voiceCommands = voiceCommands};
        EXPECT_EQ(clean("Hello new line world", settings), "Hello <br> world");
        EXPECT_EQ(clean("Thanks sig", settings), "Thanks Kind regards,\nAda");
        EXPECT_EQ(clean("next paragraph", settings), voiceCommands ? "\n\n" : "next paragraph");
    }
    EXPECT_EQ(clean("Hello new line world", {.voiceCommands = false}), "Hello new line world");
}

TEST(DictationVoiceCommands, LongerVocabularyEntriesHoldSnippetsBack) {
    // An entry holds a snippet back when it is longer than the snippet's key. "alpha" inside the
    // 17-character "Team Alpha Review" stays, the free one at the end is replaced, and "ASAP", no
    // longer than its key, gives way.
    const Settings settings{.vocabulary = {"Team Alpha Review", "ASAP"},
                            .snippets = {{"alpha", "\u03B1"}, {"asap", "as soon as possible"}}};
    EXPECT_EQ(clean("the Team Alpha Review and alpha", settings), "the Team Alpha Review and \u03B1");
    EXPECT_EQ(clean("reply ASAP", settings), "reply as soon as possible");
    // Also where the phrase was misheard and the corrector puts it right.
    EXPECT_EQ(clean("the team alfa review", {.vocabulary = {"Team Alpha Review"}, .snippets = {{"review", "R"}}}),
              "the Team Alpha Review");
    // Voice commands are never held back.
    EXPECT_EQ(clean("a new line b", {.vocabulary = {"New Line Records"}}), "a\nb");
}

TEST(DictationVoiceCommands, VocabularyCorrectsTheTextBetweenRules) {
    // Entries that fold alike count once, the first spelling wins.
    EXPECT_EQ(clean("the kestrel flies", {.vocabulary = {"Kestrel", "kestrel"}}), "the Kestrel flies");
    EXPECT_EQ(clean("kestrel new line kestrel", {.vocabulary = {"Kestrel", "kestrel"}}), "Kestrel\nKestrel");
    // An entry above 80 characters protects nothing.
    const std::string longEntry = "alpha " + std::string(80, 'x');
    EXPECT_EQ(clean("alpha", {.vocabulary = {longEntry}, .snippets = {{"alpha", "A"}}}), "A");
}

TEST(DictationVoiceCommands, WithoutRulesTheCorrectorsOutputIsReturnedAsItIs) {
    // No snippets and no commands mean an empty rule list, the case in which the final repair
    // doesn't run.
    const Settings settings{.vocabulary = {".NET"},
                            .pronunciations = CustomVocabulary::Pronunciations{{".NET", "dotnet"}},
                            .voiceCommands = false};
    // The final repair would have pulled ".NET" onto the word before it.
    EXPECT_EQ(clean("we use dotnet", settings), "we use .NET");
    EXPECT_EQ(clean("we use  dot net", {.voiceCommands = false}), "we use dot net");
}

TEST(DictationVoiceCommands, FillerWordsGoBeforeTheRules) {
    // The filler step leaves "Hello new line world", handing the capital of "Um" on to "hello";
    // the command in it then becomes the break.
    EXPECT_EQ(clean("Um, hello new line uh world", {.removeFillers = true}), "Hello\nworld");
    EXPECT_EQ(clean("Um, uh", {.removeFillers = true}), "");
}

TEST(DictationVoiceCommands, FinalizeWhitespace) {
    // Spaces and tabs around a break go, and longer runs of breaks shrink to two, also at the
    // start or end. A carriage return at the start is dropped as white space here, while clean
    // turns "Two\rThree" into two lines.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a \t b", "a b"},
        {"a , b !", "a, b!"},
        {"a \n \n b", "a\n\nb"},
        {"a\n\n\n\nb", "a\n\nb"},
        {"a \n\n\n ", "a\n\n"},
        {" \t\ra b\n", "a b\n"},
        {"\n\n\nx", "\n\nx"},
        {" \t ", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(D::finalizeWhitespace(text), expected) << text;
    }
}

TEST(DictationVoiceCommands, RulesAreOrderedLongestFirstSnippetsFirst) {
    const std::vector<D::Rule> rules = D::buildRules({{"abcdefghijklmnopqr", "x"},
                                                      {"NEW   line", "a\r\nb\rc"},
                                                      {"blank", ""},
                                                      {"  ", "nothing"},
                                                      {"next line", "NL"}},
                                                     true);
    ASSERT_EQ(rules.size(), 25u);
    // The first four keys are 18 characters long each. The snippet leads, and the commands tied
    // with it follow in alphabetical order.
    EXPECT_EQ(rules[0], (D::Rule{"abcdefghijklmnopqr", "abcdefghijklmnopqr", "x", false}));
    EXPECT_EQ(rules[1].trigger, "nouveau paragraphe");
    EXPECT_EQ(rules[2].trigger, "paragraphe suivant");
    EXPECT_EQ(rules[3].trigger, "saut de paragraphe");
    const auto find = [&](const std::string& key) {
        return *std::find_if(rules.begin(), rules.end(), [&](const D::Rule& rule) { return rule.lookupKey == key; });
    };
    // The trigger keeps its case but has its spaces reduced to one, the lookup key is in lower
    // case, and \r\n and \r in the replacement become \n. The lookup finds this snippet, not the
    // command of the same key; the last field is true for commands.
    EXPECT_EQ(find("new line"), (D::Rule{"NEW line", "new line", "a\nb\nc", false}));
    EXPECT_EQ(find("next line"), (D::Rule{"next line", "next line", "NL", false}));
    EXPECT_EQ(find("neue zeile"), (D::Rule{"neue Zeile", "neue zeile", "\n", true}));
    // Longer keys first, whichever kind.
    const auto position = [&](const std::string& key) {
        return std::find_if(rules.begin(), rules.end(), [&](const D::Rule& rule) { return rule.lookupKey == key; }) -
               rules.begin();
    };
    // The lengths are 10, 9 and 7, so the snippet sits between two commands.
    EXPECT_LT(position("line break"), position("next line"));
    EXPECT_LT(position("next line"), position("newline"));
    EXPECT_TRUE(D::buildRules({}, false).empty());
}

TEST(DictationVoiceCommands, MatchesAreClaimedOnceAndHeldBackInsideLongerEntries) {
    const std::vector<D::Rule> rules = D::buildRules({{"alpha", "A"}}, true);
    const std::string text = "team alpha new line";
    // The entry covers the 19 units of the whole text. "alpha" at 5 is shorter and is held back,
    // while the command at 11 is claimed regardless.
    const D::ProtectedVocabularyRange covering{{0, 19}, 19};
    EXPECT_EQ(D::findNonOverlappingMatches(text, rules, {covering}), (std::vector<D::ClaimedMatch>{{{11, 8}, "\n"}}));
    // This entry has the same 5 units as the key and isn't longer, so the snippet is claimed.
    const D::ProtectedVocabularyRange equal{{5, 5}, 5};
    EXPECT_EQ(D::findNonOverlappingMatches(text, rules, {equal}),
              (std::vector<D::ClaimedMatch>{{{5, 5}, "A"}, {{11, 8}, "\n"}}));
    // A command takes the punctuation after it along.
    EXPECT_EQ(D::findNonOverlappingMatches("x new line .", rules, {}), (std::vector<D::ClaimedMatch>{{{2, 10}, "\n"}}));
}

TEST(DictationVoiceCommands, VocabularyRangesLiteralAndThroughTheCorrector) {
    EXPECT_TRUE(D::longerVocabularyRanges("team alpha review", {}, "en-US", std::nullopt).empty());
    // "é" is one UTF-16 unit though two bytes in UTF-8, so the phrase starts at 5, after four
    // letters and a space. The result isn't in text order.
    EXPECT_EQ(D::longerVocabularyRanges("caf\u00E9 Team Alpha Review", {"Team Alpha Review", "Caf\u00E9"}, "en-US",
                                        std::nullopt),
              (std::vector<D::ProtectedVocabularyRange>{{{5, 17}, 17}, {{0, 4}, 4}}));
    // Where the corrector would write the phrase, counted in the input.
    EXPECT_EQ(D::wordTokenRanges("ask team alfa review"), (std::vector<Utf16Range>{{0, 3}, {4, 4}, {9, 4}, {14, 6}}));
    // The misheard words run from 4 to 20, which is 16 units, while the entry that would replace
    // them has 17. The range carries both numbers, as the comparison with a snippet's key needs
    // the entry's own length.
    EXPECT_EQ(D::longerVocabularyRanges("ask team alfa review now", {"Team Alpha Review"}, "en-US", std::nullopt),
              (std::vector<D::ProtectedVocabularyRange>{{{4, 16}, 17}}));
}

TEST(DictationVoiceCommands, LiteralSegmentsKeepTheirOuterWhiteSpace) {
    const CustomVocabularyCorrector corrector;
    EXPECT_EQ(D::correctLiteralSegment(" kestrel \n", {"Kestrel"}, "en-US", std::nullopt, {}, corrector),
              " Kestrel \n");
    EXPECT_EQ(D::correctLiteralSegment(" \n ", {"Kestrel"}, "en-US", std::nullopt, {}, corrector), " \n ");
    EXPECT_EQ(D::correctLiteralSegment(" kestrel ", {}, "en-US", std::nullopt, {}, corrector), " kestrel ");
    // A shortcut the correction spelled out is replaced there.
    const std::vector<D::Rule> rules = D::buildRules({{"Kestrel", "the Kestrel app"}}, false);
    // The corrector first turns "kestrl" into "Kestrel", which then matches the snippet's key. The
    // replacement contains that word itself and isn't expanded a second time.
    EXPECT_EQ(D::correctLiteralSegment(" kestrl ", {"Kestrel"}, "en-US", std::nullopt, rules, corrector),
              " the Kestrel app ");
}

} // namespace
} // namespace velmora
