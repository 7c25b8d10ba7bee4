/*
 * Exercises the static steps that work around the models: reading bucket sizes from folder names,
 * rounding predicted durations, adding them up to acoustic frames and fitting the last axis of an
 * array to a new length. The steps are called directly on small inputs, so no model is loaded.
 * Bucket cases use a temporary folder, and resize cases use arrays whose values tell their step,
 * so a misplaced value shows. Refusals are checked by their message, or for the frame cap by the
 * error case and its numbers.
 */
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3PipelineSteps.h"
#include "Korvane/TTS/tests/RaruraVavTestSupport.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Steps = RaruraVavV3PipelineSteps;
using platform::coreml::MLMultiArrayDataType;
using testing::expectInvalidInput;

TEST(RaruraVavV3Buckets, SizesComeFromPackageAndBundleNames) {
    platform::testing::TemporaryDirectory folder;
    // Size 64 exists as a package and as a compiled bundle and must be listed once. In 8a the
    // digit does not count, because the whole rest of the name has to be a number.
    for (const char* name : {"KokoroAlbert_64.mlpackage", "KokoroAlbert_64.mlmodelc", "KokoroAlbert_16.mlmodelc",
                             "KokoroAlbert_32.mlpackage", "KokoroAlbert_x.mlpackage", "KokoroAlbert_.mlmodelc",
                             "KokoroAlbert_8a.mlmodelc", "KokoroAlbert.mlmodelc", "KokoroDecoderPre_128.mlmodelc"})
        fs::create_directory(folder / name);
    // The size is well formed here, so the extension alone has to keep 48 out.
    std::ofstream(folder / "KokoroAlbert_48.bin") << "not a model";
    EXPECT_EQ(Steps::buckets(folder.path(), "KokoroAlbert_"), (std::vector<std::int64_t>{16, 32, 64}));
    EXPECT_EQ(Steps::buckets(folder.path(), "KokoroDecoderPre_"), (std::vector<std::int64_t>{128}));
}

TEST(RaruraVavV3Buckets, NamesThatAreNotASizeGiveNoBucket) {
    platform::testing::TemporaryDirectory folder;
    // The twenty digits exceed a 64-bit integer (about 9.2e18), so an overflowing size is skipped
    // like any other name instead of throwing.
    for (const char* name : {"KokoroAlbert_x.mlpackage", "KokoroAlbert_.mlmodelc", "KokoroAlbert_32.bin",
                             "KokoroAlbert_99999999999999999999.mlmodelc", "KokoroAlbert_+.mlpackage"})
        fs::create_directory(folder / name);
    EXPECT_TRUE(Steps::buckets(folder.path(), "KokoroAlbert_").empty());
    // A missing folder is an error, while an existing folder without matches gives an empty list.
    EXPECT_THROW(Steps::buckets(folder / "absent", "KokoroAlbert_"), fs::filesystem_error);
}

