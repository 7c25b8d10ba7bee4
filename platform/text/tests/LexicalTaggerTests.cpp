/*
 * Checks the lexical tagger on short phrases and the word-class lexicon beneath it on single
 * words. The tagger tests use the real lexicon for the neighbour rules, missing and damaged files
 * for the fallback, and several threads for the first use. The lexicon tests use a small
 * handwritten file for lookup and inflection, the real file for the words the phrases rely on, and
 * plain paths for the search order. A change to the real lexicon's data can therefore fail tagger
 * tests without any change to the code.
 */
#include "platform/text/LexicalTagger.h"
#include "platform/text/WordClassLexicon.h"

#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace platform::text {
namespace {

using Tag = std::optional<LexicalClass>;

// The tag of the `occurrence`-th (from 0) appearance of `word` in `text`.
Tag tagOf(const LexicalTagger& tagger, const std::string& text, const std::string& word, int occurrence = 0) {
    // This is a plain substring search, so a word that also occurs inside an earlier word is found
    // there first; phrases must be chosen with that in mind.
    std::size_t at = text.find(word);
    for (int skipped = 0; skipped < occurrence && at != std::string::npos; ++skipped) at = text.find(word, at + 1);
    EXPECT_NE(at, std::string::npos) << word << " in " << text;
    return tagger.wordTag(text, at);
}

// Collects the warnings a tagger gives. The sink keeps a pointer to this object, so declare it
// before the tagger: it is then destroyed after it.
struct Warnings {
    std::mutex mutex;
    std::vector<std::string> texts;

