#include "Korvane/Diarizer/Classic/DiarizerManager.h"

#include "DiarizerModelStandIns.h"
#include "Korvane/Diarizer/Core/DiarizerError.h"
#include "Korvane/Diarizer/Evaluation/DiarizationDER.h"
#include "Korvane/Diarizer/Speakers/SpeakerUtilities.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using platform::testing::TemporaryDirectory;
using testing::EmbeddingStandIn;
using testing::SegmentationStandIn;

// Together 300 × 0.016875 = 5.0625 s, so the scripted frames fill just the first half of a 10 s
// chunk and gaps appear between chunks.
constexpr std::int64_t frames = 300;
constexpr double step = 0.016875;

struct Run {
    int first;
    int last; // inclusive
    // Index into the model's seven classes: 1 to 3 are single slots 0 to 2, 4 is slots 0 and 1
    // together.
    int powersetClass;
};

// Class 0 (nobody) except in the runs.
std::vector<int> classes(const std::vector<Run>& runs) {
    std::vector<int> result(frames, 0);
    for (const Run& run : runs)
        for (int f = run.first; f <= run.last; ++f) result[static_cast<std::size_t>(f)] = run.powersetClass;
    return result;
}

struct Direction {
    int first;
    int last; // inclusive
    int axis;
};

// Each listed frame contributes 0.01 along its axis to the embedding of a
// mask that covers it; other frames contribute nothing.
std::vector<std::vector<float>> rows(const std::vector<Direction>& directions) {
    std::vector<std::vector<float>> result(frames, std::vector<float>(256, 0.0f));
    // A full mask over frames 0 to 99 on axis 0 thus sums to 100 × 0.01 = 1.0 there.
    for (const Direction& direction : directions)
        for (int f = direction.first; f <= direction.last; ++f)
            result[static_cast<std::size_t>(f)][static_cast<std::size_t>(direction.axis)] = 0.01f;
    return result;
}

// Scores that, once opened, make `powersetClass` win in frames first to last.
std::vector<std::vector<float>> gate(int first, int last, int powersetClass) {
    // The gate is multiplied by one audio sample and added to the base scores. With the sample at
    // 1 the 5.0 beats a base score of 1.0; with the sample at 0 the base class still wins.
    std::vector<std::vector<float>> scores(frames, std::vector<float>(7, 0.0f));
    for (int f = first; f <= last; ++f)
        scores[static_cast<std::size_t>(f)][static_cast<std::size_t>(powersetClass)] = 5.0f;
    return scores;
}

std::vector<float> along(int axis, float length) {
    std::vector<float> values(256, 0.0f);
    values[static_cast<std::size_t>(axis)] = length;
    return values;
}

class DiarizerManagerTest : public ::testing::Test {
protected:
    DiarizerModels models(const SegmentationStandIn& segmentation, const std::vector<Direction>& directions) {
        const auto folder = tmp / std::to_string(written++);
        return DiarizerModels::loadLocal(segmentation.write(folder),
                                         EmbeddingStandIn{frames, rows(directions)}.write(folder));
    }
    std::unique_ptr<DiarizerManager> manager(const DiarizerModels& loaded, DiarizerConfig config = {}) {
        auto result = std::make_unique<DiarizerManager>(config);
        result->initialize(loaded);
        return result;
    }

    static std::vector<float> seconds(double duration) {
        return std::vector<float>(static_cast<std::size_t>(duration * 16000), 0.0f);
    }

    TemporaryDirectory tmp;
    int written = 0;
};

