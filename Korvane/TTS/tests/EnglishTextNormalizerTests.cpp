/*
 * Checks how written English becomes speakable words, with the engine behind the normalizer
 * replaced by a scripted one. A text first has its Roman list markers spelled, then goes to the
 * engine, and the normalizer's own number rules step in when the engine answers null or returns
 * the text unchanged. The fixture installs the scripted functions before each of its tests and
 * restores the earlier ones afterwards. The script and its records are static, because the engine
 * is reached through plain function pointers that carry no object. The last two tests use no
 * fixture and cover the initialism tables and the engine that is installed by default.
 */
#include "Korvane/TTS/Shared/EnglishInitialisms.h"
#include "Korvane/TTS/Shared/EnglishTextNormalizer.h"
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace korvane {
namespace {

// A scripted engine: answers NULL, the text unchanged or a fixed rewrite,
// and records what it was asked and how many answers were released.
struct FakeEngine {
    enum class Answer { null, unchanged, rewrite };
    static inline Answer answer = Answer::null;
    // SetUp does not reset this, so a test that selects Answer::rewrite sets it as well.
    static inline std::string rewrite;
    static inline std::vector<std::string> texts;
    static inline std::vector<std::string> languages;
    static inline int allocated = 0;
    static inline int released = 0;

    static char* normalize(const char* text, const char* language) {
        // Recorded before the answer is chosen, so requests answered with null show up too.
        texts.emplace_back(text);
        languages.emplace_back(language);
        if (answer == Answer::null) return nullptr;
        const std::string result = answer == Answer::unchanged ? std::string(text) : rewrite;
        // Allocated with malloc because freeString hands the buffer to free; the extra byte
        // carries the terminating NUL.
        char* copy = static_cast<char*>(std::malloc(result.size() + 1));
        std::memcpy(copy, result.c_str(), result.size() + 1);
        ++allocated;
        return copy;
    }

    static void freeString(char* text) {
        // Null is not counted, so `released` can be compared directly with `allocated`.
        if (text) ++released;
        std::free(text);
    }
};

class EnglishTextNormalizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeEngine::answer = FakeEngine::Answer::null;
        FakeEngine::texts.clear();
        FakeEngine::languages.clear();
        FakeEngine::allocated = FakeEngine::released = 0;
        // replace hands back the functions that were installed until now; TearDown needs them to
        // undo the swap.
        previous_ = TextNormalizationEngine::replace({&FakeEngine::normalize, &FakeEngine::freeString});
    }
    void TearDown() override { TextNormalizationEngine::replace(previous_); }

    static void expectAll(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& [written, spoken] : cases) {
            EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(written), spoken) << written;
        }
    }

private:
    TextNormalizationEngine::Functions previous_{};
};

// The engine answers null throughout, so each result comes from the normalizer's own rules. Forms
// that do not fit a rule stay as written: 13 is no twelve-hour time, "3th" has the wrong ending
// and "1.2.3" is no decimal. A leading zero forces digit by digit reading, so "0800" gives "zero
// eight zero zero". Four digits may read as a year in pairs, as in 1984, while 2005 and 2100 read
// as plain numbers.
TEST_F(EnglishTextNormalizerTest, OwnRulesSpellNumbersWhenTheEngineGivesNothing) {
    expectAll({
        {"Meet me at 3:45 PM", "Meet me at three forty five p m"},
        {"9:05 a.m. sharp", "nine oh five a m sharp"},
        {"12:00pm", "twelve o'clock p m"},
        {"13:00 pm", "13:00 pm"},
        {"the 1960s", "the nineteen sixties"},
        {"the '90s", "the nineties"},
        {"the 2000s", "the two thousands"},
        {"00s and 1965s", "00s and 1965s"},
        {"pi is 3.14", "pi is three point one four"},
        {"1.2.3 and 3.14.15", "1.2.3 and 3.14.15"},
        {"1,000", "1,000"},
        {"21st", "twenty first"},
        {"112th", "one hundred twelfth"},
        {"3rd", "third"},
        {"3th and 3RD", "3th and 3RD"},
        {"007", "zero zero seven"},
        {"0800", "zero eight zero zero"},
        {"1984", "nineteen eighty four"},
        {"2005", "two thousand five"},
        {"1905", "nineteen oh five"},
        {"2100", "two thousand one hundred"},
        {"42", "forty two"},
        {"", ""},
        {"no numbers", "no numbers"},
    });
}

