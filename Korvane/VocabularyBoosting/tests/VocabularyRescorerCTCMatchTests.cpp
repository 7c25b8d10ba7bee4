/*
 * Tests how one vocabulary term is weighed against the recognized words it might replace.
 * Synthetic log-probability frames put chosen tokens on chosen frames, a candidate built from
 * timed words names the span and the term, and evaluateCTCMatch returns the scores, frame ranges,
 * boost and verdict to check. The fixture writes a small tokenizer file and loads it before each
 * test, and rescorers built without a tokenizer cover the path where the phrase itself cannot be
 * scored. Some tests also capture the journal and skip those checks where no capture is available.
 * The last test calls the spelling and confidence predicates directly, with no frames at all.
 */
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/tests/RescorerFixtures.h"
#include "Korvane/VocabularyBoosting/tests/TokenizerFixture.h"

#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using korvane::CTCMatchCandidate;
using korvane::CTCMatchResult;
using korvane::CtcTokenizer;
using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using korvane::IndexRange;
using korvane::RecognizedVocabularySpans;
using korvane::VocabularyRescorer;
using korvane::testing::candidateOver;
using korvane::testing::letterIds;
using korvane::testing::logProbFrames;
using korvane::testing::messagesOf;
using korvane::testing::placeTokens;
using korvane::testing::TimedWord;
using korvane::testing::wordTimings;
using platform::log::testing::captureJournal;
using Config = VocabularyRescorer::Config;
using Tokens = std::map<int, std::pair<std::int64_t, float>>;

using korvane::testing::negativeInfinity;
// Frames of 1/8 s and a margin of one frame keep the windows exact.
constexpr double frameDuration = 0.125;
// Both values are powers of two, so times such as 0.25 s or 1.125 s divide into exact frame
// numbers (2 and 9) and the expected ranges do not hinge on rounding.
constexpr double margin = 0.125;

// Each test gets a fixture object of its own, and with it a fresh folder and tokenizer. The
// tokenizer splits words into letters behind a word-start mark, which makes token counts easy to
// work out: "kate" is five tokens, the mark and four letters.
class RescorerCTCMatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file has to exist before load reads the folder.
        korvane::testing::writeTokenizerJson(folder_.path(), korvane::testing::letterTokenizerJson);
        tokenizer_ = CtcTokenizer::load(folder_.path());
    }

    // Debug mode is on because the journal checks read its messages. The default argument may name
    // fixedBoost ahead of its declaration, since default arguments are compiled as if the class
    // were complete.
    VocabularyRescorer rescorer(Config config = fixedBoost()) const {
        return VocabularyRescorer(nullptr, CustomVocabularyContext{}, config, tokenizer_).withDebugMode(true);
    }

    // No length scaling, so the boost is exactly cbw.
    static Config fixedBoost() {
        Config config = Config::defaultConfig();
        // With a cbw of 3.0 a term scoring -0.1 ends at 2.9 whatever its length, so expected
        // scores can be written down directly.
        config.useAdaptiveThresholds = false;
        return config;
    }

    // Members are destroyed in reverse order, so the tokenizer goes before the folder it was
    // loaded from.
    platform::testing::TemporaryDirectory folder_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
};

