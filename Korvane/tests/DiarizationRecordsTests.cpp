/*
 * Checks the plain value types around the diarizer: configuration defaults, stage timings, chunk
 * embeddings, speaker segments, error texts and the validation of audio and embeddings. Timings
 * and embeddings are also written to JSON and read back, which fixes the stored keys and what
 * decoding does when one is absent. The tests share no state, and each builds its own values.
 */
#include "Korvane/Diarizer/Classic/AudioValidation.h"
#include "Korvane/Diarizer/Classic/DiarizerConfig.h"
#include "Korvane/Diarizer/Core/ChunkEmbedding.h"
#include "Korvane/Diarizer/Core/DiarizerError.h"
#include "Korvane/Diarizer/Core/PipelineTimings.h"
#include "Korvane/Diarizer/Core/TimedSpeakerSegment.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvane {
namespace {

using platform::foundation::decodeJson;
using platform::foundation::encodeJson;
using platform::foundation::parseJson;
using platform::foundation::writeJson;

// The numbers are spelled out because comparing the preset with a default-built record would not
// notice a change that affects both.
TEST(DiarizerConfigTest, DefaultPresetEqualsTheRecordOfDefaults) {
    const DiarizerConfig config;
    EXPECT_EQ(config, DiarizerConfig::defaultConfig);
    EXPECT_FLOAT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(config.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(config.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(config.minSilenceGap, 0.5f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_FLOAT_EQ(config.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_FLOAT_EQ(config.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(config.chunkOverlap, 0.0f);
    EXPECT_FALSE(config.exposeChunkEmbeddings);
}

TEST(PipelineTimingsTest, DerivesTotalsSharesAndTheBottleneck) {
    // The arguments are compilation, loading, segmentation, embedding, clustering and
    // post-processing. Inference adds only the middle three, 2 + 3 + 4 = 9, and processing adds
    // all six, 10.5. Clustering therefore has a share of 4 / 10.5 = 38.10 percent.
    const PipelineTimings timings(1, 0, 2, 3, 4, 0.5);
    EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds(), 9);
    EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds(), 10.5);
    EXPECT_EQ(timings.bottleneckStage(), "Speaker Clustering");
    const auto shares = timings.stagePercentages();
    ASSERT_EQ(shares.size(), 6u);
    EXPECT_NEAR(shares.at("Model Compilation"), 9.52, 0.005);
    EXPECT_NEAR(shares.at("Audio Loading"), 0, 0.005);
    EXPECT_NEAR(shares.at("Segmentation"), 19.05, 0.005);
    EXPECT_NEAR(shares.at("Embedding Extraction"), 28.57, 0.005);
    EXPECT_NEAR(shares.at("Speaker Clustering"), 38.10, 0.005);
    EXPECT_NEAR(shares.at("Post Processing"), 4.76, 0.005);
}

// The first stage in pipeline order wins a tie, so segmentation comes before embedding extraction
// at 3 seconds each, and compilation comes first when all are zero. A zero total gives an empty
// map instead of a division by zero.
TEST(PipelineTimingsTest, BottleneckKeepsTheEarlierStageOnTiesAndNoTotalGivesNoShares) {
    const PipelineTimings zero;
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
    EXPECT_EQ(PipelineTimings(1, 0.5, 3, 3, 2, 1).bottleneckStage(), "Segmentation");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One NaN stage makes the total NaN, which leaves no meaningful shares. The NaN stage must not
    // win the bottleneck either, so the one second of compilation does.
    const PipelineTimings notANumber(1, nan, 0, 0, 0, 0);
    EXPECT_EQ(notANumber.bottleneckStage(), "Model Compilation");
    EXPECT_TRUE(notANumber.stagePercentages().empty());
}

// The stored totals, 100 and 200, deliberately disagree with the stage times, whose sums are 9 and
// 10.5. Recomputing them on decoding would change the record, and the text written back would no
// longer match.
TEST(PipelineTimingsTest, DecodingKeepsStoredTotalsAndNeedsEveryKey) {
    const std::string stored = R"({"audioLoadingSeconds":0,"embeddingExtractionSeconds":3,)"
                               R"("modelCompilationSeconds":1,"postProcessingSeconds":0.5,)"
                               R"("segmentationSeconds":2,"speakerClusteringSeconds":4,)"
                               R"("totalInferenceSeconds":100,"totalProcessingSeconds":200})";
    const auto decoded = decodeJson<PipelineTimings>(parseJson(stored));
    EXPECT_DOUBLE_EQ(decoded.totalInferenceSeconds(), 100);
    EXPECT_DOUBLE_EQ(decoded.totalProcessingSeconds(), 200);
    EXPECT_DOUBLE_EQ(decoded.speakerClusteringSeconds(), 4);
    // The comparison is by exact text, so it also fixes the alphabetical order of the keys and the
    // lack of spaces.
    EXPECT_EQ(writeJson(encodeJson(decoded)), stored);

    // Only `totalProcessingSeconds` is left out here. It could be derived from the stages, but
    // decoding has to fail instead.
    const std::string withoutTotal = R"({"audioLoadingSeconds":0,"embeddingExtractionSeconds":3,)"
                                     R"("modelCompilationSeconds":1,"postProcessingSeconds":0.5,)"
                                     R"("segmentationSeconds":2,"speakerClusteringSeconds":4,)"
                                     R"("totalInferenceSeconds":9})";
    EXPECT_THROW(decodeJson<PipelineTimings>(parseJson(withoutTotal)), platform::foundation::JsonDecodingError);
}

TEST(ChunkEmbeddingTest, SurvivesAJsonRoundTripWithAnEmptyProjection) {
    // The last field is the empty projection. It has to be written as an empty list and not
    // dropped, since decoding needs its key.
    const ChunkEmbedding embedding{"3", 2, 1, 20.16875, 21.6875, {0.25f, -0.5f, 1.0f}, {}};
    const std::string text = writeJson(encodeJson(embedding));
    EXPECT_NE(text.find("\"rho128\":[]"), std::string::npos);
    EXPECT_EQ(decodeJson<ChunkEmbedding>(parseJson(text)), embedding);
    // Every key is required.
    EXPECT_THROW(decodeJson<ChunkEmbedding>(parseJson(R"({"speakerId":"3","chunkIndex":2,"speakerIndex":1,)"
                                                      R"("startTimeSeconds":1,"endTimeSeconds":2,"embedding256":[]})")),
                 platform::foundation::JsonDecodingError);
}

// Both segments are built from the same arguments, so `id` cannot be derived from the contents and
// two equal-looking segments can still be told apart.
TEST(TimedSpeakerSegmentTest, EverySegmentIsDistinctAndKnowsItsDuration) {
    const TimedSpeakerSegment first("1", {1, 0}, 2.5f, 4.0f, 0.9f);
    const TimedSpeakerSegment second("1", {1, 0}, 2.5f, 4.0f, 0.9f);
    EXPECT_FLOAT_EQ(first.durationSeconds(), 1.5f);
    EXPECT_NE(first.id, second.id);
}

// These are exact texts, so rewording a message means changing it here as well. `processingFailed`
// appends the detail it was given.
TEST(DiarizerErrorTest, DescribesEachCase) {
    EXPECT_STREQ(DiarizerError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_EQ(DiarizerError::notInitialized().localizedDescription(),
              "Diarization system not initialized. Call initialize() first.");
    EXPECT_EQ(DiarizerError::modelDownloadFailed().errorDescription(), "Failed to download required models.");
    EXPECT_EQ(DiarizerError::modelCompilationFailed().errorDescription(), "Failed to compile CoreML models.");
    EXPECT_EQ(DiarizerError::embeddingExtractionFailed().errorDescription(),
              "Failed to extract speaker embedding from audio.");
    EXPECT_EQ(DiarizerError::invalidAudioData().errorDescription(), "Invalid audio data provided.");
    EXPECT_EQ(DiarizerError::memoryAllocationFailed().errorDescription(), "Failed to allocate ANE-aligned memory.");
    EXPECT_EQ(DiarizerError::invalidArrayBounds().errorDescription(), "Array bounds exceeded for zero-copy view.");
}

// One recording can have several issues, and they are listed in a fixed order. Empty audio has all
// three, since it is also too short and has no level. One second is the shortest accepted length:
// 16000 samples pass and 15999 do not.
TEST(AudioValidationTest, ReportsShortEmptyAndQuietAudioInOrder) {
    const AudioValidation validation;
    struct Case {
        std::size_t count;
        float value;
        bool valid;
        float duration;
        std::vector<std::string> issues;
    };
    const std::vector<Case> cases = {
        {0, 0, false, 0, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
        {16000, 0.5f, true, 1.0f, {}},
        {15999, 0.5f, false, 15999.0f / 16000.0f, {"Audio too short (minimum 1 second)"}},
        {32000, 0.005f, false, 2.0f, {"Audio too quiet or silent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Every sample has the same value, so peak, mean and root mean square agree and the level
        // is simply `value`. The limit for quiet audio lies somewhere from 0.005 up to 0.5.
        const auto result = validation.validateAudio(std::vector<float>(c.count, c.value));
        EXPECT_EQ(result.isValid, c.valid);
        EXPECT_FLOAT_EQ(result.durationSeconds, c.duration);
        EXPECT_EQ(result.issues, c.issues);
    }
}

// For 256 equal values the Euclidean length is 16 times the value: 0.016 for the refused vector
// and 0.16 for the accepted one.
TEST(AudioValidationTest, AcceptsOnlyFiniteEmbeddingsOfSomeLength) {
    const AudioValidation validation;
    EXPECT_FALSE(validation.validateEmbedding(std::vector<float>(256, 0.001f)));
    EXPECT_TRUE(validation.validateEmbedding(std::vector<float>(256, 0.01f)));
    EXPECT_FALSE(validation.validateEmbedding({}));
    std::vector<float> withNaN(256, 0.5f);
    withNaN[17] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(validation.validateEmbedding(withNaN));
    // A single infinity makes the length infinite, which would pass any minimum, so finiteness
    // needs a check of its own.
    std::vector<float> withInfinity(256, 0.5f);
    withInfinity[3] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(validation.validateEmbedding(withInfinity));
}

} // namespace
} // namespace korvane
