/*
 * Runs the CTC beam search over small hand-made score frames and compares the text it returns.
 * Most cases go through the fixture, which fixes the vocabulary and the blank id 0; the others
 * call the search directly with a vocabulary of their own. Acoustic gaps are kept small, so that a
 * language model or a word bonus of known size flips the winner at a predictable point. Language
 * models are written to a temporary file and loaded back before the search gets them.
 */
#include "Korvane/VocabularyBoosting/ARPALanguageModel.h"
#include "Korvane/VocabularyBoosting/CtcBeam.h"
#include "Korvane/VocabularyBoosting/CtcBeamSearch.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using korvane::ARPALanguageModel;
using korvane::ctcBeamSearch;
using korvane::CtcVocabulary;
using Frames = std::vector<std::vector<float>>;

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// `size` scores at -8 except the ones given.
std::vector<float> frame(const std::map<std::int64_t, float>& scores, std::size_t size = 5) {
    // The floor is finite, so an id that is not listed is unlikely but still possible. That
    // differs from an id missing from a short frame, which has no score at all.
    std::vector<float> result(size, -8.0f);
    for (const auto& [id, score] : scores) result[static_cast<std::size_t>(id)] = score;
    return result;
}

TEST(CtcLogAddExpTest, AddsProbabilitiesInSinglePrecision) {
    EXPECT_EQ(korvane::logAddExp(minusInfinity, -2.0f), -2.0f);
    EXPECT_EQ(korvane::logAddExp(-3.0f, minusInfinity), -3.0f);
    EXPECT_EQ(korvane::logAddExp(minusInfinity, minusInfinity), minusInfinity);
    EXPECT_FLOAT_EQ(korvane::logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
    // exp(-1000) underflows to zero in single precision, so summing the plain probabilities would
    // give log(0). The exact answer needs the larger term factored out first.
    EXPECT_FLOAT_EQ(korvane::logAddExp(-1000.0f, -1000.0f), -1000.0f + std::log(2.0f));
}

class CtcBeamSearchTest : public ::testing::Test {
protected:
    // Blank 0; a and b start words, c continues one, 4 is a bare word start.
    const CtcVocabulary vocabulary_ = {{0, "<blank>"}, {1, "\u2581a"}, {2, "\u2581b"}, {3, "c"}, {4, "\u2581"}};

    std::string search(const Frames& frames, const ARPALanguageModel* lm = nullptr, float lmWeight = 0.0f,
                       float wordBonus = 0.0f, int beamWidth = 8, int tokenCandidates = 4) const {
        return ctcBeamSearch(frames, vocabulary_, lm, beamWidth, lmWeight, wordBonus, 0, tokenCandidates);
    }

    ARPALanguageModel model(std::string_view content) {
        // Each call overwrites the same file. The stream is a temporary that closes at the end of
        // its statement, so the content is flushed before the load reads it.
        const auto file = folder_ / "model.arpa";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return ARPALanguageModel::load(file);
    }

    platform::testing::TemporaryDirectory folder_;
};

TEST_F(CtcBeamSearchTest, NothingToSearchGivesEmptyText) {
    const auto a = frame({{1, -0.1f}, {0, -5.0f}});
    const struct {
        const char* name;
        Frames frames;
        int beamWidth;
        int tokenCandidates;
    } cases[] = {
        {"no frames", {}, 8, 4},         {"empty first frame", {{}, a}, 8, 4}, {"no beams", {a}, 0, 4},
        {"no candidates", {a, a}, 8, 0}, {"negative width", {a}, -1, 4},       {"negative candidates", {a}, 8, -3},
    };
    // The result is empty text, not an exception, even when a scorable frame follows an empty
    // first one or when a width is negative.
    for (const auto& c : cases) {
        EXPECT_EQ(search(c.frames, nullptr, 0.0f, 0.0f, c.beamWidth, c.tokenCandidates), "") << c.name;
    }
}

TEST_F(CtcBeamSearchTest, CollapsesRepeatsUnlessABlankSeparatesThem) {
    EXPECT_EQ(search({frame({{1, -0.1f}, {0, -5.0f}})}, nullptr, 0.0f, 0.0f, 1, 1), "a");
    EXPECT_EQ(search({frame({{2, -0.2f}, {0, -3.0f}, {1, -2.0f}})}), "b");
    EXPECT_EQ(search({frame({{1, -0.1f}, {0, -5.0f}}), frame({{1, -0.1f}, {0, -5.0f}})}), "a");
    // The blank keeps the two a tokens apart, and as each carries the word mark the text gets a
    // space.
    EXPECT_EQ(search({frame({{1, -0.05f}}), frame({{0, -0.05f}}), frame({{1, -0.05f}})}), "a a");
}

TEST_F(CtcBeamSearchTest, FrameShorterThanTheFirstScoresItsMissingIdsAsImpossible) {
    // The second frame lacks ids 2 to 4; an extension by b cannot happen there.
    EXPECT_EQ(search({frame({{2, -0.1f}}), {-0.1f, -3.0f}}), "b");
    // The middle frame scores the blank and nothing else, so b can neither repeat nor be replaced
    // there; it survives by way of the blank.
    EXPECT_EQ(search({frame({{2, -0.1f}}), {-9.0f}, frame({{0, -0.1f}})}), "b");
}

TEST_F(CtcBeamSearchTest, WordBonusCountsOncePerScoredWordAndOnlyWithAModel) {
    // "ac" is acoustically 0.2 better than "a b", which holds one word more.
    const Frames frames = {frame({{1, -0.1f}, {0, -5.0f}}), frame({{3, -0.6f}, {2, -0.8f}, {0, -5.0f}})};
    // Without a model neither weight nor bonus is applied. If it were, the bonus of 10 would lift
    // "a b" over "ac".
    for (const auto& [weight, bonus] : {std::pair{0.0f, 0.0f}, {1.0f, 10.0f}, {5.0f, -10.0f}}) {
        EXPECT_EQ(search(frames, nullptr, weight, bonus), "ac");
    }
    // With weight 0 the model's own scores drop out and the bonus acts alone. "ac" totals -0.7 and
    // "a b" -0.9, so the extra word wins once the bonus exceeds 0.2: 0.15 is too little and 0.25
    // is enough.
    const ARPALanguageModel empty;
    EXPECT_EQ(search(frames, &empty, 0.0f, 0.15f), "ac");
    EXPECT_EQ(search(frames, &empty, 0.0f, 0.25f), "a b");
    // A bare word start completes "a" and leaves no word for the final
    // flush, so "a b" is one flushed word ahead of it.
    const Frames bare = {frame({{1, -0.1f}, {0, -5.0f}}), frame({{4, -0.6f}, {2, -0.8f}, {0, -5.0f}})};
    EXPECT_EQ(search(bare, &empty, 0.0f, 0.15f), "a");
    EXPECT_EQ(search(bare, &empty, 0.0f, 0.25f), "a b");
}

TEST_F(CtcBeamSearchTest, SecondWordIsScoredWithTheFirstAsHistory) {
    const CtcVocabulary vocabulary = {{0, "<blank>"}, {1, "\u2581the"}, {2, "\u2581cat"}, {3, "\u2581hat"}};
    const auto lm = model("\\data\\\n"
                          "\\1-grams:\n"
                          "-1\tthe\n"
                          "-1\tcat\n"
                          "-1\that\n"
                          "\\2-grams:\n"
                          "-0.1\tthe cat\n"
                          "-3\tthe hat\n"
                          "-0.1\that the\n"
                          "\\end\\\n");
    // Acoustically "the hat" leads by 0.5 (-0.6 against -1.1). The bigrams favour "the cat" by 2.9
    // in base-10 logs, or about 6.7 in natural logs. Weight 1 therefore flips the result, while
    // weight 0.05 adds at most 0.34 and does not. The "hat the" entry would reward hat if the
    // history were read in the wrong order.
    const Frames frames = {frame({{1, -0.1f}, {0, -5.0f}}), frame({{3, -0.5f}, {2, -1.0f}, {0, -5.0f}})};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 8, 1.0f, 0.0f, 0, 4), "the hat");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 1.0f, 0.0f, 0, 4), "the cat");
    // A small weight leaves the acoustics in charge.
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 0.05f, 0.0f, 0, 4), "the hat");
}