TEST_F(RescorerCTCMatchTest, WithoutATokenizerNothingIsCompared) {
    // A null tokenizer leaves the phrase without token ids, while the term can still be scored
    // from the ids its candidate carries.
    const VocabularyRescorer bare =
        VocabularyRescorer(nullptr, CustomVocabularyContext{}, fixedBoost(), nullptr).withDebugMode(true);
    const auto words = wordTimings({{"cate", 0.0, 0.5}});
    // Five term tokens over four frames cannot be placed.
    const CTCMatchCandidate candidate = candidateOver(words, 0, 0, "Kate", 0.75f, letterIds("kate"));
    CTCMatchResult result;
    // The captured call serves the journal check alone. The result comes from a second call
    // outside the capture, so its checks run even where the journal cannot be captured.
    const auto capture = captureJournal([&] {
        bare.evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{}, logProbFrames(4, {}), frameDuration, 3.0f,
                              margin);
    });
    result = bare.evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{}, logProbFrames(4, {}), frameDuration,
                                   3.0f, margin);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_FALSE(result.comparisonWasPerformed);
    // Negative infinity stands for a score that was not computed, while the optional raw scores
    // stay empty instead of holding it.
    EXPECT_EQ(result.originalScore, negativeInfinity);
    EXPECT_EQ(result.boostedVocabScore, negativeInfinity);
    EXPECT_FALSE(result.rawVocabularyCTCScore);
    EXPECT_FALSE(result.rawOriginalCTCScore);
    EXPECT_FALSE(result.effectiveBoost);
    // The replacement text is filled in even when the verdict is to keep the phrase, so it says
    // nothing about the outcome; shouldReplace does.
    EXPECT_EQ(result.replacement, "Kate");
    EXPECT_EQ(result.reason, "No tokenizer available");
    EXPECT_FALSE(result.acousticFrameRange);
    EXPECT_FALSE(result.sourceFrameRange);

    // With room for the term its score is still reported.
    Tokens tokens;
    // The five tokens take frames 0 to 4. The word's 0.5 s covers four frames and the margin adds
    // the fifth, so the term just fits. Each token scores -0.1, hence the mean of -0.1 below.
    placeTokens(tokens, 0, letterIds("kate"));
    const CTCMatchResult placed = bare.evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{},
                                                        logProbFrames(10, tokens), frameDuration, 3.0f, margin);
    EXPECT_FALSE(placed.comparisonWasPerformed);
    ASSERT_TRUE(placed.rawVocabularyCTCScore);
    EXPECT_NEAR(*placed.rawVocabularyCTCScore, -0.1f, 1e-5f);
    // Without a comparison the cbw of 3.0 is not added, so the boosted score is the raw one.
    EXPECT_EQ(placed.boostedVocabScore, *placed.rawVocabularyCTCScore);

    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // One message is expected because the capture wraps a single call; the later calls log outside
    // it.
    EXPECT_EQ(messagesOf(*capture, "VocabularyRescorer"),
              (std::vector<std::string>{"  [WARN] No tokenizer - skipping CTC comparison for 'cate'"}));
}

TEST_F(RescorerCTCMatchTest, PossessiveOfThePhraseIsScoredAndKept) {
    // The audio says "▁kate's" in frames 2 to 8, the word-start mark clearly.
    Tokens tokens;
    placeTokens(tokens, 2, letterIds("kate's"));
    // placeTokens uses consecutive frames, so frame 2 holds the mark and frames 3 to 8 the six
    // characters of "kate's". Raising the mark alone lets the mean show that it was counted.
    tokens[2].second = -0.01f;
    const auto frames = logProbFrames(12, tokens);
    // These times cover frames 2 up to 9, one frame for each of the seven tokens.
    const auto words = wordTimings({{"cate's", 0.25, 1.125}});
    // The candidate carries the ids of "Kate" alone; those of "Kate's" count.
    const CTCMatchCandidate candidate = candidateOver(words, 0, 0, "Kate", 0.8f, letterIds("kate"));
    const CTCMatchResult result =
        rescorer().evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{}, frames, frameDuration, 3.0f, margin);
    EXPECT_TRUE(result.comparisonWasPerformed);
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_EQ(result.replacement, "Kate's");
    ASSERT_TRUE(result.rawVocabularyCTCScore);
    // -0.61 / 7 is about -0.087. The five carried ids would give (-0.01 - 4 * 0.1) / 5 = -0.082
    // instead, well outside the tolerance, so this tells the two token lists apart.
    EXPECT_NEAR(*result.rawVocabularyCTCScore, (-0.01f - 6 * 0.1f) / 7, 1e-5f);
    // The end is exclusive: the last token sits in frame 8.
    EXPECT_EQ(result.acousticFrameRange, (IndexRange{2, 9}));
    EXPECT_EQ(result.effectiveBoost, 3.0f);
    EXPECT_FLOAT_EQ(result.boostedVocabScore, *result.rawVocabularyCTCScore + 3.0f);
    EXPECT_LT(result.originalScore, -1.0f); // no "c" anywhere
    // rfind with position 0 can match at the very start alone, so this checks a prefix and leaves
    // the printed numbers open.
    EXPECT_EQ(result.reason.rfind("CTC-vs-CTC: 'Kate's'=", 0), 0u) << result.reason;
    EXPECT_NE(result.reason.find(" > 'cate's'="), std::string::npos) << result.reason;
}

