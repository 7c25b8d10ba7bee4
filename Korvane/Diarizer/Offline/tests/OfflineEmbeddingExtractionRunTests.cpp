/*
 * Runs the embedding extractor from audio and segmentation chunks through to the finished
 * embeddings, using small test models written to disk by the fixture. Tests build a synthetic
 * recording and speaker masks, pass them to extractEmbeddings as a stream or as arrays, and check
 * frames, times and vectors in the results. Batch counts and skipped masks do not appear in the
 * results, so those are read from the profiling text on standard error.
 */
#include "Korvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "OfflineEmbeddingStandIns.h"
#include "PldaRhoStandIn.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;

// A sawtooth from 0.5 to 1.508 that repeats after 1009 samples. Ten-second windows of 160000
// samples are not a multiple of that, so neighbours start at different points: window 0 at 0.500,
// window 1 at 0.510. Tests that compare embeddings between windows depend on this difference.
std::vector<float> recording(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.5f + static_cast<float>((i * 7) % 1009) * 0.001f;
    return samples;
}

// Frames × 3 speaker weights, `active` for speaker 0 on every frame.
std::vector<std::vector<float>> speakerZero(std::size_t frames) {
    return std::vector<std::vector<float>>(frames, std::vector<float>{1.0f, 0.0f, 0.0f});
}

// Offset and frame duration are stored unchecked, so tests can pass NaN or 0.0 to reach the
// extractor's fallbacks.
SegmentationChunk chunk(std::int64_t index, double offset, double frameDuration,
                        std::vector<std::vector<float>> weights) {
    SegmentationChunk c;
    c.chunkIndex = index;
    c.chunkOffsetSeconds = offset;
    c.frameDuration = frameDuration;
    c.speakerWeights = std::move(weights);
    return c;
}

// Yields all chunks and finishes before anyone reads, so the stream holds the whole input and its
// consumer does not wait for a producer.
AsyncThrowingStream<SegmentationChunk> streamOf(std::vector<SegmentationChunk> chunks) {
    auto [stream, continuation] = AsyncThrowingStream<SegmentationChunk>::makeStream();
    for (auto& c : chunks) continuation.yield(std::move(c));
    continuation.finish();
    return stream;
}

class OfflineEmbeddingExtractionRunTest : public ::testing::Test {
protected:
    OfflineEmbeddingExtractor extractor(OfflineDiarizerConfig configuration = {}, bool withPlda = true) {
        // The counter gives each extractor its own folder, so a test that builds several does not
        // overwrite model files written earlier.
        const auto folder = tmp / std::to_string(++written);
        testing::OfflineEmbeddingStandIn embedding;
        // Has to agree with the 256 values the tests expect in embedding256.
        embedding.width = 256;
        std::optional<PLDATransform> plda;
        if (withPlda)
            plda.emplace(std::make_shared<const MLModel>(testing::PldaRhoStandIn{}.write(folder / "p")),
                         std::vector<double>{1.0});
        return OfflineEmbeddingExtractor(
            std::make_shared<const MLModel>(testing::OfflineFbankStandIn{}.write(folder / "f")),
            std::make_shared<const MLModel>(embedding.write(folder / "e")), std::move(plda), configuration);
    }

    // Owned by the fixture, so the model files outlast the extractors a test creates from them.
    TemporaryDirectory tmp;
    int written = 0;
};

TEST_F(OfflineEmbeddingExtractionRunTest, SeventyWindowsRunInBatchesOfThirtyTwoAndKeepTheirOrder) {
    // 70 windows of 160000 samples, 10 s each at 16 kHz. In batches of 32 they split into 32 + 32
    // + 6, hence the three batches expected from both the filterbank and PLDA stages; the last one
    // is partly filled.
    const auto samples = recording(70 * 160000);
    std::vector<SegmentationChunk> chunks;
    for (std::int64_t i = 0; i < 70; ++i) chunks.push_back(chunk(i, 10.0 * i, 10.0 / 589, speakerZero(589)));
    const auto run = extractor();
    ::testing::internal::CaptureStderr();
    const auto results = run.extractEmbeddings(ArrayAudioSampleSource(samples), streamOf(chunks));
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(standardError.find("[Profiling] Embedding timings: fbankTotal="), std::string::npos);
    EXPECT_NE(standardError.find("batches(fbank=3, plda=3)"), std::string::npos) << standardError;
    ASSERT_EQ(results.size(), 70u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].chunkIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(results[i].speakerIndex, 0);
        EXPECT_EQ(results[i].startFrame, 0);
        // endFrame is inclusive: 589 active frames run from 0 to 588.
        EXPECT_EQ(results[i].endFrame, 588);
        ASSERT_EQ(results[i].embedding256.size(), 256u);
        EXPECT_FLOAT_EQ(results[i].embedding256[1], 589.0f); // uniform weights reached the model
        ASSERT_EQ(results[i].rho128.size(), 128u);
        // Ties each rho vector to the embedding in the same result, so a mix-up between the two
        // batched stages shows up here.
        EXPECT_NEAR(results[i].rho128[0], results[i].embedding256[0] + 589.0, 1e-2);
    }
    // Guards the checks above: if different windows gave the same value, results in the wrong
    // order could go unnoticed.
    EXPECT_NE(results[0].embedding256[0], results[1].embedding256[0]);
}

