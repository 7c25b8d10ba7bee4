/*
 * Runs the segmentation processor on generated models that mark a frame as speech for speaker 0
 * when the sample at that frame is exactly 1.0. The expected activity can therefore be read
 * straight from the audio. The processor cuts the source into ten-second windows every two
 * seconds, runs them through the model in batches, hands the chunks to an optional handler and
 * returns the whole output. The tests follow that path through window planning, chunk order,
 * pooled input buffers, the choice of output array, early stop and cancellation.
 */
#include "Korvane/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"

#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/tests/FailureDescription.h"
#include "OfflineSegmentationStandIn.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stop_token>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;
using testing::failureOf;
using StandIn = testing::OfflineSegmentationStandIn;

// Output features that carry no multi-array.
struct NoArrays : platform::coreml::MLFeatureProvider {
    // Names are listed although no value exists behind them, so the error text can be checked for
    // the names. A std::set iterates in sorted order, which makes that text predictable.
    std::set<std::string> featureNames() const override { return {"a", "b"}; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(std::string_view) const override {
        return std::nullopt;
    }
};

class OfflineSegmentationProcessorTest : public ::testing::Test {
protected:
    // The counter gives each model its own folder, so models built in one test do not overwrite
    // each other.
    MLModel model(StandIn standIn = {}) { return MLModel(standIn.write(tmp / std::to_string(++written))); }

    // Speaker 0 is active in frame f of the window at `start` exactly when
    // the stand-in saw a 1.0 at the frame's sample.
    static std::vector<float> speakerZero(const std::vector<float>& samples, std::int64_t start) {
        std::vector<float> active;
        for (std::int64_t f = 0; f < StandIn::frames; ++f) {
            const std::int64_t at = start + f * StandIn::frameStride;
            // Positions past the end of the audio count as silent, matching the zeros that pad a
            // window. The comparison is exact, so a quiet sample of 0.25 is silence too.
            active.push_back(at < static_cast<std::int64_t>(samples.size()) && samples[at] == 1.0f ? 1.0f : 0.0f);
        }
        return active;
    }

    static std::vector<float> column(const SegmentationOutput& output, std::size_t chunk) {
        std::vector<float> active;
        // Takes local speaker 0 out of every frame, the one whose activity speakerZero predicts.
        for (const auto& row : output.speakerWeights[chunk]) active.push_back(row[0]);
        return active;
    }

    TemporaryDirectory tmp;
    int written = 0;
    // Each test gets a fresh fixture, so a test may change the configuration without affecting the
    // others.
    OfflineDiarizerConfig config;
};

TEST_F(OfflineSegmentationProcessorTest, PlansZeroPaddedWindowsEveryTwoSeconds) {
    const MLModel segmentation = model();
    // A window is planned for each start that still lies inside the audio. For 80000 samples the
    // starts are 0, 32000 and 64000, since 96000 is past the end. For 160000 samples the fifth
    // start is 128000, and a sixth at 160000 would hold nothing but padding.
    struct Case {
        std::int64_t samples;
        std::vector<double> offsets;
    };
    for (const Case& testCase :
         std::vector<Case>{{1, {0.0}}, {80000, {0.0, 2.0, 4.0}}, {160000, {0.0, 2.0, 4.0, 6.0, 8.0}}}) {
        SCOPED_TRACE(testCase.samples);
        const std::vector<float> samples(static_cast<std::size_t>(testCase.samples), 1.0f);
        std::vector<SegmentationChunk> delivered;
        const SegmentationOutput output = OfflineSegmentationProcessor().process(
            ArrayAudioSampleSource(samples), segmentation, config, [&](const SegmentationChunk& chunk) {
                // The chunks are copied, so they can be compared with the returned output after
                // the call.
                delivered.push_back(chunk);
                return SegmentationChunkContinuation::proceed;
            });
        EXPECT_EQ(output.chunkOffsets, testCase.offsets);
        ASSERT_EQ(output.numChunks, static_cast<std::int64_t>(testCase.offsets.size()));
        EXPECT_EQ(output.numFrames, StandIn::frames);
        EXPECT_EQ(output.numSpeakers, 3);
        EXPECT_DOUBLE_EQ(output.frameDuration, 10.0 / StandIn::frames);
        ASSERT_EQ(delivered.size(), testCase.offsets.size());
        for (std::size_t k = 0; k < delivered.size(); ++k) {
            EXPECT_EQ(delivered[k].chunkIndex, static_cast<std::int64_t>(k));
            // The handler sees the same scores, under the same index, as the final output holds.
            EXPECT_EQ(delivered[k].logProbs, output.logProbs[k]);
            EXPECT_EQ(column(output, k), speakerZero(samples, static_cast<std::int64_t>(k) * 32000));
        }
    }
    // The last of the five windows over exactly one window's audio holds
    // 32000 samples, then zeros: frames 0 to 31 speak.
    const std::vector<float> samples(160000, 1.0f);
    const SegmentationOutput output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(samples), segmentation, config);
    std::vector<float> expected(StandIn::frames, 0.0f);
    std::fill(expected.begin(), expected.begin() + 32, 1.0f);
    EXPECT_EQ(column(output, 4), expected);
}