// Two readings of one term compete, with and without the leading mark. Scores are means per token,
// so a reading does not win merely by having fewer tokens: with the mark at -0.1 both average
// -0.1. At -5.0 the marked reading falls to (-5.0 - 0.2) / 3, about -1.73, while the unmarked one
// stays at -0.1 and starts a frame later.
TEST_F(RescorerCTCMatchTest, ReadingWithoutTheWordStartMarkWinsOnlyWhenStrictlyBetter) {
    struct Case {
        std::string name;
        float markLogProb;
        std::string label;
        IndexRange acoustic;
    };
    // "ab" heard in frames 3 and 4; the word-start mark in frame 2 scores
    // like the letters (a tie per token) or poorly.
    const std::vector<Case> cases = {
        {"a tie keeps the marked tokens", -0.1f, "boundary", {2, 5}},
        {"a poor mark gives the unmarked reading", -5.0f, "no-boundary", {3, 5}},
    };
    for (const Case& c : cases) {
        Tokens tokens;
        placeTokens(tokens, 2, letterIds("ab"));
        tokens[2].second = c.markLogProb;
        const auto frames = logProbFrames(8, tokens);
        const auto words = wordTimings({{"ab", 0.25, 0.625}});
        const CTCMatchCandidate candidate = candidateOver(words, 0, 0, "AB", 1.0f, letterIds("ab"));
        CTCMatchResult result;
        const auto capture = captureJournal([&] {
            rescorer().evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{}, frames, frameDuration, 0.0f,
                                        margin);
        });
        result = rescorer().evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{}, frames, frameDuration, 0.0f,
                                             margin);
        EXPECT_EQ(result.acousticFrameRange, c.acoustic) << c.name;
        if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
        const auto messages = messagesOf(*capture, "VocabularyRescorer");
        ASSERT_EQ(messages.size(), 5u) << c.name;
        EXPECT_EQ(messages[0], "  'ab' vs 'AB' (sim=1.00, span=1)");
        // 0.625 s prints as 0.62 because the value lies exactly halfway and is rounded to the even
        // digit.
        EXPECT_EQ(messages[1], "    TDT span: [0.25-0.62s]");
        // The label names the reading that was chosen, which the result itself shows only through
        // its frame range.
        EXPECT_EQ(messages[3].rfind("    CTC('AB' [" + c.label + "]): ", 0), 0u) << messages[3];
        EXPECT_NE(messages[3].find(" + cbw=effective=0.00 (base=0.0, tokens="), std::string::npos) << messages[3];
    }
}

// The term has to beat the phrase strictly; a tie changes nothing.
TEST_F(RescorerCTCMatchTest, EqualScoresKeepThePhrase) {
    // The term spells the phrase: with no boost both sides score alike.
    Tokens tokens;
    placeTokens(tokens, 2, letterIds("ab"));
    const auto frames = logProbFrames(8, tokens);
    const auto words = wordTimings({{"ab", 0.25, 0.625}});
    const CTCMatchCandidate candidate = candidateOver(words, 0, 0, "AB", 1.0f, letterIds("ab"));
    const CTCMatchResult result =
        rescorer().evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{}, frames, frameDuration, 0.0f, margin);
    EXPECT_TRUE(result.comparisonWasPerformed);
    // Exact equality is right here: both sides are scored over the same ids and frames, and the
    // capitals of the term make no difference.
    EXPECT_EQ(result.boostedVocabScore, result.originalScore);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_EQ(result.reason, "CTC-vs-CTC: 'AB'=-0.10 <= 'ab'=-0.10");
    EXPECT_EQ(result.replacement, "AB");
}