TEST_F(DiarizerManagerTest, CutsTenSecondChunksAndReportsProgressPerChunkAndAtTheEnd) {
    // Slot 0 speaks in frames 0–99 of every chunk. Slot 1 speaks in frames
    // 150–249 only when the last sample the model sees is 1: set in the
    // second chunk, so the zero-padded third chunk must not carry it over.
    SegmentationStandIn segmentation{testing::scoresForClasses(classes({{0, 99, 1}}))};
    segmentation.gate = gate(150, 249, 2);
    segmentation.gateSample = 159999;
    auto diarizer = manager(models(segmentation, {{0, 99, 0}, {150, 249, 1}}));

    std::vector<float> audio = seconds(25);
    audio[160000 + 159999] = 1.0f;
    std::vector<double> progress;
    const auto result = diarizer->performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });

    // The chunks reach 10 and 20 s of 25 s, hence 0.4 and 0.8; the third reaches the end and gives
    // 1.0, followed by the closing 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    std::vector<std::pair<std::string, float>> seen;
    for (const auto& segment : result.segments) seen.emplace_back(segment.speakerId, segment.startTimeSeconds);
    // Slot 0 keeps speaker 1 across chunks because its embedding has the same direction each time.
    // Slot 1 starts at 150 × 0.016875 + 10 = 12.53125 s.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, float>>{
                        {"1", 0.0f}, {"1", 10.0f}, {"2", static_cast<float>(150 * step + 10.0)}, {"1", 20.0f}}));
    EXPECT_FALSE(result.speakerDatabase.has_value());
    EXPECT_FALSE(result.chunkEmbeddings.has_value());
    EXPECT_FALSE(result.timings.has_value());

    // Without audio there is no chunk to report, so just the closing 1.0 arrives.
    progress.clear();
    EXPECT_TRUE(
        diarizer->performCompleteDiarization({}, 16000, 0, [&](double p) { progress.push_back(p); }).segments.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(DiarizerManagerTest, EachRunOfASlotBecomesASegmentWithItsQuality) {
    auto diarizer = manager(
        models(SegmentationStandIn{testing::scoresForClasses(classes({{10, 99, 1}, {200, 299, 1}}))}, {{0, 299, 0}}));
    const auto result = diarizer->performCompleteDiarization(seconds(10));
    ASSERT_EQ(result.segments.size(), 2u);
    const auto& first = result.segments[0];
    const auto& second = result.segments[1];
    // Slot 0's mask covers 190 frames of 0.01 each.
    const std::vector<float> embedding = along(0, 1.9f);
    float sumOfSquares = 0;
    for (const float value : first.embedding) sumOfSquares += value * value;
    // Taken from the returned embedding, not from 1.9, so that rounding in the model's sum cannot
    // upset the close comparisons below. The length is divided by 10 and capped at 1.
    const float m = std::min(std::sqrt(sumOfSquares) / 10.0f, 1.0f);
    EXPECT_NEAR(m, 0.19f, 1e-5);
    EXPECT_EQ(first.startTimeSeconds, static_cast<float>(10 * step));
    // The end is exclusive: the last frame is 99, and the segment ends where frame 100 begins, at
    // 1.6875 s.
    EXPECT_EQ(first.endTimeSeconds, static_cast<float>(100 * step));
    EXPECT_EQ(second.startTimeSeconds, static_cast<float>(200 * step));
    EXPECT_EQ(second.endTimeSeconds, static_cast<float>(300 * step));
    // All active frames of the slot over this run's own 90, times m: about 2.11 × 0.19 = 0.40. The
    // 100-frame run gets 1.9 × 0.19 = 0.36, so the shorter run scores higher.
    EXPECT_FLOAT_EQ(first.qualityScore, (190.0f / 90.0f) * m);
    EXPECT_FLOAT_EQ(second.qualityScore, (190.0f / 100.0f) * m);
    EXPECT_EQ(first.speakerId, "1");
    ASSERT_EQ(first.embedding.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(first.embedding[i], embedding[i], 1e-5) << i;
}

TEST_F(DiarizerManagerTest, RunsShorterThanTheMinimumSpeechAreDropped) {
    // 50 frames last 0.84375 s and 60 last 1.0125 s; the default minimum falls between the two.
    auto diarizer = manager(
        models(SegmentationStandIn{testing::scoresForClasses(classes({{0, 49, 1}, {100, 159, 1}}))}, {{0, 299, 0}}));
    const auto result = diarizer->performCompleteDiarization(seconds(10));
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].startTimeSeconds, static_cast<float>(100 * step));
    EXPECT_EQ(result.segments[0].endTimeSeconds, static_cast<float>(160 * step));
}