TEST_F(OfflineSegmentationProcessorTest, AnEmptySourceFailsBeforeAnythingRuns) {
    const MLModel segmentation = model();
    const auto journal = platform::log::testing::captureJournal([&] {
        bool called = false;
        const std::string error = failureOf([&] {
            OfflineSegmentationProcessor().process(ArrayAudioSampleSource({}), segmentation, config,
                                                   [&](const SegmentationChunk&) {
                                                       called = true;
                                                       return SegmentationChunkContinuation::proceed;
                                                   });
        });
        // The text is compared in full, so this error must come without the "Processing failed:"
        // prefix that other failures carry. A mismatch or a handler call ends the process with
        // status 3.
        if (called || error != "No speech detected in audio") std::_Exit(3);
    });
    if (!journal) GTEST_SKIP() << "no private journal here";
    // Any journal message at all is a failure here, and its text is reported.
    for (const auto& entry : journal->entries)
        if (entry.contains("MESSAGE")) ADD_FAILURE() << entry.at("MESSAGE");
    EXPECT_EQ(journal->standardError, "");
}

TEST_F(OfflineSegmentationProcessorTest, ThirtySevenWindowsUseTwoPooledBatchesWithUnbrokenIndices) {
    const MLModel segmentation = model();
    // Speech in a pattern that differs from window to window.
    std::vector<float> samples(37 * 32000);
    // Quiet samples are 0.25 rather than 0, so the byte comparison below can tell real audio from
    // padding. The two patterns repeat every 3000 and 35000 samples, neither of which divides the
    // step of 32000, so a window read from a neighbour's position does not match.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 1000) % 3 == 0 || (i / 7000) % 5 == 1 ? 1.0f : 0.25f;
    // The processor is kept in a variable because its buffer pool is examined after the call.
    const OfflineSegmentationProcessor processor;
    std::vector<std::int64_t> indices;
    ::testing::internal::CaptureStderr();
    const SegmentationOutput output =
        processor.process(ArrayAudioSampleSource(samples), segmentation, config, [&](const SegmentationChunk& chunk) {
            indices.push_back(chunk.chunkIndex);
            return SegmentationChunkContinuation::proceed;
        });
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    // The timings differ from run to run, so just the fixed start of the line is compared.
    EXPECT_TRUE(standardError.starts_with("[Profiling] Segmentation timings: windows=37 prepareTotal="))
        << standardError;
    std::vector<std::int64_t> expected(37);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i);
    // The indices run on from 31 to 32 across the batch boundary instead of starting again at 0.
    EXPECT_EQ(indices, expected);
    for (std::size_t k = 0; k < 37; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(output.chunkOffsets[k], 2.0 * static_cast<double>(k));
        EXPECT_EQ(column(output, k), speakerZero(samples, static_cast<std::int64_t>(k) * 32000));
    }

    // Both pooled inputs still hold their last batch: windows 0–31 and 32–36
    // (the last ones padded with zeros), equal to full reads of the audio.
    for (const std::int64_t n : {32, 5}) {
        SCOPED_TRACE(n);
        // The name, shape and data type must be the ones process() used, since the aim is to get
        // its buffers back with their contents.
        const auto pooled = processor.memoryOptimizer()->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_160000", {n, 1, 160000},
            platform::coreml::MLMultiArrayDataType::float32);
        const auto* rows = static_cast<const float*>(pooled->dataPointer());
        // The batch of five begins at window 32. That window ends exactly with the audio, 32 + 5 =
        // 37 steps, so windows 33 to 36 are the padded ones.
        const std::int64_t firstWindow = n == 32 ? 0 : 32;
        for (std::int64_t i = 0; i < n; ++i) {
            std::vector<float> window(160000, 0.0f);
            const std::int64_t start = (firstWindow + i) * 32000;
            for (std::int64_t s = 0; s < 160000 && start + s < static_cast<std::int64_t>(samples.size()); ++s)
                window[s] = samples[start + s];
            // Windows lie one after another, 160000 floats apart. Comparing bytes also catches
            // remains of earlier data in the padding.
            EXPECT_EQ(std::memcmp(rows + i * 160000, window.data(), window.size() * sizeof(float)), 0) << i;
        }
    }
}