// The term would score well in frames 2 to 6, but that audio already belongs to a recognized
// occurrence of it. Taking it again would replace both words with "Kate" and lose "bush".
TEST_F(RescorerCTCMatchTest, TermAlreadyRecognizedInsideTheSpanIsNeverPlaced) {
    Tokens tokens;
    placeTokens(tokens, 2, letterIds("kate"));
    placeTokens(tokens, 7, letterIds("bush"));
    const auto frames = logProbFrames(14, tokens);
    const auto words = wordTimings({{"kate", 0.25, 0.75}, {"bush", 0.875, 1.375}});
    // Marks word 0 as an occurrence of the term, which keeps the term from being placed on that
    // word's audio.
    const auto spans = VocabularyRescorer::recognizedVocabularySpans(words, {CustomVocabularyTerm("Kate")});
    const CTCMatchCandidate candidate = candidateOver(words, 0, 1, "Kate", 0.6f, letterIds("kate"));
    const CTCMatchResult result =
        rescorer().evaluateCTCMatch(candidate, words, spans, frames, frameDuration, 3.0f, margin);
    EXPECT_TRUE(result.comparisonWasPerformed);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_FALSE(result.rawVocabularyCTCScore);
    EXPECT_FALSE(result.acousticFrameRange);
    // Minus infinity plus a finite boost is still minus infinity, so the cbw of 3.0 cannot rescue
    // the term.
    EXPECT_EQ(result.boostedVocabScore, negativeInfinity);
    EXPECT_EQ(result.reason.rfind("CTC-vs-CTC (multi-word): 'Kate'=-inf <= 'kate bush'=", 0), 0u) << result.reason;
}

TEST_F(RescorerCTCMatchTest, TermThatNoEndPositionPlacesScoresTheFloorOverItsTokens) {
    // Two frames of "a" with nothing between: "aa" needs a blank in between,
    // so the best-path scan never moves off its starting value.
    Tokens tokens;
    // Id 2 fills both frames. Under CTC, repeated ids without a blank between them collapse into
    // one.
    placeTokens(tokens, 0, {2, 2}, -0.1f);
    const auto frames = logProbFrames(2, tokens);
    const auto words = wordTimings({{"a", 0.0, 0.25}});
    const CTCMatchCandidate candidate = candidateOver(words, 0, 0, "aa", 0.5f, {2, 2});
    const VocabularyRescorer bare(nullptr, CustomVocabularyContext{}, fixedBoost(), nullptr);
    const CTCMatchResult result =
        bare.evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{}, frames, frameDuration, 3.0f, margin);
    // The starting value is the lowest float, divided by the two tokens like an ordinary score. It
    // is finite, so the raw score counts as present; the absent frame range is what shows that no
    // path was found.
    EXPECT_EQ(result.boostedVocabScore, -3.4028235e38f / 2);
    EXPECT_TRUE(result.rawVocabularyCTCScore);
    EXPECT_FALSE(result.acousticFrameRange);
}