TEST_F(DiarizerManagerTest, ASlotNeedsMoreActivityThanTheMinimumToBeIdentified) {
    DiarizerConfig config;
    // Low enough that run length cannot decide: 10 frames last 0.16875 s. What remains is the
    // slot's frame count, where 10 is too few and 11 suffices.
    config.minSpeechDuration = 0.1f;
    config.exposeChunkEmbeddings = true;
    auto diarizer = manager(models(SegmentationStandIn{testing::scoresForClasses(classes({{0, 9, 1}, {100, 110, 2}}))},
                                   {{0, 9, 0}, {100, 110, 1}}),
                            config);
    const auto result = diarizer->performCompleteDiarization(seconds(10));
    ASSERT_EQ(result.segments.size(), 1u);
    // The rejected slot 0 uses up no number, so slot 1 becomes speaker 1.
    EXPECT_EQ(result.segments[0].speakerId, "1");
    EXPECT_EQ(result.segments[0].startTimeSeconds, static_cast<float>(100 * step));
    ASSERT_TRUE(result.chunkEmbeddings.has_value());
    ASSERT_EQ(result.chunkEmbeddings->size(), 1u);
    const ChunkEmbedding& chunk = result.chunkEmbeddings->front();
    EXPECT_EQ(chunk.speakerId, "1");
    EXPECT_EQ(chunk.chunkIndex, 0);
    EXPECT_EQ(chunk.speakerIndex, 1);
    EXPECT_DOUBLE_EQ(chunk.startTimeSeconds, 100 * step);
    EXPECT_DOUBLE_EQ(chunk.endTimeSeconds, 111 * step);
    EXPECT_TRUE(chunk.rho128.empty());
    EXPECT_EQ(diarizer->speakerManager.speakerCount(), 1u);
}

TEST_F(DiarizerManagerTest, OverlappedFramesStayOutOfBothSlotsEmbeddings) {
    DiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    // Class 4 activates slots 0 and 1 at once, and just those overlapped frames add to axis 0. If
    // they entered either mask, axis 0 would show up in that slot's embedding.
    auto diarizer = manager(
        models(SegmentationStandIn{testing::scoresForClasses(classes({{0, 99, 4}, {100, 199, 1}, {200, 299, 2}}))},
               {{0, 99, 0}, {100, 199, 1}, {200, 299, 2}}),
        config);
    const auto result = diarizer->performCompleteDiarization(seconds(10));
    ASSERT_TRUE(result.chunkEmbeddings.has_value());
    ASSERT_EQ(result.chunkEmbeddings->size(), 2u);
    // ASSERT_EQ leaves just this lambda, so a wrong size stops the element loop but not the rest
    // of the test.
    const auto expectAlong = [](const std::vector<float>& embedding, int axis) {
        ASSERT_EQ(embedding.size(), 256u);
        for (std::size_t i = 0; i < 256; ++i)
            EXPECT_NEAR(embedding[i], static_cast<int>(i) == axis ? 1.0f : 0.0f, 1e-5) << i;
    };
    expectAlong((*result.chunkEmbeddings)[0].embedding256, 1);
    expectAlong((*result.chunkEmbeddings)[1].embedding256, 2);
    // Slot 0 spans frames 0–199, overlapped ones included.
    EXPECT_DOUBLE_EQ((*result.chunkEmbeddings)[0].startTimeSeconds, 0.0);
    EXPECT_DOUBLE_EQ((*result.chunkEmbeddings)[0].endTimeSeconds, 200 * step);
}

TEST_F(DiarizerManagerTest, ChunkEmbeddingsGiveOneCleanEmbeddingPerSpeakerAndTheSegmentsScoreAgainstTheScript) {
    DiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    auto diarizer = manager(models(SegmentationStandIn{testing::scoresForClasses(classes({{0, 99, 1}, {150, 249, 2}}))},
                                   {{0, 99, 0}, {150, 249, 1}}),
                            config);
    const auto result = diarizer->performCompleteDiarization(seconds(10));

    const auto clean = SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 1.0, 1.0, 0.3f, 0.5, 1);
    ASSERT_EQ(clean.size(), 2u);
    const auto expectAlong = [](const std::vector<float>& embedding, int axis) {
        ASSERT_EQ(embedding.size(), 256u);
        for (std::size_t i = 0; i < 256; ++i)
            EXPECT_NEAR(embedding[i], static_cast<int>(i) == axis ? 1.0f : 0.0f, 1e-5) << i;
    };
    expectAlong(clean.at("1"), 0);
    expectAlong(clean.at("2"), 1);

    // The script's reference, each turn over a second on the segmentation grid.
    const std::vector<DERSpeakerSegment> reference = {{"A", 0, 100 * step}, {"B", 150 * step, 250 * step}};
    std::vector<DERSpeakerSegment> hypothesis;
    for (const auto& segment : result.segments)
        hypothesis.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    const auto score = DiarizationDER::compute(reference, hypothesis, 0.01, 0.25);
    EXPECT_DOUBLE_EQ(score.der, 0);
    // The two turns hold 2 × 1.6875 = 3.375 s. The bound proves that the zero error comes from
    // scored speech and not from an empty comparison.
    EXPECT_GT(score.totalRefSpeech, 2.5);
    EXPECT_EQ(score.mapping, (std::map<std::string, std::string>{{"1", "A"}, {"2", "B"}}));
}

