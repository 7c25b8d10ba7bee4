/*
 * Checks the static functions that copy frames between Core ML arrays, and the reading of two
 * silence-gate settings from the environment. Sources are filled with values computed from row and
 * column, so an assertion can name the exact element a copy had to take. The parameterised tests
 * repeat the same copies on dense and on padded sources, while the plain ones cover strided
 * destinations, half precision and refused arguments. The settings tests set a variable, call
 * rereadVadSettings() and then ask the getter; that order matters because the getters answer from
 * the last read, not from the environment.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using korvane::ASRError;
using korvane::StreamingNemotronMultilingualAsrManager;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;
using Array = std::shared_ptr<MLMultiArray>;

namespace {

using Fill = std::function<float(std::int64_t, std::int64_t)>;

// Gives a distinct value to each (band, frame) pair as long as there are at most 1000 frames: (2,
// 5) gives 2006. The + 1 keeps element (0, 0) away from zero, so copied data cannot pass for zero
// fill. The largest values used here stay far below 2^24, so the floats are exact and can be
// compared with ==.
float melValue(std::int64_t band, std::int64_t frame) {
    return static_cast<float>(band * 1000 + frame + 1);
}
// The sign tells the origin: a negative element came from the cache, a positive one from the
// chunk, even where band and frame agree.
float cacheValue(std::int64_t band, std::int64_t frame) {
    return -melValue(band, frame);
}

// A [1, rows, columns] float array. The padded kind leaves five unused
// elements after every row and keeps the batch stride padded too; the
// padding holds NaN, so reading it anywhere shows.
Array makeArray(bool padded, std::int64_t rows, std::int64_t columns, const Fill& value) {
    // The dense kind lets the array allocate its own storage, and the loop can then index it as i
    // * columns + j.
    if (!padded) {
        auto array =
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, rows, columns}, MLMultiArrayDataType::float32);
        auto* data = static_cast<float*>(array->dataPointer());
        for (std::int64_t i = 0; i < rows; ++i)
            for (std::int64_t j = 0; j < columns; ++j) data[i * columns + j] = value(i, j);
        return array;
    }
    // For 128 rows of 112 columns the row stride is 117 and the batch stride 128 * 117 + 7 =
    // 14983. Code that derives offsets from the shape would take element (1, 0) from offset 112,
    // which is padding, instead of 117.
    const std::int64_t rowStride = columns + 5;
    const std::int64_t size = rows * rowStride + 7;
    auto* data = new float[size];
    // NaN compares unequal to everything, itself included, so one padding element copied into a
    // result fails its equality check.
    std::fill(data, data + size, std::numeric_limits<float>::quiet_NaN());
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t j = 0; j < columns; ++j) data[i * rowStride + j] = value(i, j);
    // The deleter has to use delete[] on a float pointer to match the new float[] above; the array
    // receives the buffer as void*.
    return std::make_shared<MLMultiArray>(data, std::vector<std::int64_t>{1, rows, columns},
                                          MLMultiArrayDataType::float32, std::vector<std::int64_t>{size, rowStride, 1},
                                          [](void* bytes) { delete[] static_cast<float*>(bytes); });
}

// Element (0, i, j) of a result, which must be dense.
float at(const MLMultiArray& array, std::int64_t i, std::int64_t j) {
    // EXPECT and not ASSERT, because googletest's fatal assertions need a function returning void.
    // On a strided array the failure is recorded and the read below still happens, with an index
    // that is right for dense data only.
    EXPECT_TRUE(array.isContiguous());
    return static_cast<const float*>(array.dataPointer())[i * array.shape()[2] + j];
}

using Shape = std::vector<std::int64_t>;

// The bool parameter picks the layout of the source arrays. Expected values are the same for both,
// so the result must not depend on the strides of the source.
class TensorCopyTest : public ::testing::TestWithParam<bool> {
protected:
    bool padded() const { return GetParam(); }
};

TEST_P(TensorCopyTest, MelInputPutsCacheThenChunkFrames) {
    const Array chunk = makeArray(padded(), 128, 112, melValue);
    const Array cache = makeArray(padded(), 128, 9, cacheValue);
    // No cache: nine zero frames first. A full cache fills them.
    for (const Array& cached : {Array(), cache}) {
        // The arguments after the chunk are the total frames, the bands and the frames reserved
        // for the cache: 121 = 9 + 112, so this chunk fills the input exactly.
        const Array input = Manager::prependMelCachePure(cached, *chunk, 121, 128, 9);
        ASSERT_EQ(input->shape(), (Shape{1, 128, 121}));
        ASSERT_EQ(input->dataType(), MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < 128; ++i) {
            for (std::int64_t j = 0; j < 9; ++j)
                ASSERT_EQ(at(*input, i, j), cached ? cacheValue(i, j) : 0.0f) << i << "," << j;
            // Chunk frames start at column 9 whether or not a cache was given: column 9 holds
            // chunk frame 0 and column 120 holds frame 111.
            for (std::int64_t j = 9; j < 121; ++j) ASSERT_EQ(at(*input, i, j), melValue(i, j - 9)) << i << "," << j;
        }
    }
}

TEST_P(TensorCopyTest, ShortAndLongChunksAndTheCacheTheyLeave) {
    // A five-frame chunk leaves a five-frame cache; the next input has zeros
    // between that cache and the chunk, and after the short chunk.
    const Array shortChunk = makeArray(padded(), 128, 5, melValue);
    // The cache length is the smaller of the chunk's frames and the nine asked for; a short chunk
    // is not padded up to nine.
    const Array shortCache = Manager::extractMelCachePure(*shortChunk, 128, 9);
    ASSERT_EQ(shortCache->shape(), (Shape{1, 128, 5}));
    // The cache sits at the left of its nine columns and the chunk still begins at column 9, so
    // columns 0-4 are cache, 5-8 zero, 9-13 chunk and 14-120 zero.
    const Array next = Manager::prependMelCachePure(makeArray(padded(), 128, 5, cacheValue), *shortChunk, 121, 128, 9);
    for (std::int64_t i = 0; i < 128; ++i) {
        for (std::int64_t j = 0; j < 5; ++j) {
            ASSERT_EQ(at(*shortCache, i, j), melValue(i, j));
            ASSERT_EQ(at(*next, i, j), cacheValue(i, j));
            ASSERT_EQ(at(*next, i, 9 + j), melValue(i, j));
        }
        // Covers the whole gap after the cache, then the first and the last column behind the
        // chunk.
        for (std::int64_t j : {5, 6, 7, 8, 14, 120}) ASSERT_EQ(at(*next, i, j), 0.0f) << j;
    }

    // 130 frames: the first 112 go in, the last nine become the cache.
    const Array longChunk = makeArray(padded(), 128, 130, melValue);
    const Array input = Manager::prependMelCachePure(nullptr, *longChunk, 121, 128, 9);
    const Array cache = Manager::extractMelCachePure(*longChunk, 128, 9);
    ASSERT_EQ(input->shape(), (Shape{1, 128, 121}));
    ASSERT_EQ(cache->shape(), (Shape{1, 128, 9}));
    for (std::int64_t i = 0; i < 128; ++i) {
        // Only 121 - 9 = 112 chunk frames fit, so the last column holds frame 111 and frames 112
        // to 129 are left out of the input.
        ASSERT_EQ(at(*input, i, 120), melValue(i, 111));
        // The cache is taken from the end of the whole chunk, not from the end of the part that
        // went in: 130 - 9 = 121 is its first frame.
        for (std::int64_t j = 0; j < 9; ++j) ASSERT_EQ(at(*cache, i, j), melValue(i, 121 + j));
    }
}

TEST_P(TensorCopyTest, OneFrameOfEncoderProjectionAndDecoderOutputs) {
    const Array encoded = makeArray(padded(), 1024, 14, melValue);
    // Frame 13 is the last of 14, the highest index accepted; 14 is among the refused cases
    // further down.
    const Array step = Manager::extractEncoderStep(*encoded, 13);
    ASSERT_EQ(step->shape(), (Shape{1, 1024, 1}));
    auto filled = std::make_shared<MLMultiArray>(Shape{1, 1024, 1}, MLMultiArrayDataType::float32);
    // The fill form writes into an array the caller already has, while the extract form returns a
    // new one. Both must pick the same column for a given frame.
    Manager::fillEncoderStep(*filled, *encoded, 4);
    for (std::int64_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(at(*step, i, 0), melValue(i, 13));
        ASSERT_EQ(at(*filled, i, 0), melValue(i, 4));
    }

    // The projection has time on axis 1 and channels on axis 2, the reverse of the encoder output
    // above, so one frame is a row here and a column there.
    const Array projection = makeArray(padded(), 14, 640, melValue);
    auto projected = std::make_shared<MLMultiArray>(Shape{1, 1, 640}, MLMultiArrayDataType::float32);
    Manager::fillEncoderProjStep(*projected, *projection, 0);
    // The first and the last row are both read, so a wrong row stride would show in the last one
    // even if row 0 came out right.
    const Array lastProjected = Manager::extractEncoderProjStep(*projection, 13);
    ASSERT_EQ(lastProjected->shape(), (Shape{1, 1, 640}));
    for (std::int64_t i = 0; i < 640; ++i) {
        ASSERT_EQ(at(*projected, 0, i), melValue(0, i));
        ASSERT_EQ(at(*lastProjected, 0, i), melValue(13, i));
    }

    const Array decoderOutput = makeArray(padded(), 640, 2, melValue);
    // Of the two decoder steps the first is kept, hence melValue(i, 0) and not melValue(i, 1).
    const Array decoderStep = Manager::sliceDecoderOutput(*decoderOutput);
    ASSERT_EQ(decoderStep->shape(), (Shape{1, 640, 1}));
    for (std::int64_t i = 0; i < 640; ++i) ASSERT_EQ(at(*decoderStep, i, 0), melValue(i, 0));
}

// Bool() yields false and true; the lambda puts "dense" or "padded" in the test names instead of
// an index.
INSTANTIATE_TEST_SUITE_P(DenseAndPadded, TensorCopyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "padded" : "dense"; });

TEST(TensorCopyChecksTest, FillWritesThroughTheDestinationsStrides) {
    // A destination whose elements sit two floats apart.
    std::vector<float> storage(8, -1.0f);
    // With strides {8, 2, 2} element (0, i, 0) lies at offset 2 * i, so the four values belong in
    // slots 0, 2, 4 and 6. The array works directly on the vector's memory, which therefore has to
    // outlive it.
    MLMultiArray destination(storage.data(), Shape{1, 4, 1}, MLMultiArrayDataType::float32, Shape{8, 2, 2});
    const Array encoded = makeArray(false, 4, 3, melValue);
    Manager::fillEncoderStep(destination, *encoded, 2);
    // The odd slots must still hold -1: a copy that treated the destination as dense would fill
    // slots 0 to 3 instead.
    EXPECT_EQ(storage,
              (std::vector<float>{melValue(0, 2), -1, melValue(1, 2), -1, melValue(2, 2), -1, melValue(3, 2), -1}));
}

TEST(TensorCopyChecksTest, HalfPrecisionSourcesAreWidenedThroughTheirStrides) {
    // A [1, 3, 4] projection in half precision whose rows are padded to six
    // elements; the padding holds a NaN.
    const auto half = [](float value) { return platform::coreml::floatToHalfBits(value); };
    // The results are multiples of 0.25 between -3.25 and 8.25, for example 0.5 * 21 - 3.25 = 7.25
    // for (2, 1). Half precision holds them exactly, so the widened floats can be compared without
    // a tolerance.
    const auto value = [](std::int64_t t, std::int64_t i) { return 0.5f * static_cast<float>(t * 10 + i) - 3.25f; };
    std::vector<std::uint16_t> storage(3 * 6, half(std::numeric_limits<float>::quiet_NaN()));
    for (std::int64_t t = 0; t < 3; ++t)
        for (std::int64_t i = 0; i < 4; ++i) storage[static_cast<std::size_t>(t * 6 + i)] = half(value(t, i));
    // Rows start at offsets 0, 6 and 12, and offsets 4 and 5 of each row are the NaN padding.
    const MLMultiArray projection(storage.data(), Shape{1, 3, 4}, MLMultiArrayDataType::float16, Shape{18, 6, 1});

    auto filled = std::make_shared<MLMultiArray>(Shape{1, 1, 4}, MLMultiArrayDataType::float32);
    Manager::fillEncoderProjStep(*filled, projection, 2);
    const Array extracted = Manager::extractEncoderProjStep(projection, 1);
    // The same frames of a channel-major encoder output: [1, 4, 3].
    const MLMultiArray encoded(storage.data(), Shape{1, 4, 3}, MLMultiArrayDataType::float16, Shape{18, 1, 6});
    // The view above swaps the two inner strides over the same storage: channel i of frame t is at
    // i + 6 * t. Channel 1 of frame 2 is therefore offset 13, the same element the projection
    // calls (2, 1).
    const Array step = Manager::extractEncoderStep(encoded, 2);
    for (std::int64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(at(*filled, 0, i), value(2, i));
        EXPECT_EQ(at(*extracted, 0, i), value(1, i));
        EXPECT_EQ(at(*step, i, 0), value(2, i));
    }
}

TEST(TensorCopyChecksTest, BrokenArgumentsThrowAndWriteNothing) {
    const Array encoded = makeArray(true, 1024, 14, melValue);
    const Array projection = makeArray(true, 14, 640, melValue);
    const Array mel = makeArray(false, 128, 112, melValue);
    // One channel short of the 1024 that a frame of the encoder output needs.
    auto destination = std::make_shared<MLMultiArray>(Shape{1, 1023, 1}, MLMultiArrayDataType::float32);
    auto* written = static_cast<float*>(destination->dataPointer());
    // The marker 7 differs from the source values these fills would write, so even a partly done
    // copy would be noticed at the end.
    std::fill(written, written + destination->count(), 7.0f);
    auto int32Array = std::make_shared<MLMultiArray>(Shape{1, 1024, 14}, MLMultiArrayDataType::int32);
    auto rank2 = std::make_shared<MLMultiArray>(Shape{1024, 14}, MLMultiArrayDataType::float32);

    struct Case {
        const char* name;
        // The call is wrapped so that it runs inside EXPECT_THROW and not while the table is being
        // built.
        std::function<void()> call;
    };
    // Several rows sit right at a limit: frame 14 of 14, 129 bands where the mel has 128, a cache
    // of 122 frames for an input of 121, and a total of 8 frames that cannot hold the 9 reserved
    // for the cache.
    for (const Case& c : std::vector<Case>{
             {"frame past the end", [&] { Manager::extractEncoderStep(*encoded, 14); }},
             {"negative frame", [&] { Manager::extractEncoderStep(*encoded, -1); }},
             {"projection frame past the end", [&] { Manager::extractEncoderProjStep(*projection, 14); }},
             {"destination too small", [&] { Manager::fillEncoderStep(*destination, *encoded, 0); }},
             {"projection destination too small",
              [&] { Manager::fillEncoderProjStep(*destination, *makeArray(false, 2, 1024, melValue), 1); }},
             {"destination of another type", [&] { Manager::fillEncoderStep(*int32Array, *encoded, 0); }},
             {"source of another type", [&] { Manager::extractEncoderStep(*int32Array, 0); }},
             {"source of another rank", [&] { Manager::sliceDecoderOutput(*rank2); }},
             {"decoder output without steps",
              [&] { Manager::sliceDecoderOutput(*makeArray(false, 640, 0, melValue)); }},
             {"too few chunk bands", [&] { Manager::prependMelCachePure(nullptr, *mel, 121, 129, 9); }},
             {"too few cache bands",
              [&] { Manager::prependMelCachePure(makeArray(false, 127, 9, cacheValue), *mel, 121, 128, 9); }},
             {"cache longer than the input",
              [&] { Manager::prependMelCachePure(makeArray(false, 128, 122, cacheValue), *mel, 121, 128, 9); }},
             {"pre-encode cache beyond the input", [&] { Manager::prependMelCachePure(nullptr, *mel, 8, 128, 9); }},
             {"too few bands for the cache", [&] { Manager::extractMelCachePure(*mel, 129, 9); }},
             {"negative cache length", [&] { Manager::extractMelCachePure(*mel, 128, -1); }},
         }) {
        EXPECT_THROW(c.call(), ASRError) << c.name;
    }
    // The size checks have to come before the first write; otherwise the refused fills would leave
    // part of a frame behind.
    for (std::int64_t i = 0; i < destination->count(); ++i) ASSERT_EQ(written[i], 7.0f);
}

TEST(SilentChunkGateSettingsTest, EnvironmentValuesParsedWhole) {
    struct Case {
        const char* value;
        float threshold;
    };
    // A rejected value reads as threshold 0. Accepted values lie strictly between 0 and 1 and must
    // be plain decimal or exponent notation with nothing around them; hexadecimal, nan and a
    // leading or trailing space are refused.
    for (const Case& c : std::vector<Case>{
             {"1.5", 0.0f},
             {"0", 0.0f},
             {" 0.01", 0.0f},
             {"0.01 ", 0.0f},
             {"-0.5", 0.0f},
             {"1", 0.0f},
             {"0x0.1p0", 0.0f},
             {"nan", 0.0f},
             {"", 0.0f},
             {"0.01", 0.01f},
             {"5e-2", 0.05f},
         }) {
        platform::testing::ScopedEnvironment environment;
        environment.set("KORVANE_VAD_RMS_THRESHOLD", c.value);
        // Without this call the getter would still answer with the value of the previous row.
        Manager::rereadVadSettings();
        EXPECT_EQ(Manager::vadRmsThreshold(), c.threshold) << "'" << c.value << "'";
    }
    struct HangoverCase {
        const char* value;
        std::int64_t chunks;
    };
    // The fallback here is 2, also for zero and negative counts. A sign before digits is fine, but
    // a lone "+" is not a number. The largest 64-bit value is taken as it is, while one more falls
    // back to 2 and is not clamped.
    for (const HangoverCase& c : std::vector<HangoverCase>{
             {"0", 2},
             {"-3", 2},
             {"2.5", 2},
             {" 5", 2},
             {"5 ", 2},
             {"+", 2},
             {"9223372036854775808", 2},
             {"5", 5},
             {"+5", 5},
             {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
         }) {
        platform::testing::ScopedEnvironment environment;
        environment.set("KORVANE_VAD_HANGOVER_CHUNKS", c.value);
        Manager::rereadVadSettings();
        EXPECT_EQ(Manager::vadHangoverChunks(), c.chunks) << "'" << c.value << "'";
    }
}

TEST(SilentChunkGateSettingsTest, ReadOnceNotAtEveryUse) {
    platform::testing::ScopedEnvironment environment;
    environment.unset("KORVANE_VAD_RMS_THRESHOLD");
    environment.set("KORVANE_VAD_HANGOVER_CHUNKS", "4");
    Manager::rereadVadSettings();
    // Once read, later changes of the environment are not seen.
    EXPECT_EQ(Manager::vadRmsThreshold(), 0.0f);
    EXPECT_EQ(Manager::vadHangoverChunks(), 4);
    // There is deliberately no reread after these two changes, so the getters must keep answering
    // 0 and 4.
    environment.set("KORVANE_VAD_RMS_THRESHOLD", "0.2");
    environment.set("KORVANE_VAD_HANGOVER_CHUNKS", "9");
    EXPECT_EQ(Manager::vadRmsThreshold(), 0.0f);
    EXPECT_EQ(Manager::vadHangoverChunks(), 4);
}

} // namespace
