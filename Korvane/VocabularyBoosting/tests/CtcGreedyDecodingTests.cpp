/*
 * Checks how CTC output becomes text: joining the pieces of given token ids, and greedy decoding,
 * which takes the best id per frame, merges repeats, drops blanks and then joins. The same scores
 * are passed as nested vectors and as multi-arrays of several types and memory layouts, and both
 * forms must give the same text. The nested result is the reference for the array tests, where
 * beam search is compared in the same way.
 */
#include "Korvane/VocabularyBoosting/CtcBeamSearch.h"
#include "Korvane/VocabularyBoosting/CtcGreedyDecoding.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using korvane::ctcGreedyDecode;
using korvane::CtcVocabulary;
using korvane::decodeCtcTokenIds;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Frames = std::vector<std::vector<float>>;
using Ids = std::vector<std::int64_t>;

// A frame of `size` scores whose best token is `best`.
std::vector<float> frameWithBest(std::int64_t best, std::size_t size) {
    // The best id must be below the size, since it is used as an index without a check.
    std::vector<float> frame(size, -5.0f);
    frame[static_cast<std::size_t>(best)] = -0.5f;
    return frame;
}

TEST(CtcTokenIdDecodingTest, JoinsPiecesAndTurnsMarksIntoSpaces) {
    const CtcVocabulary vocabulary = {
        {1, "\u2581he"}, {2, "llo"},        {3, "\u2581wor"}, {4, "ld"},  {5, "\u2581a"},
        {6, "\u2581"},   {7, "\u2581b"},    {8, "<unk>"},     {9, "x\n"}, {10, "\u00A0y\t\u3000"},
        {11, "\u2581"},  {-3, "\u2581neg"},
    };
    // This step does not merge repeats: ids 1, 1 give "he he". Ids without a piece are skipped
    // without breaking the word, so 1, 99, 2 is still "hello". Word marks become spaces one for
    // one, hence the double space in "a  b". Trimming takes spaces, tabs, the no-break space and
    // the ideographic space off the ends but keeps a newline, as "ax\n" shows.
    const struct {
        Ids ids;
        std::string text;
    } cases[] = {
        {{1, 2, 3, 4}, "hello world"},
        {{5, 6, 7}, "a  b"},
        {{}, ""},
        {{99, 100}, ""},
        {{1, 99, 2}, "hello"},
        {{8}, "<unk>"},
        {{5, 8, 7}, "a<unk> b"},
        {{5, 9}, "ax\n"},
        {{10}, "y"},
        {{1, 1}, "he he"},
        {{6, 11, 5, 6}, "a"},
        {{-3}, "neg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeCtcTokenIds(c.ids, vocabulary), c.text) << ::testing::PrintToString(c.ids);
}

class CtcGreedyDecodingTest : public ::testing::Test {
protected:
    // Blank 0; a starts a word, b continues one.
    const CtcVocabulary vocabulary_ = {
        {0, "<blank>"}, {1, "\u2581a"}, {2, "b"}, {3, "\u2581three"}, {7, "\u2581seven"}};

    // With the default size of 4 the ids may run from 0 to 3.
    Frames bestTokens(const Ids& best, std::size_t size = 4) {
        Frames frames;
        for (const auto id : best) frames.push_back(frameWithBest(id, size));
        return frames;
    }
};

TEST_F(CtcGreedyDecodingTest, CollapsesRepeatsAndDropsBlanks) {
    // a, a, blank, a, b, b → a, a, b
    EXPECT_EQ(ctcGreedyDecode(bestTokens({1, 1, 0, 1, 2, 2}), vocabulary_, 0), "a ab");
    EXPECT_EQ(ctcGreedyDecode(bestTokens({0, 0}), vocabulary_, 0), "");
    EXPECT_EQ(ctcGreedyDecode(Frames{}, vocabulary_, 0), "");
}

TEST_F(CtcGreedyDecodingTest, EmptyFrameDoesNotSeparateARepeat) {
    auto frames = bestTokens({1, 1});
    // The empty frame goes between the two a frames. If it counted as a blank or reset the
    // previous token, the text would be "a a".
    frames.insert(frames.begin() + 1, std::vector<float>{});
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary_, 0), "a");
}

