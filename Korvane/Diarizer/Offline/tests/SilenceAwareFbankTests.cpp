/*
 * Checks how SilenceAwareFbank marks frames without signal and then shifts filterbank features by
 * a mean taken over the signal frames alone. silentFrames is tried directly on short recordings
 * whose frame borders can be counted by hand. recenterOnSignal gets the audio beside the features,
 * works out the silence from it and changes the features in place, so the tests compare the array
 * before and after.
 */
#include "Korvane/Diarizer/Offline/Extraction/SilenceAwareFbank.h"

#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t kBins = 3;
// With windows of 400 samples, (160000 − 400) / 160 rounds down to 997, and the first frame makes
// 998.
constexpr std::int64_t kFrames = 998; // frames over 160000 samples at a 160-sample hop

std::unique_ptr<MLMultiArray> audioArray(const std::vector<float>& samples) {
    auto audio = std::make_unique<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(samples.size())},
                                                MLMultiArrayDataType::float32);
    // The cast relies on the float32 type chosen above; the samples are copied, so the vector may
    // go away afterwards.
    std::copy(samples.begin(), samples.end(), static_cast<float*>(audio->dataPointer()));
    return audio;
}

// Distinct values per bin and frame, so a shift of the wrong size shows.
void fillFeatures(MLMultiArray& features) {
    for (std::int64_t b = 0; b < kBins; ++b)
        for (std::int64_t f = 0; f < kFrames; ++f) features.setValue(b * kFrames + f, 0.01 * f + 7.0 * b + 1.0);
}

TEST(SilenceAwareFbank, SilentFramesFollowTheWindowGeometry) {
    // 1000 samples: frame 3 spans 480 ..< 880.
    std::vector<float> audio(1000, 0.0f);
    // The last sample of frame 3 also lies in frame 4 (from 640) and frame 5 (from 800), while
    // frame 2 ends at 720 and frame 6 starts at 960. Exactly frames 3 to 5 therefore hold signal.
    audio[879] = 0.5f;
    auto mask = SilenceAwareFbank::silentFrames(audio, 8);
    EXPECT_EQ(mask, (std::vector<bool>{true, true, true, false, false, false, true, true}));

    audio[879] = std::numeric_limits<float>::quiet_NaN(); // NaN is signal, not silence
    EXPECT_FALSE(SilenceAwareFbank::silentFrames(audio, 8)[3]);
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(audio, 0).empty());
    // Frames that start past the end of the audio are silent.
    std::vector<float> loud(500, 1.0f);
    // Frame 3 starts at 480 and still sees 20 loud samples, which is enough for signal; frame 4
    // would start at 640.
    EXPECT_EQ(SilenceAwareFbank::silentFrames(loud, 5), (std::vector<bool>{false, false, false, false, true}));
}

TEST(SilenceAwareFbank, AllSilentOrAllSignalLeavesFeaturesUnchanged) {
    // With 0 there is no signal frame to average, with 0.25 no silent frame to leave out; in both
    // cases nothing may be subtracted.
    for (const float sample : {0.0f, 0.25f}) {
        SCOPED_TRACE(sample);
        const auto audio = audioArray(std::vector<float>(160000, sample));
        MLMultiArray features({1, 1, kBins, kFrames}, MLMultiArrayDataType::float32);
        fillFeatures(features);
        SilenceAwareFbank::recenterOnSignal(features, *audio);
        for (std::int64_t b = 0; b < kBins; ++b)
            for (std::int64_t f = 0; f < kFrames; ++f)
                ASSERT_FLOAT_EQ(features.value(b * kFrames + f), 0.01 * f + 7.0 * b + 1.0);
    }
}

TEST(SilenceAwareFbank, ZeroPaddingStaysOutOfTheMean) {
    std::vector<float> samples(160000, 0.0f);
    std::fill(samples.begin(), samples.begin() + 120000, 0.1f);
    const auto audio = audioArray(samples);

    const auto mask = SilenceAwareFbank::silentFrames(samples, kFrames);
    // Frame 749 starts at 119840 and catches the last 160 loud samples; frame 750 starts at
    // 120000, where the zeros begin.
    EXPECT_FALSE(mask[749]);
    EXPECT_TRUE(mask[750]);
    EXPECT_TRUE(mask[kFrames - 1]);

    MLMultiArray features({1, 1, kBins, kFrames}, MLMultiArrayDataType::float32);
    fillFeatures(features);
    SilenceAwareFbank::recenterOnSignal(features, *audio);
    for (std::int64_t b = 0; b < kBins; ++b) {
        // Mean of 0.01·f + 7b + 1 over f = 0 … 749.
        const double mean = 0.01 * 749.0 / 2.0 + 7.0 * b + 1.0;
        // Silent frames are shifted by the same mean, not cleared: in bin 0 the mean is 4.745, so
        // frame 750 goes from 8.5 to 3.755. A mean over all 998 frames would be 5.985 and miss by
        // 1.24.
        for (const std::int64_t f : {std::int64_t{0}, std::int64_t{749}, std::int64_t{750}, kFrames - 1})
            EXPECT_NEAR(features.value(b * kFrames + f), 0.01 * f + 7.0 * b + 1.0 - mean, 1e-3) << b << " " << f;
    }
}

TEST(SilenceAwareFbank, HonoursStridesAndLeavesOtherArraysAlone) {
    std::vector<float> samples(2000, 0.0f);
    std::fill(samples.begin(), samples.begin() + 100, 1.0f); // frame 0 signal, frames 1… silent
    const auto audio = audioArray(samples);

    // Frames-major storage: the frame dimension has the larger stride.
    std::vector<float> storage = {1, 10, 2, 20, 3, 30}; // [frame][bin], 3 frames × 2 bins
    // The array works directly on the vector's memory, which must outlive it. Bin b of frame f
    // lies at 2f + b, so code that assumed packed bins would mix the two.
    MLMultiArray features(storage.data(), {1, 1, 2, 3}, MLMultiArrayDataType::float32, {6, 6, 1, 2});
    SilenceAwareFbank::recenterOnSignal(features, *audio);
    // Frame 0 alone sets the means, 1 for the first bin and 10 for the second; subtracting them
    // turns frame 2 from 3, 30 into 2, 20.
    EXPECT_EQ(storage, (std::vector<float>{0, 0, 1, 10, 2, 20}));

    // Frame 0 is the only signal frame, so recentering would turn this 5 into 0; its survival
    // shows that a three-dimensional array is skipped.
    MLMultiArray threeD({1, 2, 3}, MLMultiArrayDataType::float32);
    threeD.setValue(0, 5.0);
    SilenceAwareFbank::recenterOnSignal(threeD, *audio);
    EXPECT_EQ(threeD.value(0), 5.0);

    // The shape fits this time, and the float64 type alone keeps the array from being changed.
    MLMultiArray doubles({1, 1, 2, 3}, MLMultiArrayDataType::float64);
    doubles.setValue(0, 5.0);
    SilenceAwareFbank::recenterOnSignal(doubles, *audio);
    EXPECT_EQ(doubles.value(0), 5.0);
}

} // namespace
} // namespace korvane