TEST(RaruraVavV3Durations, RoundHalfAwayFromZeroAndAtLeastOne) {
    // 2.5 must give 3, where rounding half to even would give 2. Both zeros and 0.4 round to 0 and
    // are raised to 1.
    EXPECT_EQ(Steps::durations({0.4f, 1.5f, 2.5f, -0.0f, 2000.0f, 0.0f}),
              (std::vector<std::int32_t>{1, 2, 3, 1, 2000, 1}));
    // NaN compares false with everything, so a range check passes it unless written to accept only
    // values inside the range.
    for (float bad : {-0.1f, 2000.5f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        expectInvalidInput([&] { Steps::durations({1.0f, bad}); }, "Invalid predicted durations");
}

TEST(RaruraVavV3Durations, TotalMustLieBetweenTwoAndTheCap) {
    EXPECT_EQ(Steps::acousticFrames({1000, 999, 1}), 2000);
    EXPECT_EQ(Steps::acousticFrames({1, 1}), 2);
    try {
        Steps::acousticFrames({1000, 1000, 1});
        FAIL() << "expected acousticFramesExceedCap";
    } catch (const RaruraVavError& error) {
        // get_if gives null for any other error case, and the assertion then ends the test before
        // cap is read.
        const auto* cap = std::get_if<RaruraVavError::AcousticFramesExceedCap>(&error.errorCase());
        ASSERT_NE(cap, nullptr) << error.what();
        EXPECT_EQ(cap->have, 2001);
        EXPECT_EQ(cap->cap, 2000);
    }
    for (const auto& durations : {std::vector<std::int32_t>{1}, std::vector<std::int32_t>{}})
        expectInvalidInput([&] { Steps::acousticFrames(durations); }, "Expected at least 2 acoustic frames");
}

// Channel c, step j holds c * 1000 + j + 1 (exact in half precision below 2048).
RaruraVavArrays::Array numbered(std::vector<std::int64_t> shape) {
    auto array = RaruraVavArrays::makeArray(shape, MLMultiArrayDataType::float16);
    const std::int64_t steps = shape.back();
    // Rows alternate between two levels: with 100 steps, index 199 is row 1, step 99, and holds
    // 1000 + 99 + 1 = 1100. The added 1 keeps zero out of the data, so zeros can only come from
    // padding.
    for (std::int64_t i = 0; i < array->count(); ++i)
        array->setValue(i, static_cast<double>((i / steps) % 2 * 1000 + i % steps + 1));
    return array;
}

TEST(RaruraVavV3ResizeTime, CutsOrExtendsTheLastAxisWithZeros) {
    auto source = numbered({1, 512, 100});
    auto longer = Steps::resizeTime(*source, 128);
    ASSERT_EQ(longer->shape(), (std::vector<std::int64_t>{1, 512, 128}));
    EXPECT_EQ(longer->dataType(), MLMultiArrayDataType::float16);
    auto shorter = Steps::resizeTime(*source, 50);
    ASSERT_EQ(shorter->shape(), (std::vector<std::int64_t>{1, 512, 50}));
    // Row c starts at c * 128 in the longer array but at c * 100 in the source, so a plain copy of
    // the flat data would fail from row 1 on.
    for (std::int64_t c : {0, 1, 255, 511}) {
        for (std::int64_t j = 0; j < 128; ++j)
            ASSERT_EQ(longer->value(c * 128 + j), j < 100 ? source->value(c * 100 + j) : 0.0) << c << "," << j;
        for (std::int64_t j = 0; j < 50; ++j) ASSERT_EQ(shorter->value(c * 50 + j), source->value(c * 100 + j));
    }
    auto flat = numbered({1, 7});
    auto flatLonger = Steps::resizeTime(*flat, 9);
    EXPECT_EQ(flatLonger->shape(), (std::vector<std::int64_t>{1, 9}));
    EXPECT_EQ(flatLonger->value(6), 7.0);
    EXPECT_EQ(flatLonger->value(8), 0.0);
}

TEST(RaruraVavV3ResizeTime, RefusesOtherShapesTypesAndLengths) {
    auto batch = numbered({2, 512, 100});
    auto single = RaruraVavArrays::makeArray({1, 512, 100}, MLMultiArrayDataType::float32);
    auto rank4 = numbered({1, 1, 4, 100});
    auto fine = numbered({1, 4, 100});
    struct Case {
        const platform::coreml::MLMultiArray* array;
        std::int64_t length;
    };
    // Each case breaks one rule: batch of 2, float32, rank 4, length zero, negative length.
    for (Case c : {Case{batch.get(), 128}, Case{single.get(), 128}, Case{rank4.get(), 128}, Case{fine.get(), 0},
                   Case{fine.get(), -3}})
        expectInvalidInput([&] { Steps::resizeTime(*c.array, c.length); }, "Invalid resize shape");
}

} // namespace
} // namespace korvane
