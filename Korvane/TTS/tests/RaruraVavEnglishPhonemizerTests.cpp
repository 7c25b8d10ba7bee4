/*
 * Drives the English phonemizer with a small in-memory lexicon and a scripted fallback in place of
 * the G2P model. The expected strings show which source answered a word: custom entry, letter
 * names, lexicon or fallback. The fallback records the keys it is asked, so the tests can also
 * tell that it was left alone or in which order it was tried. The fixture makes a new phonemizer
 * for every test, and some tests change its public tables before they run a text.
 */
#include "Korvane/TTS/RaruraVav/G2P/English/RaruraVavEnglishPhonemizer.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {
namespace {

using ::testing::HasSubstr;
using Phonemizer = RaruraVavEnglishPhonemizer;
using Answer = std::optional<std::vector<std::string>>;

// A small lexicon in Misaki notation: letter names and a few proper names
// in the case-sensitive table, common words lower-case.
LexiconAssetCache::Lexicons lexicons() {
    LexiconAssetCache::Lexicons tables;
    // The single capitals are letter names, used to spell words such as "US". "Empty" has an entry
    // without phonemes, which is not the same as having no entry.
    tables.caseSensitive = {
        {"A", {"ˈA"}},      {"I", {"ˈI"}},      {"N", {"ˈɛ", "n"}},
        {"S", {"ˈɛ", "s"}}, {"U", {"j", "ˈu"}}, {"John", {"ʤ", "ˈɑ", "n"}},
        {"Empty", {}},
    };
    // "us" and "ai" are here although "US" and "AI" can be spelled from letter names, so the
    // result tells which source won.
    tables.word = {
        {"hello", {"h", "ə", "l", "ˈO"}},
        {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
        {"don't", {"d", "ˈO", "n", "t"}},
        {"us", {"ˈʌ", "s"}},
        {"ai", {"ˈA", "ˈI"}},
        {"pat", {"p", "ˈæ", "t"}},
        {"alex", {"ˈæ", "l", "ᵻ", "k", "s"}},
        {"well", {"w", "ˈɛ", "l"}},
        {"empty", {"ˈɛ", "m", "p", "t", "i"}},
    };
    return tables;
}

// Answers from a script and records every key it is asked.
struct ScriptedFallback {
    // An answer may be a list, an empty list or no value; a key that is not scripted gives no
    // value.
    std::map<std::string, Answer> answers;
    std::vector<std::string> asked;

    Phonemizer::Fallback callable() {
        // The callable refers to this object, so the script and its record must outlive every use
        // of it.
        return [this](const std::string& key) -> Answer {
            asked.push_back(key);
            if (key == "boom") throw std::runtime_error("model failed");
            const auto found = answers.find(key);
            return found == answers.end() ? std::nullopt : found->second;
        };
    }
};

class RaruraVavEnglishPhonemizerTest : public ::testing::Test {
protected:
    // The question mark is left out of the allowed marks on purpose, so that tests can see a mark
    // being dropped.
    Phonemizer phonemizer = Phonemizer::make(lexicons(), {}, {",", ".", "!"}, false);
    ScriptedFallback fallback;

    std::string run(const std::string& text) { return phonemizer.phonemize(text, fallback.callable()); }
};

TEST_F(RaruraVavEnglishPhonemizerTest, PunctuationStaysGluedToTheWordBeforeIt) {
    EXPECT_EQ(run("Hello, world."), "həlˈO, wˈɜɹld.");
    // A mark with no word before it stands alone and is followed by a blank.
    EXPECT_EQ(run(", hello"), ", həlˈO");
    // A mark that is not allowed vanishes, but the words around it stay apart.
    EXPECT_EQ(run("hello? world"), "həlˈO wˈɜɹld");
    phonemizer.allowedPunctuation.clear();
    EXPECT_EQ(run("Hello, world."), "həlˈO wˈɜɹld");
    EXPECT_TRUE(fallback.asked.empty());
}

TEST_F(RaruraVavEnglishPhonemizerTest, WordsAreSplitAroundApostrophesAndPunctuation) {
    EXPECT_EQ(run("don\u2019t"), run("don't"));
    // A leading apostrophe stays with 'Twas but is split from '90s, and the one closing dogs'
    // becomes a token of its own. A hyphen inside a word is kept, while one between blanks is a
    // separate token.
    EXPECT_EQ(Phonemizer::splitWords("'Twas '90s dogs' rock'n'roll, well-known - x"),
              (std::vector<std::string>{"'Twas", "'", "90s", "dogs", "'", "rock'n'roll", ",", "well-known", "-", "x"}));
    EXPECT_EQ(Phonemizer::normalizeApostrophes("a\u2018b\u02BCc"), "a'b'c");
    // The key is lower-cased and loses hyphens and the exclamation mark, but keeps its
    // apostrophes.
    EXPECT_EQ(Phonemizer::normalizeKey("Rock-'n'-Roll!"), "rock'n'roll");
}

TEST_F(RaruraVavEnglishPhonemizerTest, LetterNamesComeBeforeTheLexiconOnlyForFixedWords) {
    // "US" is spelled out although the lexicon has "us"; the lower-case word below takes the
    // lexicon entry.
    EXPECT_EQ(run("US"), "jˈu ˈɛs");
    EXPECT_EQ(run("AI"), "ˈA ˈI");
    EXPECT_EQ(run("us"), "ˈʌs");
    // "NASA" is spelled only because the lexicon has no such word; once "nasa" is added below, the
    // entry wins.
    EXPECT_EQ(run("NASA"), "ˈɛn ˈA ˈɛs ˈA");
    phonemizer.wordToPhonemes["nasa"] = {"n", "ˈæ", "s", "ə"};
    EXPECT_EQ(run("NASA"), "nˈæsə");
    EXPECT_TRUE(fallback.asked.empty());
}

TEST_F(RaruraVavEnglishPhonemizerTest, AnOverrideWithoutLetterNamesFallsBackToTheLexiconWithAWarning) {
    // Without the letter name for U the word cannot be spelled in full, so the entry for "us" is
    // used.
    phonemizer.caseSensitiveWordToPhonemes.erase("U");
    ::testing::internal::CaptureStderr();
    const auto phonemes = run("US");
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(phonemes, "ˈʌs");
    EXPECT_THAT(log, HasSubstr("Letter-name override 'US' unspellable"));
}

TEST_F(RaruraVavEnglishPhonemizerTest, PossessivesTakeTheCliticOfTheirLastSound) {
    // After the voiced n of "John" the ending is z, after the t of "Pat" it is s, and after the s
    // of "Alex" it gets a vowel, which differs in British speech.
    EXPECT_EQ(run("John's"), "ʤˈɑnz");
    EXPECT_EQ(run("Pat's"), "pˈæts");
    EXPECT_EQ(run("Alex's"), "ˈælᵻksᵻz");
    phonemizer.british = true;
    EXPECT_EQ(run("Alex's"), "ˈælᵻksɪz");
    EXPECT_EQ(Phonemizer::clitic("", false), "z");
    EXPECT_TRUE(fallback.asked.empty());
}

TEST_F(RaruraVavEnglishPhonemizerTest, CompoundsResolvePartByPartOrGoWholeToTheFallback) {
    fallback.answers = {{"known", std::vector<std::string>{"n", "ˈO", "n"}}};
    EXPECT_EQ(run("well-known"), "wˈɛl nˈOn");
    // "well" comes from the lexicon, so only the second part is asked for.
    EXPECT_EQ(fallback.asked, std::vector<std::string>{"known"});

    fallback.asked.clear();
    fallback.answers = {{"wellknown", std::vector<std::string>{"wˈɛlnˌOn"}}};
    EXPECT_EQ(run("well-known"), "wˈɛlnˌOn");
    // The unanswered part is asked first; then the whole compound is tried under its key without
    // the hyphen.
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"known", "wellknown"}));

    // An unknown possessive's stem never reaches the fallback on its own.
    fallback.asked.clear();
    EXPECT_THROW(run("Zed's"), RaruraVavError);
    EXPECT_EQ(fallback.asked, std::vector<std::string>{"zed's"});
}