TEST_F(OfflineEmbeddingExtractionRunTest, MasksDropOverlapAndTooSmallSlots) {
    // 40 frames at 4.0 s: speaker 0 on frames 10–20, speaker 2 on 20–39,
    // speaker 1 only a 0.001 on frame 30, which is no overlap.
    std::vector<std::vector<float>> weights(40, std::vector<float>(3, 0.0f));
    for (int f = 10; f <= 20; ++f) weights[f][0] = 1.0f;
    // Frame 20 belongs to both speakers and is the single overlapping frame. Speaker 0 has 11
    // active frames, speaker 2 has 20.
    for (int f = 20; f < 40; ++f) weights[f][2] = 1.0f;
    weights[30][1] = 0.001f;
    const auto samples = recording(20 * 16000);
    // Without frame 20 the clean masks last 10 × 0.016875 = 0.169 s and 19 × 0.016875 = 0.321 s.
    // Both are below a minimum of 1.0 s, so the full masks return and share frame 20. With a
    // minimum of 0.0 the clean masks stand, ending at 19 and starting at 21.
    const struct {
        double minimumSeconds;
        std::int64_t end0, start2;
    } cases[] = {{1.0, 20, 20}, {0.0, 19, 21}}; // too short a clean mask falls back to the full one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minimumSeconds);
        OfflineDiarizerConfig configuration;
        configuration.embedding.minSegmentDurationSeconds = c.minimumSeconds;
        const auto results =
            extractor(configuration)
                .extractEmbeddings(ArrayAudioSampleSource(samples), streamOf({chunk(0, 4.0, 0.016875, weights)}));
        // Speaker 1's lone 0.001 is too little to produce a result of its own.
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].speakerIndex, 0);
        EXPECT_EQ(results[0].startFrame, 10);
        EXPECT_EQ(results[0].endFrame, c.end0);
        EXPECT_DOUBLE_EQ(results[0].startTime, 4.0 + 10 * 0.016875);
        // The end time is the far edge of the inclusive last frame: for frame 20 it is 4.0 + 21 ×
        // 0.016875 = 4.354375.
        EXPECT_DOUBLE_EQ(results[0].endTime, 4.0 + (c.end0 + 1) * 0.016875);
        EXPECT_EQ(results[1].speakerIndex, 2);
        EXPECT_EQ(results[1].startFrame, c.start2);
        EXPECT_EQ(results[1].endFrame, 39);
        // Frame 30 keeps its full weight although speaker 1 has 0.001 there, so a trace that small
        // does not count as overlap.
        EXPECT_EQ(results[1].frameWeights[30], 1.0f);
        // Weights stay in the chunk's own frame numbering, one per frame, and are not trimmed to
        // the active range.
        EXPECT_EQ(results[1].frameWeights.size(), 40u);
    }
    EXPECT_DOUBLE_EQ(4.0 + 10 * 0.016875, 4.16875);
}

TEST_F(OfflineEmbeddingExtractionRunTest, ASimilarMaskReusesItsEmbeddingWithinOneFbankBatchOnly) {
    OfflineDiarizerConfig configuration;
    // Four identical masks in batches of two form the pairs 0–1 and 2–3, which places a batch
    // boundary between chunks 1 and 2.
    configuration.embedding.batchSize = 2;
    configuration.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f);
    const auto samples = recording(4 * 160000);
    std::vector<SegmentationChunk> chunks;
    for (std::int64_t i = 0; i < 4; ++i) chunks.push_back(chunk(i, 10.0 * i, 10.0 / 589, speakerZero(589)));
    ::testing::internal::CaptureStderr();
    const auto results = extractor(configuration).extractEmbeddings(ArrayAudioSampleSource(samples), streamOf(chunks));
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(results.size(), 4u);
    // Equal although the two windows hold different audio, so chunk 1 took over chunk 0's
    // embedding. Chunk 2 has the same mask but starts a new batch and is computed again, then
    // chunk 3 reuses it: two of four skipped.
    EXPECT_EQ(results[1].embedding256, results[0].embedding256);
    EXPECT_NE(results[2].embedding256, results[1].embedding256);
    EXPECT_EQ(results[3].embedding256, results[2].embedding256);
    EXPECT_NE(standardError.find(", skipped=2/4\n"), std::string::npos) << standardError;
}

