/*
 * Checks the search for the highest-scoring class in each frame of a logits array, and the copying
 * of its first rows. A helper lays hand-written rows out in memory with a chosen distance between
 * them and fills the gaps with a large value, so that reading by the wrong stride or width changes
 * the result. The same rows serve several layouts and number formats, which must all give the same
 * answers. The later tests cover frame counts out of range, NaN values and arrays of an unexpected
 * shape or type.
 */
#include "Korvane/ML/LogitsArgmax.h"

#include "platform/coreml/Float16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// [1, frames, width] logits over memory the array owns, rows `stride` apart;
// the padding between rows holds 1000, which would win any frame it leaked
// into.
std::shared_ptr<MLMultiArray> logits(const std::vector<std::vector<float>>& rows, std::int64_t stride,
                                     MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    // At least one row is required, as the width comes from the first; the other rows must be as
    // long, and stride must not be less than the width or rows would overwrite each other. Three
    // rows with stride 16 take 48 elements with strides {48, 16, 1}, so class 2 of frame 1 sits at
    // index 18.
    const auto frames = static_cast<std::int64_t>(rows.size());
    const auto width = static_cast<std::int64_t>(rows.front().size());
    const std::size_t count = static_cast<std::size_t>(frames * stride);
    if (type == MLMultiArrayDataType::float16) {
        auto* data = new std::uint16_t[count];
        for (std::size_t i = 0; i < count; ++i) data[i] = platform::coreml::floatToHalfBits(1000.0f);
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t v = 0; v < width; ++v)
                data[f * stride + v] = platform::coreml::floatToHalfBits(rows[std::size_t(f)][std::size_t(v)]);
        // The array takes over the buffer and frees it through this function. The cast back to the
        // allocated element type is required, because delete[] on a void pointer is undefined.
        return std::make_shared<MLMultiArray>(data, std::vector<std::int64_t>{1, frames, width}, type,
                                              std::vector<std::int64_t>{frames * stride, stride, 1},
                                              [](void* bytes) { delete[] static_cast<std::uint16_t*>(bytes); });
    }
    auto* data = new float[count];
    for (std::size_t i = 0; i < count; ++i) data[i] = 1000.0f;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t v = 0; v < width; ++v) data[f * stride + v] = rows[std::size_t(f)][std::size_t(v)];
    return std::make_shared<MLMultiArray>(data, std::vector<std::int64_t>{1, frames, width}, type,
                                          std::vector<std::int64_t>{frames * stride, stride, 1},
                                          [](void* bytes) { delete[] static_cast<float*>(bytes); });
}

// The last row holds only negative values, so a search that started from a best score of 0 would
// find no winner in it. Its maximum of -0.5 also appears twice, at ids 2 and 5.
const std::vector<std::vector<float>> rows = {
    {0.5f, -1.0f, 2.0f, 0.0f, 1.5f, 0.25f, -3.0f},
    {4.0f, 1.0f, 4.0f, 3.0f, 0.0f, 0.0f, 0.0f}, // equal maxima: the lower id
    {-2.0f, -1.5f, -0.5f, -0.75f, -1.0f, -0.5f, -3.0f},
};

// The second argument limits the number of frames, not of classes: 2 leaves out the last row and 0
// gives an empty result.
TEST(LogitsArgmaxTest, BestIdPerFrameWithTheLowerIdOnTies) {
    const auto array = logits(rows, 7);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*array, 3), (std::vector<std::int64_t>{2, 0, 2}));
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*array, 2), (std::vector<std::int64_t>{2, 0}));
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(*array, 0).empty());
}

TEST(LogitsArgmaxTest, PaddedRowsAreReadOnlyAsFarAsTheVocabulary) {
    // Seven classes in rows 16 apart: the padding's 1000s must never count.
    const auto array = logits(rows, 16);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*array, 3), (std::vector<std::int64_t>{2, 0, 2}));
    // Equality with the source rows also shows that each copied row has 7 values, not the 16 that
    // separate the rows in memory.
    EXPECT_EQ(LogitsArgmax::leadingRows(*array, 3), rows);
}

// Exact comparison works because every value in the rows, and the 1000 in the padding, can be
// represented in 16 bits. A value such as 0.1 would be rounded and break the second check.
TEST(LogitsArgmaxTest, SixteenBitLogitsReadAsTheirThirtyTwoBitValues) {
    const auto wide = logits(rows, 16);
    const auto narrow = logits(rows, 16, MLMultiArrayDataType::float16);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*narrow, 3), LogitsArgmax::argmaxPerFrame(*wide, 3));
    EXPECT_EQ(LogitsArgmax::leadingRows(*narrow, 3), LogitsArgmax::leadingRows(*wide, 3));
}

// The requested count is limited at both ends: 10 gives the three rows there are, and a negative
// count gives none.
TEST(LogitsArgmaxTest, LeadingRowsStopAtTheFramesTheArrayHas) {
    const auto array = logits(rows, 7);
    EXPECT_EQ(LogitsArgmax::leadingRows(*array, 10), rows);
    EXPECT_EQ(LogitsArgmax::leadingRows(*array, 1), (std::vector<std::vector<float>>{rows[0]}));
    EXPECT_TRUE(LogitsArgmax::leadingRows(*array, 0).empty());
    EXPECT_TRUE(LogitsArgmax::leadingRows(*array, -2).empty());
}

TEST(LogitsArgmaxTest, ANaNNeverWinsAFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparisons with NaN are false, so a search that took the first element as its best without
    // a check would stay stuck on it; the first frame catches this with its winner at id 2. A
    // frame of nothing but NaN gives id 0.
    const std::vector<std::vector<float>> damaged = {
        {nan, 1.0f, 3.0f},
        {2.0f, nan, 1.0f},
        {nan, nan, nan},
        {-std::numeric_limits<float>::infinity(), nan, std::numeric_limits<float>::infinity()},
    };
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16})
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits(damaged, 3, type), 4), (std::vector<std::int64_t>{2, 0, 0, 2}));
}

TEST(LogitsArgmaxTest, ArraysOfAnotherShapeOrTypeAreReadSafely) {
    // Fewer frames than asked for: only those there are.
    const auto array = logits(rows, 7);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*array, 9).size(), 3u);
    // A single dimension has no frame axis, so the result is empty even though there are seven
    // values.
    const MLMultiArray flat({7}, MLMultiArrayDataType::float32);
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(flat, 1).empty());
    // Doubles are read by value, not as 16-bit halves.
    MLMultiArray doubles({1, 2, 3}, MLMultiArrayDataType::float64);
    // Flat index 1 is class 1 of frame 0, and index 5 = 1 * 3 + 2 is class 2 of frame 1.
    for (std::int64_t i = 0; i < 6; ++i) doubles.setValue(i, i == 1 || i == 5 ? 9.0 : 0.5);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(doubles, 2), (std::vector<std::int64_t>{1, 2}));
}

} // namespace
} // namespace korvane