TEST_F(RaruraVavEnglishPhonemizerTest, AWordWithoutAnAnswerIsDroppedWithAWarning) {
    // An empty list counts as no answer, just like the missing value that "qqq" gets.
    fallback.answers = {{"zyx", std::vector<std::string>{}}};
    ::testing::internal::CaptureStderr();
    const auto phonemes = run("hello zyx qqq world");
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(phonemes, "həlˈO wˈɜɹld");
    EXPECT_THAT(log, HasSubstr("G2P returned nil for word 'zyx' \u2014 skipping"));
    EXPECT_THAT(log, HasSubstr("G2P returned nil for word 'qqq' \u2014 skipping"));
}

TEST_F(RaruraVavEnglishPhonemizerTest, AThrowingFallbackAbortsTheWholeText) {
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(run("hello boom world"), std::runtime_error);
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("G2P failed on word 'boom': model failed"));
    // "hello" is in the lexicon and the run stops at "boom", so this is the one key that was
    // asked.
    EXPECT_EQ(fallback.asked, std::vector<std::string>{"boom"});
}

TEST_F(RaruraVavEnglishPhonemizerTest, ACustomEntryBeatsEverySource) {
    // "US" beats the letter names, and the lower-case entries also serve "Hello" and "NASA". The
    // values are finished strings, not lists of phonemes.
    phonemizer.customLexicon = {{"US", "ˈʌs"}, {"hello", "hˈɛlO"}, {"nasa", "nˈæsə"}};
    EXPECT_EQ(run("US Hello NASA"), "ˈʌs hˈɛlO nˈæsə");
}

TEST_F(RaruraVavEnglishPhonemizerTest, TextsWithoutPhonemesAreErrors) {
    auto messageOf = [&](const std::string& text) {
        try {
            run(text);
        } catch (const RaruraVavError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(messageOf(" \n\t"), "RaruraVav input processing failed: (empty input)");
    // The message quotes the input without its outer blanks. The question marks are not allowed
    // and "qqq" has no answer, so nothing is left.
    EXPECT_EQ(messageOf("  ?? qqq "), "RaruraVav input processing failed: produced no phonemes for input '?? qqq'");
    // An empty case-sensitive entry is final: the lower-case one is not tried.
    EXPECT_EQ(messageOf("Empty"), "RaruraVav input processing failed: produced no phonemes for input 'Empty'");
}

} // namespace
} // namespace korvane
