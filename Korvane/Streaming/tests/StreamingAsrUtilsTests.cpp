/*
 * Checks the small helpers around streaming recognition: padding and converting audio, clearing
 * shared state, creating and extracting encoder caches, and the numbers that belong to each window
 * size. The audio helpers work directly on the caller's sample buffer, so the tests look at what
 * remains in it after success and after a failure. The cache tests cover the zero tensors that
 * begin a stream and the arrays taken from a prediction.
 */
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioConverterError.h"
#include "Korvane/Streaming/EncoderCacheManager.h"
#include "Korvane/Streaming/StreamingAsrUtils.h"
#include "Korvane/Streaming/StreamingChunkSize.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

using korvane::EncoderCacheManager;
using korvane::StreamingAsrUtils;
using korvane::StreamingChunkSize;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Frame length is set before the samples are written, and equals the capacity. Each value goes to
// all channels, so a stereo buffer made here has identical left and right signals.
std::unique_ptr<PcmBuffer> bufferOf(const AudioFormat& format, const std::vector<float>& samples) {
    auto buffer = PcmBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    for (std::size_t i = 0; i < samples.size(); ++i)
        for (std::uint32_t channel = 0; channel < format.channelCount; ++channel)
            buffer->setSample(static_cast<std::uint32_t>(i), channel, samples[i]);
    return buffer;
}

TEST(StreamingAsrUtilsTest, RemainingAudioIsOnePaddedChunk) {
    std::vector<float> buffer(100, 0.25f);
    std::vector<std::vector<float>> chunks;
    // The chunk arrives as a span over samples the callback does not own, hence the copy into a
    // vector. The result is true because a chunk was handed over; 100 samples are filled up with
    // 2460 zeros.
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(
        buffer, 2560, [&](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); }));
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].size(), 2560u);
    EXPECT_EQ(std::count(chunks[0].begin(), chunks[0].begin() + 100, 0.25f), 100);
    EXPECT_EQ(std::count(chunks[0].begin() + 100, chunks[0].end(), 0.0f), 2460);
    EXPECT_TRUE(buffer.empty());

    // An empty buffer yields false and no call, so ending a stream with nothing left costs no
    // window of pure silence.
    EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, [&](auto) { ADD_FAILURE(); }));
}

TEST(StreamingAsrUtilsTest, AFailingChunkKeepsTheBufferWithItsPadding) {
    std::vector<float> buffer(100, 0.25f);
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(
                     buffer, 2560, [](std::span<const float>) { throw std::runtime_error("chunk failed"); }),
                 std::runtime_error);
    // Padding is written into the caller's buffer before the callback runs, and clearing follows
    // only after it returns. A throw in between leaves 2560 samples instead of 100 or 0, so the
    // audio survives for another attempt.
    EXPECT_EQ(buffer.size(), 2560u);
}

TEST(StreamingAsrUtilsTest, AppendsConvertedAudioAndLeavesTheBufferOnFailure) {
    const korvane::AudioConverter converter;
    std::vector<float> samples{0.5f};
    // Audio already at 16 kHz mono comes through with its exact values and is added behind the 0.5
    // that was there; earlier samples are not replaced.
    StreamingAsrUtils::appendAudio(*bufferOf(AudioFormat::standard(16000, 1), {0.125f, -0.25f}), converter, samples);
    EXPECT_EQ(samples, (std::vector<float>{0.5f, 0.125f, -0.25f}));

    // 48 kHz stereo comes out as a third as many mono samples.
    StreamingAsrUtils::appendAudio(*bufferOf(AudioFormat::standard(48000, 2), std::vector<float>(4800, 0.1f)),
                                   converter, samples);
    // 4800 frames at 48 kHz become 1600 at 16 kHz, added to the 3 samples already held. The margin
    // of 2 allows for a resampler that rounds at the edges.
    EXPECT_NEAR(static_cast<double>(samples.size()), 3.0 + 1600.0, 2.0);

    std::vector<float> kept{1.0f};
    auto unconvertible = PcmBuffer::make({platform::audio::CommonFormat::pcmInt16, 48000, 6, false}, 100);
    unconvertible->setFrameLength(100);
    EXPECT_THROW(StreamingAsrUtils::appendAudio(*unconvertible, converter, kept), korvane::AudioConverterError);
    // Conversion has to succeed before anything is appended, so a refused format leaves no partial
    // audio in the stream.
    EXPECT_EQ(kept, std::vector<float>{1.0f});
}