TEST_F(CtcBeamSearchTest, UnknownIdContinuesTheWordInProgress) {
    // Id 3 has no piece: "a", 3, "b" is the single word "ab" to the model.
    const CtcVocabulary vocabulary = {{0, "<blank>"}, {1, "\u2581a"}, {2, "b"}, {4, "\u2581c"}};
    const auto lm = model("\\1-grams:\n-0.1\tab\n-3\ta\n-3\tb\n-3\tc\n");
    // "a c" leads "ab" by 0.1. The model gives ab -0.1 but a and c -3 each, so a weight of 0.3 is
    // enough to turn the order round, provided the id without a piece has not ended the word.
    const Frames frames = {frame({{1, -0.1f}}), frame({{3, -0.1f}}), frame({{2, -0.5f}, {4, -0.4f}})};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 8, 1.0f, 0.0f, 0, 4), "a c");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 0.3f, 0.0f, 0, 4), "ab");
}

TEST_F(CtcBeamSearchTest, TiesGoToTheLowerId) {
    const auto tied = frame({{2, -0.1f}, {1, -0.1f}, {0, -5.0f}});
    // The tie arises at a different stage in each call: choosing one candidate token, ranking the
    // finished beams, then pruning to a single beam. The last call shows that a better score still
    // beats a lower id.
    EXPECT_EQ(search({tied}, nullptr, 0.0f, 0.0f, 4, 1), "a");
    EXPECT_EQ(search({tied}, nullptr, 0.0f, 0.0f, 4, 2), "a");
    EXPECT_EQ(search({tied}, nullptr, 0.0f, 0.0f, 1, 2), "a");
    EXPECT_EQ(search({frame({{2, -0.1f}, {1, -0.2f}, {0, -5.0f}})}, nullptr, 0.0f, 0.0f, 4, 1), "b");
}

} // namespace
