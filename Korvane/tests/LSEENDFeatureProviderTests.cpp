/*
 * Feeds noise to the feature provider and checks the mel windows, decoder masks and warm-up counts
 * that come out. Audio is queued first, then windows are taken one by one until a null pointer
 * says that none is ready. A snapshot taken between the two can later be rolled back, which must
 * undo the audio queued since. Because a window needs a few frames beyond its own chunk, n audio
 * chunks with their context yield n - 1 windows here.
 */
#include "Korvane/Diarizer/LSEEND/LSEENDFeatureProvider.h"
#include "Korvane/tests/AudioFixtures.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

namespace korvane {
namespace {

using testing::noise;

// 8 kHz, hop 80, window 200 (FFT 256): one audio chunk is 1600 samples
// with 128 samples of context before and 48 after; a mel window is 23
// frames of 4 bands advancing by 20.
LSEENDMetadata metadata(std::int64_t convDelay = 3) {
    // 10 output frames × subsampling 2 × hop 80 give the 1600 samples of a chunk, so a change to
    // one of these three values invalidates the sample counts in the tests below.
    nlohmann::json config = {{"chunk_size", 10},  {"frame_duration_seconds", 0.1},
                             {"max_speakers", 4}, {"sample_rate", 8000},
                             {"max_nspks", 2},    {"hop_length", 80},
                             {"win_length", 200}, {"n_mels", 4},
                             {"context_size", 2}, {"subsampling", 2},
                             {"conv_delay", 3},   {"n_units", 4},
                             {"n_heads", 2},      {"enc_n_layers", 1},
                             {"dec_n_layers", 1}, {"conv_kernel_size", 3}};
    config["conv_delay"] = convDelay;
    return LSEENDMetadata::decode(config.dump());
}

// Reads count() consecutive floats from the start of the storage and ignores strides, so it suits
// dense float32 arrays only; padded rows would bring padding into the result.
std::vector<float> floats(const platform::coreml::MLMultiArray& array) {
    const auto* data = static_cast<const float*>(array.dataPointer());
    return std::vector<float>(data, data + array.count());
}

// The defaulted comparison is exact, float by float, so equal windows mean identical values and
// not merely close ones.
struct Emitted {
    std::vector<float> window;
    std::vector<float> mask;
    std::int64_t warmup = 0;
    bool operator==(const Emitted&) const = default;
};

// Drains the provider. The contents are copied out, so that windows from successive calls can be
// compared later whatever happens to the input behind the returned pointer.
std::vector<Emitted> emitAll(LSEENDFeatureProvider& provider) {
    std::vector<Emitted> emitted;
    while (LSEENDInput* input = provider.emitNextChunk())
        emitted.push_back({floats(*input->melFeatures()), floats(*input->decoderMask()), input->warmupFrames});
    return emitted;
}

// 1647 samples are one short of the 1600 plus 48 samples of right context that the first audio
// chunk needs.
TEST(LSEENDFeatureProviderTest, LessThanOneChunkWithContextEmitsNothing) {
    LSEENDFeatureProvider provider(metadata());
    provider.enqueueAudio(noise(1600 + 47, 7), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
}

// The delay is spread over the chunks, at most 10 frames in each: 25 becomes 10, 10 and 5. The
// first mask has a zero for each warm-up frame of its own chunk, so a delay of 25 zeroes 10
// entries there, not 25.
TEST(LSEENDFeatureProviderTest, LeadingMaskAndWarmUpCoverTheConvolutionDelay) {
    struct Case {
        std::int64_t convDelay;
        std::vector<std::int64_t> warmups;
        std::size_t leadingZeros;
    };
    for (const Case& testCase : {Case{3, {3, 0, 0}, 3}, Case{10, {10, 0, 0}, 10}, Case{25, {10, 10, 5}, 10}}) {
        LSEENDFeatureProvider provider(metadata(testCase.convDelay));
        provider.enqueueAudio(noise(4 * 1600 + 48, 7));
        const auto emitted = emitAll(provider);
        ASSERT_EQ(emitted.size(), 3u) << testCase.convDelay;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(emitted[i].warmup, testCase.warmups[i]) << testCase.convDelay;
        std::vector<float> mask(10, 1.0f);
        std::fill(mask.begin(), mask.begin() + static_cast<long>(testCase.leadingZeros), 0.0f);
        EXPECT_EQ(emitted[0].mask, mask) << testCase.convDelay;
    }
}

TEST(LSEENDFeatureProviderTest, WindowsShareContextAndStartNormalisedAtZero) {
    LSEENDFeatureProvider provider(metadata());
    // Three chunks give 60 mel frames, 62 with the two zero frames in front. Windows end at frames
    // 23 and 43; a third would need 63, so two are ready.
    provider.enqueueAudio(noise(3 * 1600 + 48, 7), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 2);
    const auto emitted = emitAll(provider);
    ASSERT_EQ(emitted.size(), 2u);
    ASSERT_EQ(emitted[0].window.size(), 23u * 4);
    // Two left-context frames of zeros, then the first real frame, which
    // equals the running mean that is taken out of it.
    for (std::size_t i = 0; i < 3 * 4; ++i) EXPECT_EQ(emitted[0].window[i], 0.0f) << i;
    EXPECT_NE(emitted[0].window[3 * 4], 0.0f);
    // Frames 20 to 22 of the first window are frames 0 to 2 of the second. They match exactly, so
    // a frame must keep its normalised value when it is used again, although the running mean has
    // moved on.
    EXPECT_EQ(std::vector<float>(emitted[0].window.begin() + 20 * 4, emitted[0].window.end()),
              std::vector<float>(emitted[1].window.begin(), emitted[1].window.begin() + 3 * 4));
}

TEST(LSEENDFeatureProviderTest, RollbackReplaysTheSameWindows) {
    LSEENDFeatureProvider provider(metadata());
    provider.enqueueAudio(noise(2 * 1600 + 48, 1));
    ASSERT_EQ(emitAll(provider).size(), 1u);
    auto snapshot = provider.takeSnapshot();
    // Kept in a variable because both runs must receive identical samples. Five chunks in all give
    // four windows, one of which was taken before the snapshot, hence three here.
    const std::vector<float> more = noise(3 * 1600, 2);
    provider.enqueueAudio(more);
    const auto first = emitAll(provider);
    ASSERT_EQ(first.size(), 3u);

    // This audio is queued after the snapshot and must vanish in the rollback; if it stayed, the
    // replayed windows would be shifted.
    provider.enqueueAudio(noise(1600, 3));
    provider.rollback(std::move(snapshot));
    provider.enqueueAudio(more);
    EXPECT_EQ(emitAll(provider), first);
}

TEST(LSEENDFeatureProviderTest, RollbackKeepingStateLeavesTheModelState) {
    for (const bool keepingState : {false, true}) {
        LSEENDFeatureProvider provider(metadata());
        provider.enqueueAudio(noise(2 * 1600 + 48, 7));
        LSEENDInput* input = provider.emitNextChunk();
        ASSERT_NE(input, nullptr);
        auto snapshot = provider.takeSnapshot();
        // Stands in for a model writing its state after the snapshot. A plain rollback brings back
        // the 0, and one that keeps the state leaves the 5.
        input->state().cnnWindow->setValue(0, 5.0);
        provider.enqueueAudio(noise(1600, 4));
        provider.rollback(std::move(snapshot), keepingState);
        EXPECT_EQ(input->state().cnnWindow->value(0), keepingState ? 5.0 : 0.0);
        // The extra 1600 samples would have completed a second window, so 0 shows that the queued
        // audio is rolled back in both modes.
        EXPECT_EQ(provider.readyChunks(), 0);
    }
}

TEST(LSEENDFeatureProviderTest, ClosingSilenceEndsOnAWholeChunk) {
    // flushSampleCount = 80 × (3 × 2 + 2) + 128 = 768 samples of silence,
    // then what completes the 1600-sample chunk they end in: 1000 samples
    // after the 128 leading zeros become two whole chunks (42 mel frames,
    // one window); no audio becomes one (22 frames, no window yet).
    for (const auto& [samples, windows] : {std::pair<std::size_t, std::int64_t>{1000, 1}, {0, 0}}) {
        LSEENDFeatureProvider provider(metadata());
        EXPECT_EQ(provider.flushSampleCount(), 768);
        provider.enqueueAudio(noise(samples, 7));
        provider.drainRightContextWithSilence(true);
        EXPECT_EQ(provider.readyChunks(), windows) << samples;
    }
}

} // namespace
} // namespace korvane