    LexicalTagger::Warning sink() {
        return [this](const std::string& text) {
            // The tagger may warn from whichever thread asks first, so the list is guarded.
            std::lock_guard lock(mutex);
            texts.push_back(text);
        };
    }
};

TEST(LexicalTagger, TheLexiconGivesAWordsClassesAndItsNeighboursChooseAmongThem) {
    const LexicalTagger tagger(std::filesystem::path(VELMORA_WORD_CLASSES_FILE));
    struct Case {
        const char* text;
        const char* word;
        Tag tag;
    };
    // The expected tags rest on the classes in the lexicon. "period" is a noun only, so "must"
    // cannot make it a verb and it gets no tag. "plus" can be a noun or an adjective, and because
    // the noun "side" follows, the adjective is chosen. "Dash" with a capital checks that case is
    // ignored although the lexicon holds lower-case words.
    const Case cases[] = {
        // After "to", a modal or auxiliary, or a subject pronoun: a verb,
        // where the word can be one.
        {"I need to dash home", "dash", LexicalClass::verb},
        {"we must Dash", "Dash", LexicalClass::verb},
        {"I\u2019ll dash off a note", "dash", LexicalClass::verb},
        {"they slash prices", "slash", LexicalClass::verb},
        {"I dashed home", "dashed", LexicalClass::verb},
        {"we must period", "period", std::nullopt},
        // After a determiner, a possessive or an ordinal, adjectives between:
        // a noun.
        {"make a dash for it", "dash", LexicalClass::noun},
        {"the very long dash", "dash", LexicalClass::noun},
        {"a long dash", "long", LexicalClass::adjective},
        {"the plus side", "plus", LexicalClass::adjective},
        {"the speaker's dash", "dash", LexicalClass::noun},
        {"the second period", "period", LexicalClass::noun},
        // Before "of": a noun.
        {"period of growth", "period", LexicalClass::noun},
        // First in its clause, before a determiner: a verb.
        {"dot the i", "dot", LexicalClass::verb},
        {"slash the prices", "slash", LexicalClass::verb},
        // Nothing decides: dictated punctuation.
        {"hello dash world", "dash", std::nullopt},
        {"the end period", "period", std::nullopt},
        {"twenty percent", "percent", std::nullopt},
        {"two dot five", "dot", std::nullopt},
        {"it's dash", "dash", std::nullopt},
        // Punctuation ends the clause a neighbour must share.
        {"I want to, dash", "dash", std::nullopt},
        // Closed-class words and numbers.
        {"the dash", "the", LexicalClass::determiner},
        {"salt and pepper", "and", LexicalClass::conjunction},
        {"we can", "we", LexicalClass::pronoun},
        {"we can't", "can't", LexicalClass::verb},
        {"twenty dots", "twenty", LexicalClass::number},
        {"page 24", "24", LexicalClass::number},
    };
    for (const Case& c : cases) EXPECT_EQ(tagOf(tagger, c.text, c.word), c.tag) << c.text << " / " << c.word;

    // In a long text only the stretch around the word counts.
    std::string filler;
    // Gives 1800 bytes on each side of the phrase, so "dash" starts at byte 1808, far from both
    // ends. The filler does not contain "dash", which keeps the substring search on the right
    // word.
    for (int i = 0; i < 300; ++i) filler += "apple ";
    EXPECT_EQ(tagOf(tagger, filler + "we must dash " + filler, "dash"), LexicalClass::verb);

    // Between words, past the end, and inside a word.
    EXPECT_EQ(tagger.wordTag("to dash", 2), std::nullopt);
    // The text is seven bytes long: offset 2 is the space, 7 is one past the end and 5 is the "s"
    // of "dash", so any byte of a word stands for the whole word.
    EXPECT_EQ(tagger.wordTag("to dash", 7), std::nullopt);
    EXPECT_EQ(tagger.wordTag("to dash", 5), LexicalClass::verb);
}

TEST(LexicalTagger, WithoutTheLexiconOnlyTheNounRulesHoldAndTheWarningComesOnceOnFirstUse) {
    testing::TemporaryDirectory folder;
    // The word line itself is well formed; the file is refused because it lacks the format line.
    const auto damaged = testing::writeFile(folder, "damaged.tsv", "dash\tnv\n");
    // Each file gets a tagger and a warning list of its own, as the warning is counted per tagger.
    for (const std::filesystem::path& file : {folder / "missing.tsv", damaged}) {
        Warnings warnings;
        const LexicalTagger tagger(file, warnings.sink());
        // Closed-class words need no lexicon, so they do not look for one.
        EXPECT_EQ(tagOf(tagger, "to dash", "to"), LexicalClass::preposition);
        // Must come before the first open-class question below, which is what makes the tagger
        // look for its file.
        EXPECT_TRUE(warnings.texts.empty());

        EXPECT_EQ(tagOf(tagger, "make a dash for it", "dash"), LexicalClass::noun);
        // "period" has the article before it and "of" after it, and both call for a noun, which
        // every open-class word may be without the lexicon.
        EXPECT_EQ(tagOf(tagger, "a period of growth", "period"), LexicalClass::noun);
        EXPECT_EQ(tagOf(tagger, "I need to dash home", "dash"), std::nullopt);
        // With the lexicon "long" is an adjective that may stand between the article and the noun.
        // Without it "long" can only be a noun, so the article no longer reaches "dash".
        EXPECT_EQ(tagOf(tagger, "a long dash", "dash"), std::nullopt);
        // Four open-class questions have been asked by now, yet one warning is expected. The
        // assertion stops the test here if the list is empty, before its first element is read.
        ASSERT_EQ(warnings.texts.size(), 1u) << file;
        EXPECT_NE(warnings.texts[0].find(file.string()), std::string::npos) << warnings.texts[0];
    }
}

TEST(LexicalTagger, ThreadsAskingAtFirstUseShareOneLexicon) {
    Warnings warnings;
    const LexicalTagger tagger(std::filesystem::path(VELMORA_WORD_CLASSES_FILE), warnings.sink());
    // Sized before the threads start, so the elements stay in place and each thread writes to its
    // own without a lock.
    std::vector<Tag> tags(8);
    std::vector<std::thread> threads;
    // Byte 10 is the "d" of "dash". The loop variable is a reference, so the lambda captures the
    // element itself and stays valid after the iteration ends.
    for (Tag& tag : tags) threads.emplace_back([&] { tag = tagger.wordTag("I need to dash home", 10); });
    // The tags and warnings may be read without a lock only after every thread has been joined.
    for (std::thread& thread : threads) thread.join();
    for (const Tag& tag : tags) EXPECT_EQ(tag, LexicalClass::verb);
    EXPECT_TRUE(warnings.texts.empty());
}

TEST(WordClassLexicon, FindsListedWordsAndTheirInflectedForms) {
    testing::TemporaryDirectory folder;
    // The word lines must stay sorted by bytes, or the binary search misses some: the apostrophe
    // (0x27) sorts before the letters, so "'hood" comes first. The two extra "#" lines check that
    // the whole header is skipped, not just the format line.
    const auto file = testing::writeFile(folder, "classes.tsv",
                                         "# velmora english word classes 1\n# notice\n#\n'hood\tn\nbox\tnv\n"
                                         "church\tn\ndash\tnv\ngo\tv\nlarge\ta\nman\tn\nparty\tn\nquick\tar\n"
                                         "went\tv\nzebra\tn\n");
    const auto lexicon = WordClassLexicon::load(file);
    struct Case {
        const char* word;
        WordClasses classes;
    };
    // "'hood" and "zebra" are the first and last lines, and "zzz" sorts after them all, so the
    // edges of the search are covered. "parties" becomes "party" through "ies", and "goes" becomes
    // "go" through the verb rule for "es", which nouns lack. "s" loses its only letter and must
    // not match anything.
    const Case cases[] = {
        {"'hood", {.noun = true}},
        {"zebra", {.noun = true}},
        {"dash", {.noun = true, .verb = true}},
        {"quick", {.adjective = true, .adverb = true}},
        {"went", {.verb = true}},
        {"dashes", {.noun = true, .verb = true}},
        {"dashed", {.verb = true}},
        {"dashing", {.verb = true}},
        {"boxes", {.noun = true, .verb = true}},
        {"churches", {.noun = true}},
        {"men", {.noun = true}},
        {"parties", {.noun = true}},
        {"larger", {.adjective = true}},
        {"largest", {.adjective = true}},
        {"quicker", {.adjective = true}},
        {"goes", {.verb = true}},
        {"dasher", {}},
        {"aardvark", {}},
        {"zzz", {}},
        {"", {}},
        {"s", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lexicon->classes(c.word), c.classes) << c.word;

    EXPECT_THROW(WordClassLexicon::load(folder / "missing.tsv"), std::exception);
    // The file can be read and holds a proper word line, so the refusal comes from the first line
    // alone.
    EXPECT_THROW(WordClassLexicon::load(testing::writeFile(folder, "other.tsv", "# another format\nbox\tn\n")),
                 std::runtime_error);
}

TEST(WordClassLexicon, TheShippedLexiconKnowsTheSpokenPunctuationWords) {
    const auto lexicon = WordClassLexicon::load(VELMORA_WORD_CLASSES_FILE);
    // Whole sets are compared, so an extra class fails as well as a missing one: "period" as a
    // verb would change the tag expected for "we must period".
    EXPECT_EQ(lexicon->classes("dash"), (WordClasses{.noun = true, .verb = true}));
    EXPECT_EQ(lexicon->classes("period"), (WordClasses{.noun = true}));
    EXPECT_EQ(lexicon->classes("plus"), (WordClasses{.noun = true, .adjective = true}));
    EXPECT_EQ(lexicon->classes("percent"), (WordClasses{.noun = true}));
    // Only the verb flag is checked, which leaves open what else the lexicon lists for "went".
    EXPECT_TRUE(lexicon->classes("went").verb);
}

TEST(WordClassLexicon, IsLookedForInTheProgramsResourceFolderFirst) {
    // The paths need not exist, since the candidates are computed from the executable's path
    // without looking at the disk. For a worker in "bin/Helpers" the second candidate is the
    // installed resource folder; for a program directly in "bin", as below, it is the first.
    EXPECT_EQ(WordClassLexicon::candidateFiles("/opt/velmora/bin/Helpers/VelmoraParakeetWorker"),
              (std::vector<std::filesystem::path>{"/opt/velmora/bin/share/velmora/english-word-classes.tsv",
                                                  "/opt/velmora/share/velmora/english-word-classes.tsv",
                                                  "/opt/velmora/bin/Helpers/english-word-classes.tsv"}));
    EXPECT_EQ(WordClassLexicon::candidateFiles("/usr/bin/velmora").front(),
              "/usr/share/velmora/english-word-classes.tsv");
}

} // namespace
} // namespace platform::text