TEST_F(OfflineSegmentationProcessorTest, AHandlerThatStopsStillGetsTheWholeOutputBack) {
    const MLModel segmentation = model();
    const std::vector<float> samples(160000, 1.0f);
    int calls = 0;
    const SegmentationOutput stopped = OfflineSegmentationProcessor().process(
        ArrayAudioSampleSource(samples), segmentation, config, [&](const SegmentationChunk&) {
            ++calls;
            return SegmentationChunkContinuation::stop;
        });
    // After the first stop the handler is left alone, but the remaining windows are still
    // computed.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stopped.numChunks, 5);
    // The result must equal that of a run without a handler, so stopping affects delivery and not
    // the output.
    EXPECT_EQ(stopped, OfflineSegmentationProcessor().process(ArrayAudioSampleSource(samples), segmentation, config));
}

TEST_F(OfflineSegmentationProcessorTest, ChoosesTheOutputArrayOrNamesWhatItGot) {
    const std::vector<float> samples(80000, 1.0f);
    // Every call writes and loads a new model, so the runs differ in nothing but the settings
    // passed in.
    const auto run = [&](StandIn standIn) {
        return OfflineSegmentationProcessor().process(ArrayAudioSampleSource(samples), model(standIn), config);
    };
    const SegmentationOutput reference = run({});
    // The array is also found under other output names, with identical results.
    EXPECT_EQ(run({.outputName = "log_probs"}), reference);
    EXPECT_EQ(run({.outputName = "speaker_scores"}), reference);
    // Half-precision scores are read value by value; they choose the same
    // speakers.
    EXPECT_EQ(run({.halfPrecision = true}).speakerWeights, reference.speakerWeights);
    // A four-dimensional output is refused, and the message quotes the shape that was received.
    EXPECT_EQ(failureOf([&] { run({.rank = StandIn::Rank::four}); }),
              "Processing failed: Unexpected segmentation output shape [1, 2, 3, 4]");

    // An output without any multi-array leaves nothing to choose.
    EXPECT_EQ(failureOf([] { OfflineSegmentationProcessor::selectOutputArray(NoArrays()); }),
              "Processing failed: Segmentation model missing expected multiarray output. Available: [\"a\", \"b\"]");
}

TEST_F(OfflineSegmentationProcessorTest, ATwoDimensionalOutputDecodesOnlyEachBatchsFirstWindow) {
    const std::vector<float> samples(80000, 1.0f);
    // The audio gives three windows, at 0, 2 and 4 s. Batches of two make the groups {0, 2} and
    // {4}, and the first window of each starts at 0 and 4 s.
    config.segmentation.batchSize = 2;
    std::vector<std::int64_t> indices;
    const SegmentationOutput output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(samples), model({.rank = StandIn::Rank::two}),
                                               config, [&](const SegmentationChunk& chunk) {
                                                   indices.push_back(chunk.chunkIndex);
                                                   return SegmentationChunkContinuation::proceed;
                                               });
    EXPECT_EQ(output.chunkOffsets, (std::vector<double>{0.0, 4.0}));
    // Indices count decoded chunks without a gap, so chunk 1 here is the window at 4 s. Code using
    // such an output has to take times from the offsets, not from index times step.
    EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1}));
    // The offset of 4 s is sample 64000, which shows that the scores belong to the window the
    // offset names.
    EXPECT_EQ(column(output, 1), speakerZero(samples, 64000));
}

TEST_F(OfflineSegmentationProcessorTest, ACancelDuringABatchEndsTheCallAfterIt) {
    const MLModel segmentation = model();
    const std::vector<float> samples(37 * 32000, 1.0f);
    std::stop_source stop;
    std::vector<std::int64_t> delivered;
    EXPECT_THROW(OfflineSegmentationProcessor().process(
                     ArrayAudioSampleSource(samples), segmentation, config,
                     [&](const SegmentationChunk& chunk) {
                         // The stop is requested during the very first delivery, while 31 chunks
                         // of the same batch are still waiting.
                         stop.request_stop();
                         delivered.push_back(chunk.chunkIndex);
                         return SegmentationChunkContinuation::proceed;
                     },
                     stop.get_token()),
                 CancellationError);
    // The first batch of 32 is delivered to its end, and the batch with the other five windows
    // delivers nothing. The caller gets the exception in place of a partial output.
    EXPECT_EQ(delivered.size(), 32u);
}

} // namespace
} // namespace korvane