TEST_F(CtcGreedyDecodingTest, LowestIdWinsEqualMaxima) {
    std::vector<float> frame(8, -2.0f);
    // Both ids have a piece of their own, so the text tells which of the two equal scores was
    // taken.
    frame[3] = -0.25f;
    frame[7] = -0.25f;
    EXPECT_EQ(ctcGreedyDecode(Frames{frame}, vocabulary_, 0), "three");
}

TEST_F(CtcGreedyDecodingTest, BlankOutsideTheVocabularySuppressesNothing) {
    // Token 0 is then an ordinary piece.
    EXPECT_EQ(ctcGreedyDecode(bestTokens({0, 1, 0}), vocabulary_, 42), "<blank> a<blank>");
    // With -1 no token can equal the blank id either, so nothing is dropped.
    EXPECT_EQ(ctcGreedyDecode(bestTokens({1, 2}), vocabulary_, -1), "ab");
}

// Adds one set of scores that the array tests share. The best ids per frame are 0, 1, 1, 0, 1 and
// then a tie between 2 and 3, which goes to 2, so greedy decoding gives "a ab". The values are
// halves or whole numbers, so even half precision stores them without rounding and the ties
// survive conversion.
class CtcMultiArrayTest : public CtcGreedyDecodingTest {
protected:
    // Scores every type below holds exactly, with ties and blanks in them.
    const Frames scores_ = {
        {-0.5f, -3.0f, -4.0f, -2.0f}, {-4.0f, -1.0f, -3.0f, -2.0f}, {-4.0f, -1.0f, -3.0f, -2.0f},
        {-0.5f, -3.0f, -4.0f, -2.0f}, {-4.0f, -1.0f, -3.0f, -2.0f}, {-3.0f, -2.0f, -1.0f, -1.0f},
    };

    std::size_t frameCount() const { return scores_.size(); }
    std::size_t vocabularySize() const { return scores_.front().size(); }

    // A dense [batches, frames, vocabulary] array whose later batches hold
    // other scores, so reading past the first would show.
    std::unique_ptr<MLMultiArray> dense(MLMultiArrayDataType type, std::int64_t batches = 1) const {
        const auto f = static_cast<std::int64_t>(frameCount());
        const auto v = static_cast<std::int64_t>(vocabularySize());
        auto array = std::make_unique<MLMultiArray>(std::vector<std::int64_t>{batches, f, v}, type);
        for (std::int64_t b = 0; b < batches; ++b) {
            for (std::int64_t t = 0; t < f; ++t) {
                for (std::int64_t k = 0; k < v; ++k) {
                    // Later batches favour id 2 in each frame, so a decoder that read them would
                    // add a "b" to the text.
                    const double value = b == 0 ? scores_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]
                                                : (k == 2 ? 0.0 : -9.0);
                    // The index counts elements in row-major order over batch, frame and token.
                    array->setValue((b * f + t) * v + k, value);
                }
            }
        }
        return array;
    }
};

