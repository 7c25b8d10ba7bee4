// Which custom words go into the glossary, and when the re-decoded text may
// replace the fast transcript.
#include "Velmora/CustomWords/CustomWordsBoostResultPolicy.h"
#include "Velmora/CustomWords/CustomWordsBoostTermSelector.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Selector = CustomWordsBoostTermSelector;
using Policy = CustomWordsBoostResultPolicy;

// A sound form is a list of characters, each a string of its own because one may take several
// bytes; joining them makes it comparable with a literal.
std::string joined(const std::vector<std::string>& characters) {
    std::string text;
    for (const auto& character : characters) text += character;
    return text;
}

// The rows show the rules at work: "ph" becomes f, "qu" kv, "ck" k, z ts and w v, while accents,
// spaces and punctuation vanish. Doubled letters stay, so "Philipp" and "phillip" come out close
// but not equal.
TEST(CustomWordsBoostTermSelector, SoundFormsMakeSpellingsOfOneSoundEqual) {
    const std::pair<const char*, const char*> cases[] = {
        {"Philipp", "filipp"},     {"phillip", "fillip"}, {"Quark", "kvark"},
        {"Quick", "kvik"},         {"Zucker", "tsuker"},  {"Czech Wiz", "ktsekhvits"},
        {"Café-Nr. 7", "kafenr7"}, {"Straße", "straße"},  {"!!!", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(joined(Selector::soundForm(text)), expected) << text;
    // Counts characters, not bytes: ß takes two bytes in UTF-8 but is one element.
    EXPECT_EQ(Selector::soundForm("Straße").size(), 6u);
}

TEST(CustomWordsBoostTermSelector, RanksTermsThatSoundLikeTheTranscript) {
    using Scored = Selector::ScoredTerm;
    // Scores match one minus the edits over the longer sound form. "kohl" against "ko" (from "co")
    // needs two edits in four characters, 0.5. "kvarkus" against "kvarkund", two words run
    // together, needs two in eight, 0.75.
    EXPECT_EQ(Selector::rank("wir treffen uns bei kwark und co", {"Kohl", "Quarkus", "Quark"}),
              (std::vector<Scored>{{"Quark", 1.0}, {"Quarkus", 0.75}, {"Kohl", 0.5}}));

    // "filipp" and "fillip" differ by two edits in six, and "tomorrovland" exceeds "tomorrov" by
    // four in twelve, so both score 2/3. The tie is not settled by vocabulary order, and "Zebra"
    // is too unlike to be listed.
    const auto ranked = Selector::rank("send it to phillip tomorrow", {"Zebra", "Tomorrow Land", "Philipp"});
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].term, "Philipp");
    EXPECT_EQ(ranked[1].term, "Tomorrow Land");
    EXPECT_DOUBLE_EQ(ranked[0].score, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(ranked[1].score, 2.0 / 3.0);

    EXPECT_EQ(Selector::select("wir treffen uns bei kwark und co", {"Quark", "Quarkus", "Kohl"}, 2),
              (std::vector<std::string>{"Quark", "Quarkus"}));
}

TEST(CustomWordsBoostTermSelector, InvalidDuplicateAndSoundlessEntriesAreNeverChosen) {
    // Refused are the empty entry, the leading space, 81 characters, the tab and the entry without
    // sounds. Exact repeats count once, but "quark" differs in case and stays a term of its own.
    const std::vector<std::string> vocabulary = {"",      " Quark", std::string(81, 'q'), "Qu\tark", "!!!", "Quark",
                                                 "Quark", "quark"};
    EXPECT_EQ(Selector::select("kwark", vocabulary, 40), (std::vector<std::string>{"Quark", "quark"}));
    EXPECT_TRUE(Selector::select("?! ...", {"Quark"}, 40).empty());
    EXPECT_TRUE(Selector::select("kwark", {"Quark"}, 0).empty());
}

TEST(CustomWordsBoostResultPolicy, AcceptsOnlyTextsCloseToTheFastTranscript) {
    // In the second row the distance alone would pass, 5/9 or about 0.56, so it is the length
    // ratio that refuses it.
    const struct {
        const char* refined;
        const char* original;
        bool accepted;
    } cases[] = {
        {"a b c d e f g", "a b c", true},        // 3 words: ratio exempt, 4/7
        {"a b c d x y z q r", "a b c d", false}, // ratio 2.25
        {"a b c d x y z q", "a b c d", true},    // ratio 2.0, distance 4/8
        {"", "a b c", false},                    // nothing re-decoded
        {"a b", "...", false},                   // no fast words
        {"Hallo Welt", "hallo welt", true},      // equal words
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(Policy::accepts(testCase.refined, testCase.original), testCase.accepted)
            << testCase.refined << " / " << testCase.original;
    }
    // 13 of 20 words changed: exactly 0.65 is accepted, 14 is not.
    std::string original, exact, beyond;
    for (int index = 0; index < 20; ++index) {
        original += "w" + std::to_string(index) + " ";
        exact += (index < 13 ? "x" : "w") + std::to_string(index) + " ";
        beyond += (index < 14 ? "x" : "w") + std::to_string(index) + " ";
    }
    EXPECT_TRUE(Policy::accepts(exact, original));
    EXPECT_FALSE(Policy::accepts(beyond, original));
}

// A word counts as added only if it occurs more often than before, so a "Quark" already there
// twice adds nothing. A term of two words must stand together, "strasse" matches "Straße", and a
// term without words never counts.
TEST(CustomWordsBoostResultPolicy, CountsContiguousTermOccurrences) {
    EXPECT_FALSE(Policy::addsCustomWord("Quark und Quark", "Quark und Quark", {"Quark"}));
    EXPECT_TRUE(Policy::addsCustomWord("Quark und Quark", "kwark und Quark", {"Quark"}));
    EXPECT_FALSE(Policy::addsCustomWord("Tomorrow bis Land", "tomorrow bis lend", {"Tomorrow Land"}));
    EXPECT_TRUE(Policy::addsCustomWord("see Tomorrow Land", "see tomorrow lend", {"Tomorrow Land"}));
    EXPECT_TRUE(Policy::addsCustomWord("in der strasse", "in der strase", {"Straße"}));
    EXPECT_FALSE(Policy::addsCustomWord("x", "y", {"!!!"}));
}

} // namespace
} // namespace velmora