TEST_F(OfflineEmbeddingExtractionRunTest, EmptyInputsGiveNoEmbeddingsAndNeedNoPlda) {
    // Built without a PLDA transform, so the empty results below also show that the transform is
    // not needed until there is something to flush.
    const auto run = extractor({}, false);
    const auto journal = platform::log::testing::captureJournal([&] {
        if (!run.extractEmbeddings(ArrayAudioSampleSource(recording(160000)), streamOf({})).empty()) std::_Exit(3);
    });
    if (!journal) GTEST_SKIP() << "no private journal here";
    bool logged = false;
    for (const auto& entry : journal->entries)
        logged = logged ||
                 (entry.count("MESSAGE") &&
                  entry.at("MESSAGE").find("Embedding extractor produced no valid speaker masks") != std::string::npos);
    EXPECT_TRUE(logged);
    // A run with no masks leaves out the profiling line as well.
    EXPECT_EQ(journal->standardError.find("[Profiling]"), std::string::npos) << journal->standardError;

    // The mask is valid here but there is no audio behind it, so the result is empty and nothing
    // is thrown. The same chunk with ten seconds of samples reaches the flush and throws.
    EXPECT_TRUE(
        run.extractEmbeddings(ArrayAudioSampleSource({}), streamOf({chunk(0, 0.0, 0.0, speakerZero(589))})).empty());
    // Without a PLDA transform the first flush is refused.
    EXPECT_THROW(run.extractEmbeddings(ArrayAudioSampleSource(recording(160000)),
                                       streamOf({chunk(0, 0.0, 0.0, speakerZero(589))})),
                 OfflineDiarizationError);
}

TEST_F(OfflineEmbeddingExtractionRunTest, OffsetsFallBackToTheChunkIndexAndRoundToSamples) {
    const auto samples = recording(30 * 16000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto run = extractor();
    // Chunk 1 has no usable offset and falls back to its index. Chunk 2 has a finite one, so that
    // wins over the 20 s its index would give: 0.5 / 16000 s × 16000 = 0.5 samples. A frame
    // duration of 0.0 makes both chunks use 10 s ÷ 589.
    const auto streamed = run.extractEmbeddings(
        ArrayAudioSampleSource(samples),
        streamOf({chunk(1, nan, 0.0, speakerZero(589)), chunk(2, 0.5 / 16000, 0.0, speakerZero(589))}));
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_DOUBLE_EQ(streamed[0].startTime, 10.0); // index × 10 s
    EXPECT_DOUBLE_EQ(streamed[0].endTime, 20.0);   // 589 frames of 10 s ÷ 589
    // Half a sample rounds to sample 1: the window the model saw starts there.
    const auto fromSampleOne =
        run.extractEmbeddings(ArrayAudioSampleSource(std::vector<float>(samples.begin() + 1, samples.end())),
                              streamOf({chunk(0, 0.0, 0.0, speakerZero(589))}));
    ASSERT_EQ(fromSampleOne.size(), 1u);
    // The recording changes from one sample to the next, so exact equality pins the window's start
    // to sample 1.
    EXPECT_EQ(streamed[1].embedding256, fromSampleOne[0].embedding256);

    // The array entry point: chunk 1 has no weights, chunk 2 no offset.
    SegmentationOutput segmentation;
    segmentation.numChunks = 3;
    segmentation.speakerWeights = {speakerZero(589), {}, speakerZero(589)};
    // One offset for three chunks: a list shorter than numChunks is accepted.
    segmentation.chunkOffsets = {0.0};
    segmentation.frameDuration = 10.0 / 589;
    const auto results = run.extractEmbeddings(samples, segmentation);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].chunkIndex, 0);
    // Skipping the chunk without weights does not renumber the later ones, so the fallback start
    // is still 2 × 10 s = 20 s.
    EXPECT_EQ(results[1].chunkIndex, 2);
    EXPECT_DOUBLE_EQ(results[1].startTime, 20.0);
}

} // namespace
} // namespace korvane