TEST(StreamingAsrUtilsTest, SharedResetEmptiesBothListsAndTheCounter) {
    std::vector<float> audio{1, 2};
    std::vector<std::int64_t> ids{5, 6};
    std::int64_t chunks = 7;
    // All three are passed by reference and changed in the caller, which is why the test reads its
    // own variables afterwards.
    StreamingAsrUtils::resetSharedState(audio, ids, chunks);
    EXPECT_TRUE(audio.empty());
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(chunks, 0);
}

TEST(EncoderCacheManagerTest, InitialCachesAreZeroTensorsOfTheGivenShapes) {
    const auto zeros = EncoderCacheManager::createZeroArray({1, 128, 16}, MLMultiArrayDataType::float32);
    // The count is the product of the shape: 1 * 128 * 16 = 2048 elements.
    EXPECT_EQ(zeros->count(), 2048);
    // The shapes are given in the order channel, time, length. The first two become float32
    // tensors, while the length is int32.
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    EXPECT_EQ(caches.channel->shape(), (std::vector<std::int64_t>{17, 1, 70, 512}));
    EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.time->shape(), (std::vector<std::int64_t>{17, 1, 512, 8}));
    EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(caches.len->value(0), 0.0);
    // The length tensor is left out because its data is int32 and must not be read through a float
    // pointer; value(0) covered it above.
    for (const auto* array : {zeros.get(), caches.channel.get(), caches.time.get()}) {
        const auto* data = static_cast<const float*>(array->dataPointer());
        EXPECT_TRUE(std::all_of(data, data + array->count(), [](float v) { return v == 0.0f; }));
    }
}

TEST(EncoderCacheManagerTest, ExtractsThePredictionsOwnArraysAndNothingElse) {
    auto channel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, MLMultiArrayDataType::float32);
    auto len = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    const platform::coreml::MLDictionaryFeatureProvider output(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"c", channel}, {"l", len}});
    // No feature is called "t", so the time cache comes back null rather than raising an error.
    // Callers must check each cache before they replace the one they hold.
    const auto caches = EncoderCacheManager::extractCachesFromOutput(output, "c", "t", "l");
    // Comparing shared pointers tests identity: the result has to be the prediction's array, not
    // an equal copy.
    EXPECT_EQ(caches.channel, channel);
    EXPECT_EQ(caches.time, nullptr);
    EXPECT_EQ(caches.len, len);
}

TEST(StreamingChunkSizeTest, GeometryOfTheThreeWindowSizes) {
    // The fields follow the order of the checks below; chunk and shift are in samples, duration
    // and frameMs in milliseconds.
    struct Case {
        StreamingChunkSize size;
        std::int64_t duration, chunk, shift, mels, valid, preCache, frameMs;
        const char* subdirectory;
    };
    // The values depend on one another. At 16 kHz the chunk gives the duration, 10080 / 16 = 630
    // ms, so ms320 does not last 320 ms. Valid frames times frame duration give the shift: 2 * 40
    // = 80 ms is 1280 samples, 4 * 80 = 320 ms is 5120, and 16 * 80 = 1280 ms is 20480. Change one
    // and the token times drift from the audio.
    for (const Case& c :
         std::vector<Case>{{StreamingChunkSize::ms160, 160, 2560, 1280, 17, 2, 16, 40, "160ms"},
                           {StreamingChunkSize::ms320, 630, 10080, 5120, 64, 4, 9, 80, "320ms"},
                           {StreamingChunkSize::ms1280, 1280, 20480, 20480, 129, 16, 16, 80, "1280ms"}}) {
        EXPECT_EQ(korvane::durationMs(c.size), c.duration);
        EXPECT_EQ(korvane::chunkSamples(c.size), c.chunk);
        EXPECT_EQ(korvane::shiftSamples(c.size), c.shift);
        EXPECT_EQ(korvane::melFrames(c.size), c.mels);
        EXPECT_EQ(korvane::validOutputLen(c.size), c.valid);
        EXPECT_EQ(korvane::preCacheSize(c.size), c.preCache);
        EXPECT_EQ(korvane::frameDurationMs(c.size), c.frameMs);
        EXPECT_EQ(korvane::modelSubdirectory(c.size), c.subdirectory);
        // The folder name contains a slash and so spans two directory levels, which shows in the
        // path where downloaded models are stored.
        EXPECT_EQ("parakeet-eou-streaming/" + std::string(c.subdirectory), korvane::folderName(korvane::repo(c.size)));
    }
}

} // namespace