TEST_F(DiarizerManagerTest, ASecondCallKnowsTheFirstCallsSpeakersAndContinuesTheNumbering) {
    // Slot 1 speaks only when the first sample is 1.
    SegmentationStandIn segmentation{testing::scoresForClasses(classes({{0, 99, 1}}))};
    segmentation.gate = gate(100, 199, 2);
    auto diarizer = manager(models(segmentation, {{0, 99, 0}, {100, 199, 1}}));

    // All zeros leave the gate shut, so the manager meets and stores just the first voice.
    const auto first = diarizer->performCompleteDiarization(seconds(10));
    ASSERT_EQ(first.segments.size(), 1u);
    EXPECT_EQ(first.segments[0].speakerId, "1");

    std::vector<float> audio = seconds(10);
    audio[0] = 1.0f;
    const auto second = diarizer->performCompleteDiarization(audio);
    ASSERT_EQ(second.segments.size(), 2u);
    // Recognized from the first call; the new voice takes the next free number, and nobody is
    // stored twice.
    EXPECT_EQ(second.segments[0].speakerId, "1");
    EXPECT_EQ(second.segments[1].speakerId, "2");
    EXPECT_EQ(diarizer->speakerManager.speakerIds(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(DiarizerManagerTest, TimesAreShiftedByTheCallersOffset) {
    auto diarizer =
        manager(models(SegmentationStandIn{testing::scoresForClasses(classes({{0, 99, 1}}))}, {{0, 99, 0}}));
    // The third argument is the start time in seconds, added to both chunks: the second one begins
    // at 110 and its speech ends at 111.6875.
    const auto result = diarizer->performCompleteDiarization(seconds(20), 16000, 100);
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, 100.0f);
    EXPECT_GE(result.segments[1].startTimeSeconds, 110.0f);
    EXPECT_FLOAT_EQ(result.segments[1].endTimeSeconds, static_cast<float>(110 + 100 * step));
}

TEST_F(DiarizerManagerTest, DebugModeAddsTheSpeakerDatabaseAndTheStageTimings) {
    DiarizerConfig config;
    config.debugMode = true;
    const DiarizerModels loaded =
        models(SegmentationStandIn{testing::scoresForClasses(classes({{0, 99, 1}}))}, {{0, 99, 0}});
    auto diarizer = manager(loaded, config);
    // Axis 7 is orthogonal to the scripted axis 0, so Alice is not matched and the voice heard
    // becomes the new speaker 1.
    diarizer->initializeKnownSpeakers({Speaker("alice", "Alice", along(7, 1.0f), 5.0f)});
    const auto result = diarizer->performCompleteDiarization(seconds(10));

    ASSERT_TRUE(result.timings.has_value());
    // Samples are passed in ready, so no loading time is counted; the compilation time is carried
    // over from the loaded models.
    EXPECT_EQ(result.timings->audioLoadingSeconds(), 0.0);
    EXPECT_EQ(result.timings->modelCompilationSeconds(), loaded.compilationDuration);
    EXPECT_GT(result.timings->segmentationSeconds(), 0.0);
    EXPECT_GT(result.timings->embeddingExtractionSeconds(), 0.0);
    ASSERT_TRUE(result.speakerDatabase.has_value());
    ASSERT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_EQ(result.speakerDatabase->at("alice"), along(7, 1.0f));
    EXPECT_NEAR(result.speakerDatabase->at("1")[0], 1.0f, 1e-5);
}

TEST_F(DiarizerManagerTest, RefusesChunkingItCannotCarryOutBeforeAnyChunkRuns) {
    const DiarizerModels loaded =
        models(SegmentationStandIn{testing::scoresForClasses(classes({{0, 99, 1}}))}, {{0, 99, 0}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float duration;
        float overlap;
        std::int64_t sampleRate;
    };
    // Durations are rounded to whole seconds before the check: 10.5 becomes 11, over the 10 s
    // input; an overlap of 9.5 becomes 10 and leaves no step forward; a duration of 0.4 becomes 0.
    const std::vector<Case> cases = {
        {"a chunk longer than the model's input", 10.5f, 0, 16000},
        {"an overlap as long as the chunk", 10, 9.5f, 16000},
        {"an overlap longer than the chunk", 10, 12, 16000},
        {"no chunk at all", 0.4f, 0, 16000},
        {"a duration that is not a number", nan, 0, 16000},
        {"an infinite overlap", 10, infinity, 16000},
        {"no sample rate", 10, 0, 0},
        {"a negative sample rate", 10, 0, -16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiarizerConfig config;
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        auto diarizer = manager(loaded, config);
        // Progress comes with each chunk, so a count of zero together with an empty speaker list
        // shows that the refusal came before a chunk was finished.
        int reports = 0;
        try {
            diarizer->performCompleteDiarization(seconds(20), c.sampleRate, 0, [&](double) { ++reports; });
            ADD_FAILURE() << "expected a refusal";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
        }
        EXPECT_EQ(reports, 0);
        EXPECT_EQ(diarizer->speakerManager.speakerCount(), 0u);
    }

    // Rounded to whole seconds: 9.5 s chunks are 10 s ones, and 0.4 s of
    // overlap is none.
    DiarizerConfig rounded;
    rounded.chunkDuration = 9.5f;
    rounded.chunkOverlap = 0.4f;
    const auto result = manager(loaded, rounded)->performCompleteDiarization(seconds(20));
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_FLOAT_EQ(result.segments[1].startTimeSeconds, 10.0f);
}

TEST_F(DiarizerManagerTest, ASegmentationWithoutFramesIsAFailure) {
    // No score rows means an output of shape [1, 0, 7], which must raise an error instead of
    // passing for silence.
    auto diarizer = manager(models(SegmentationStandIn{{}}, {}));
    EXPECT_THROW(diarizer->performCompleteDiarization(seconds(10)), DiarizerError);
}

TEST_F(DiarizerManagerTest, NeedsModelsAndAnExtractor) {
    DiarizerManager bare;
    EXPECT_FALSE(bare.isAvailable());
    // Checks the kind as well as the type, since other failures throw DiarizerError too.
    const auto expectNotInitialized = [](const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "expected a failure";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::notInitialized);
        }
    };
    expectNotInitialized([&] { bare.performCompleteDiarization(seconds(1)); });
    expectNotInitialized([&] { bare.extractSpeakerEmbedding(seconds(1)); });

    auto diarizer =
        manager(models(SegmentationStandIn{testing::scoresForClasses(classes({{0, 99, 1}}))}, {{0, 299, 0}}));
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_NE(diarizer->segmentationModel(), nullptr);
    // The whole input as one speaker: every frame's row.
    const auto embedding = diarizer->extractSpeakerEmbedding(seconds(3));
    // 300 frames × 0.01 = 3.0. The segmentation script with its 100 active frames plays no part
    // here.
    EXPECT_NEAR(embedding[0], 3.0f, 1e-4);

    // Kept so that it can be put back. With the segmentation model still loaded, the failure below
    // is due to the extractor alone.
    const auto extractor = diarizer->embeddingExtractor();
    diarizer->setEmbeddingExtractor(nullptr);
    expectNotInitialized([&] { diarizer->performCompleteDiarization(seconds(10)); });
    // Restored first, so that the last failure can come just from the dropped segmentation model.
    diarizer->setEmbeddingExtractor(extractor);

    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    EXPECT_EQ(diarizer->segmentationModel(), nullptr);
    EXPECT_NE(diarizer->embeddingExtractor(), nullptr);
    expectNotInitialized([&] { diarizer->performCompleteDiarization(seconds(10)); });
}

} // namespace
} // namespace korvane