TEST_F(RescorerCTCMatchTest, SourceRangeCoversTheSpansTimeWithATolerance) {
    const auto frames = logProbFrames(25, {});
    const auto words = wordTimings({{"hello", 1.0, 1.5}});
    const CTCMatchCandidate candidate = candidateOver(words, 0, 0, "Hallo", 0.8f, letterIds("hallo"));
    const VocabularyRescorer standard(nullptr, CustomVocabularyContext{}, fixedBoost(), tokenizer_);
    const CTCMatchResult result =
        standard.evaluateCTCMatch(candidate, words, RecognizedVocabularySpans{}, frames, 0.08, 3.0f, 0.1);
    // 1.0 / 0.08 = 12.5 rounds down to 12 and 1.5 / 0.08 = 18.75 rounds up to 19. The margin of
    // 0.1 s is not part of this range: with it the start would be 0.9 / 0.08 = 11.25, so frame 11.
    EXPECT_EQ(result.sourceFrameRange, (IndexRange{12, 19}));
    // A capital at the start of the phrase carries over.
    const auto capitalWords = wordTimings({{"Hello", 1.0, 1.5}});
    // The term is in lower case here, so the capital of "Hallo" can come from the phrase alone.
    const CTCMatchCandidate capital = candidateOver(capitalWords, 0, 0, "hallo", 0.8f, letterIds("hallo"));
    EXPECT_EQ(standard.evaluateCTCMatch(capital, capitalWords, RecognizedVocabularySpans{}, frames, 0.08, 3.0f, 0.1)
                  .replacement,
              "Hallo");
}

// Two rules can turn a positive boost into 0.0. One applies with the gate on, when all words of
// the span were heard with high confidence (0.99 passes, 0.98 does not) and the spelling is not
// close. The other applies when the span sits beside a recognized occurrence of the same term and
// its text does not support a repetition. A negative boost is left as it is.
TEST_F(RescorerCTCMatchTest, BoostIsWithheldFromConfidentWordsAndFromDoubles) {
    Tokens tokens;
    placeTokens(tokens, 5, letterIds("cobra"));
    const auto frames = logProbFrames(16, tokens);
    Config gated = fixedBoost();
    gated.confidentWordBiasGate = true;
    const float fullBoost = 3.0f;
    struct Case {
        std::string name;
        std::vector<TimedWord> words;
        std::vector<std::string> recognized;
        int first;
        int last;
        float similarity;
        float cbw;
        bool gate;
        float expectedBoost;
    };
    // The "kubernetes" pairs carry no confidences, so a 0.0 there comes from the neighbour, which
    // ends 0.05 s earlier. "cubernetes" is one edit away from the term, "cubanetes" three.
    const std::vector<Case> cases = {
        {"every word heard surely, spelled quite differently",
         {{"cobra", 0.5, 1.0, 0.99f}, {"net", 1.0, 1.25, 1.0f}},
         {},
         0,
         1,
         0.7f,
         3.0f,
         true,
         0.0f},
        {"one word heard less surely",
         {{"cobra", 0.5, 1.0, 0.98f}, {"net", 1.0, 1.25, 1.0f}},
         {},
         0,
         1,
         0.7f,
         3.0f,
         true,
         fullBoost},
        {"a word without a confidence",
         {{"cobra", 0.5, 1.0}, {"net", 1.0, 1.25, 1.0f}},
         {},
         0,
         1,
         0.7f,
         3.0f,
         true,
         fullBoost},
        {"the gate switched off",
         {{"cobra", 0.5, 1.0, 0.99f}, {"net", 1.0, 1.25, 1.0f}},
         {},
         0,
         1,
         0.7f,
         3.0f,
         false,
         fullBoost},
        {"a close spelling", {{"cubernetes", 0.5, 1.0, 0.99f}}, {}, 0, 0, 0.7f, 3.0f, true, fullBoost},
        {"next to the same term, the text saying the term",
         {{"kubernetes", 0.0, 0.5}, {"cubanetes", 0.55, 1.0}},
         {"Kubernetes"},
         1,
         1,
         1.0f,
         3.0f,
         true,
         fullBoost},
        {"next to the same term, spelled otherwise",
         {{"kubernetes", 0.0, 0.5}, {"cubanetes", 0.55, 1.0}},
         {"Kubernetes"},
         1,
         1,
         0.7f,
         3.0f,
         true,
         0.0f},
        {"next to the same term, one edit away",
         {{"kubernetes", 0.0, 0.5}, {"cubernetes", 0.55, 1.0}},
         {"Kubernetes"},
         1,
         1,
         0.7f,
         3.0f,
         true,
         fullBoost},
        {"a negative boost stays negative", {{"cobra", 0.5, 1.0, 0.99f}}, {}, 0, 0, 0.1f, -2.0f, true, -2.0f},
    };
    for (const Case& c : cases) {
        Config config = gated;
        config.confidentWordBiasGate = c.gate;
        const auto words = wordTimings(c.words);
        std::vector<CustomVocabularyTerm> terms;
        for (const std::string& text : c.recognized) terms.emplace_back(text);
        // An empty term list gives no recognized spans, so those cases exercise the confidence
        // rule by itself.
        const auto spans = VocabularyRescorer::recognizedVocabularySpans(words, terms);
        const CTCMatchCandidate candidate =
            candidateOver(words, c.first, c.last, "Kubernetes", c.similarity, letterIds("kubernetes"));
        const CTCMatchResult result =
            VocabularyRescorer(nullptr, CustomVocabularyContext{}, config, tokenizer_)
                .evaluateCTCMatch(candidate, words, spans, frames, frameDuration, c.cbw, margin);
        // Ends the test before an empty optional could be dereferenced below.
        ASSERT_TRUE(result.effectiveBoost) << c.name;
        EXPECT_FLOAT_EQ(*result.effectiveBoost, c.expectedBoost) << c.name;
    }
}