TEST_F(EnglishTextNormalizerTest, AnUnchangedAnswerAlsoFallsBackAndEveryAnswerIsReleased) {
    FakeEngine::answer = FakeEngine::Answer::unchanged;
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("42"), "forty two");
    EXPECT_EQ(FakeEngine::languages, std::vector<std::string>{"en"});
    EXPECT_EQ(FakeEngine::released, FakeEngine::allocated);
    // Together with the equality above this proves that one buffer was really handed out; 0
    // released of 0 allocated would also be equal.
    EXPECT_EQ(FakeEngine::released, 1);
}

TEST_F(EnglishTextNormalizerTest, AnEngineRewriteIsReturnedExactly) {
    FakeEngine::answer = FakeEngine::Answer::rewrite;
    FakeEngine::rewrite = "forty-two and 7 more";
    // The 7 stays a digit, which shows that the own rules do not run over an engine's rewrite.
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("42"), "forty-two and 7 more");
    EXPECT_EQ(FakeEngine::released, 1);
}

TEST_F(EnglishTextNormalizerTest, TheEngineSeesRomanMarkersAlreadySpelled) {
    FakeEngine::answer = FakeEngine::Answer::unchanged;
    EnglishTextNormalizer::normalizeForFrontend("see (ii)");
    EXPECT_EQ(FakeEngine::texts, std::vector<std::string>{"see (two)"});
}

TEST_F(EnglishTextNormalizerTest, ATextWithANulCharacterNeverReachesTheEngine) {
    // The explicit length keeps the characters after the NUL, since a plain C string would end at
    // "7". The expected text has 5 + 1 + 6 = 12 characters.
    const std::string text("7\0 8", 4);
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), std::string("seven\0 eight", 12));
    EXPECT_TRUE(FakeEngine::texts.empty());
}

// A marker that could be an ordinary letter, such as "(x)" or a single "I.", is left alone until
// another marker supports it: "I." becomes "one." once "II." or "(ii)" follows. Markers like
// "(ii)" and "(xiv)" need no support. "IIII" is not a well-formed numeral, and a letter touching
// the bracket blocks the change.
TEST_F(EnglishTextNormalizerTest, RomanMarkersAreSpelledWhenSelfEvidentOrInAList) {
    expectAll({
        {"see (ii)", "see (two)"},
        {"i) apples; ii) pears", "one) apples; two) pears"},
        {"I. Introduction", "I. Introduction"},
        {"I. Introduction\nII. Methods", "one. Introduction\ntwo. Methods"},
        {"I. Introduction\nsee (ii)", "one. Introduction\nsee (two)"},
        {"(x)", "(x)"},
        {"(xiv)", "(fourteen)"},
        {"(IIII) and (ii)", "(IIII) and (two)"},
        {"a(ii) (ii)b", "a(ii) (ii)b"},
    });
}

// The accepted lengths run from 2 to 5: "AI" and "ABCDE" pass, "I" and "ABCDEF" do not. Digits,
// dots, lower case and accented capitals disqualify a word.
TEST(EnglishInitialismsTest, CandidatesAreShortRunsOfCapitalLetters) {
    for (const char* word : {"AI", "ABCDE", "NASA", "UK"}) EXPECT_TRUE(EnglishInitialisms::isCandidate(word)) << word;
    for (const char* word : {"I", "ABCDEF", "Ai", "A.I.", "A1", "\u00C9U", ""}) {
        EXPECT_FALSE(EnglishInitialisms::isCandidate(word)) << word;
    }
    EXPECT_TRUE(EnglishInitialisms::letterNameOverrides().contains("US"));
    EXPECT_TRUE(EnglishInitialisms::letterNameOverrides().contains("AI"));
    EXPECT_FALSE(EnglishInitialisms::letterNameOverrides().contains("us"));
}

// Relies on the fixture's TearDown having put the default functions back when both suites run in
// one process.
TEST(TextNormalizationEngineTest, ReachesTheEnginesGrammarPathUnlessReplaced) {
    EXPECT_EQ(TextNormalizationEngine::normalize("It costs $5.", "en"), "It costs five dollars.");
    EXPECT_EQ(TextNormalizationEngine::normalize("Tengo 21 años", "es"), "Tengo veintiuno años");
    EXPECT_EQ(TextNormalizationEngine::normalize("hello", "en-US"), std::nullopt);
}

} // namespace
} // namespace korvane