TEST_F(CtcMultiArrayTest, ReadsEveryDataTypeLikeTheNestedScores) {
    const auto expected = ctcGreedyDecode(scores_, vocabulary_, 0);
    // Pins the reference itself. Without it, two decoders that both returned empty text would
    // still agree below.
    ASSERT_EQ(expected, "a ab");
    for (const auto type :
         {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        SCOPED_TRACE(static_cast<int>(type));
        // Two batches are passed, and the result must come from the first alone.
        EXPECT_EQ(ctcGreedyDecode(*dense(type, 2), vocabulary_, 0), expected);
        EXPECT_EQ(korvane::ctcBeamSearch(*dense(type, 2), vocabulary_, nullptr, 8, 0.0f, 0.0f, 0, 4),
                  korvane::ctcBeamSearch(scores_, vocabulary_, nullptr, 8, 0.0f, 0.0f, 0, 4));
    }
    // Integer scores: best ids 1, blank, 2 → "a", "b".
    MLMultiArray integers(std::vector<std::int64_t>{1, 3, 3}, MLMultiArrayDataType::int32);
    const std::vector<int> values = {-5, 0, -5, 0, -5, -5, -7, -7, -1};
    for (std::int64_t i = 0; i < 9; ++i) integers.setValue(i, values[static_cast<std::size_t>(i)]);
    EXPECT_EQ(ctcGreedyDecode(integers, vocabulary_, 0), "ab");
}

TEST_F(CtcMultiArrayTest, FollowsTransposedStrides) {
    // The same scores stored token-major: element (0, t, k) lives at k × F + t.
    const auto f = static_cast<std::int64_t>(frameCount());
    const auto v = static_cast<std::int64_t>(vocabularySize());
    std::vector<float> storage(static_cast<std::size_t>(f * v));
    for (std::int64_t t = 0; t < f; ++t) {
        for (std::int64_t k = 0; k < v; ++k) {
            storage[static_cast<std::size_t>(k * f + t)] =
                scores_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
        }
    }
    // The strides say that a step in time moves one element and a step in token moves F. With 6
    // frames and 4 tokens, token 2 of frame 1 is at 2 × 6 + 1 = 13; a reader assuming dense order
    // would look at 1 × 4 + 2 = 6.
    MLMultiArray transposed(storage.data(), {1, f, v}, MLMultiArrayDataType::float32, {f * v, 1, f});
    EXPECT_EQ(ctcGreedyDecode(transposed, vocabulary_, 0), ctcGreedyDecode(scores_, vocabulary_, 0));
    EXPECT_EQ(korvane::ctcBeamSearch(transposed, vocabulary_, nullptr, 4, 0.0f, 0.0f, 0, 2),
              korvane::ctcBeamSearch(scores_, vocabulary_, nullptr, 4, 0.0f, 0.0f, 0, 2));
}

TEST_F(CtcMultiArrayTest, TooFewDimensionsOrNoBatchGiveEmptyText) {
    const MLMultiArray flat(std::vector<std::int64_t>{6, 4}, MLMultiArrayDataType::float32);
    const MLMultiArray noBatch(std::vector<std::int64_t>{0, 6, 4}, MLMultiArrayDataType::float32);
    const MLMultiArray noFrames(std::vector<std::int64_t>{1, 0, 4}, MLMultiArrayDataType::float32);
    // A missing batch dimension, zero batches and zero frames each give empty text from both
    // decoders rather than an error.
    for (const auto* array : {&flat, &noBatch, &noFrames}) {
        EXPECT_EQ(ctcGreedyDecode(*array, vocabulary_, 0), "");
        EXPECT_EQ(korvane::ctcBeamSearch(*array, vocabulary_, nullptr, 4, 0.0f, 0.0f, 0, 2), "");
    }
}

TEST_F(CtcMultiArrayTest, ChoosesIdZeroWhenNoScoreBeatsMinusInfinity) {
    MLMultiArray array(std::vector<std::int64_t>{1, 2, 3}, MLMultiArrayDataType::float32);
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    for (std::int64_t i = 0; i < 3; ++i) array.setValue(i, minusInfinity);
    // Indexes 3 and 5 are ids 0 and 2 of the second frame. Index 4, id 1, is left at its initial
    // value, which must be above -1 for the expected "a" to win.
    array.setValue(3, -1.0);
    array.setValue(5, -1.0);
    // Frame 0 falls back to id 0, which with blank 2 is a token.
    EXPECT_EQ(ctcGreedyDecode(array, vocabulary_, 2), "<blank> a");
}

} // namespace