// Either the similarity or the spelling can qualify a phrase. A similarity of 0.8 is close
// whatever the text, and 1.0 also counts as a repetition. Below that the letters decide: one edit
// in ten passes both checks, while one edit in four ("kub" for "kube") passes the repetition check
// alone.
TEST(RescorerSpellingTest, CloseSpellingRepetitionAndConfidence) {
    struct Case {
        std::string phrase;
        std::string term;
        std::optional<std::string> alias;
        float similarity;
        bool close;
        bool repetition;
    };
    // A possessive ending does not count against the phrase, and the alias is compared as well, so
    // "kube's" matches "Kube" although it is far from the term.
    const std::vector<Case> cases = {
        {"anything", "Else", std::nullopt, 0.8f, true, false},
        {"anything", "Else", std::nullopt, 1.0f, true, true},
        {"cubernetes", "Kubernetes", std::nullopt, 0.1f, true, true},
        {"cubanetes", "Kubernetes", std::nullopt, 0.1f, false, false},
        {"cubanetes's", "Kubernetes", std::nullopt, 0.1f, false, false},
        {"kube's", "Kubernetes", "Kube", 0.1f, true, true},
        {"kub", "Kubernetes", "kube", 0.1f, false, true},
    };
    for (const Case& c : cases) {
        CTCMatchCandidate candidate;
        candidate.originalPhrase = c.phrase;
        candidate.vocabTerm = c.term;
        candidate.matchedAlias = c.alias;
        candidate.similarity = c.similarity;
        EXPECT_EQ(VocabularyRescorer::isCloseSpelling(candidate), c.close) << c.phrase << " / " << c.term;
        EXPECT_EQ(VocabularyRescorer::isTextSupportedRepetition(candidate), c.repetition)
            << c.phrase << " / " << c.term;
    }
    const auto words = wordTimings({{"a", 0, 1, 0.995f}, {"b", 1, 2, 0.99f}, {"c", 2, 3}});
    CTCMatchCandidate candidate;
    // An empty span is not confident, so a candidate without words cannot pass by default.
    EXPECT_FALSE(VocabularyRescorer::isConfidentlyHeard(candidate, words));
    // Exactly 0.99 is enough. The spans after this one fail for a word without a confidence and
    // for index 3, which is past the three words.
    candidate.spanIndices = {0, 1};
    EXPECT_TRUE(VocabularyRescorer::isConfidentlyHeard(candidate, words));
    candidate.spanIndices = {1, 2};
    EXPECT_FALSE(VocabularyRescorer::isConfidentlyHeard(candidate, words));
    candidate.spanIndices = {1, 3};
    EXPECT_FALSE(VocabularyRescorer::isConfidentlyHeard(candidate, words));
}

} // namespace
