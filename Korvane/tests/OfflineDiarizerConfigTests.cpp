/*
 * Holds the offline diarizer's configuration to its contract: which values pass validation and
 * what each rejected one reports, how window and step become sample counts, and how copies, the
 * flat constructor and the presets fill the fields. Most tests start from the default
 * configuration and change a few settings, so a changed preset can also break expectations in
 * tests that never name it. Expected error texts are compared in full, including how numbers are
 * printed.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

using korvane::OfflineDiarizationError;
using korvane::OfflineDiarizerConfig;
using Kind = OfflineDiarizationError::Kind;

namespace {

// One row of the validation table: a single edit to a default configuration and the outcome that
// validate() must give.
struct ValidationCase {
    const char* name;
    // Some of these lambdas capture the test's NaN by reference, so a case must not outlive the
    // test body that built it.
    std::function<void(OfflineDiarizerConfig&)> change;
    // Absent when the configuration passes.
    std::optional<Kind> kind;
    // The whole text with its prefix. It is not looked at when kind is absent.
    std::string description;
};

TEST(OfflineDiarizerConfigTest, ValidateReportsTheFirstFailingRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string configuration = "Invalid configuration: ";
    const std::string batchSize = "Invalid batch size: ";
    // Rows come in pairs around a limit where it matters: a threshold of 2 passes and 0 fails, a
    // step ratio of 1 passes and 1.5 fails. The NaN rows need rules that ask whether a value is
    // inside its range. NaN makes every ordered comparison false, so a test such as "value <= 0"
    // would let it through.
    const ValidationCase cases[] = {
        {"default", [](OfflineDiarizerConfig&) {}, std::nullopt, ""},
        {"threshold of exactly 2", [](OfflineDiarizerConfig& c) { c.clustering.threshold = 2.0; }, std::nullopt, ""},
        {"threshold 0", [](OfflineDiarizerConfig& c) { c.clustering.threshold = 0.0; }, Kind::invalidConfiguration,
         configuration + "clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold NaN", [&](OfflineDiarizerConfig& c) { c.clustering.threshold = nan; }, Kind::invalidConfiguration,
         configuration + "clustering.threshold must be within (0, 2], got nan"},
        {"Fa 0", [](OfflineDiarizerConfig& c) { c.setFa(0.0); }, Kind::invalidConfiguration,
         configuration + "clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"Fb NaN", [&](OfflineDiarizerConfig& c) { c.setFb(nan); }, Kind::invalidConfiguration,
         configuration + "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=nan)"},
        {"window -1", [](OfflineDiarizerConfig& c) { c.setWindowDuration(-1.0); }, Kind::invalidConfiguration,
         configuration + "segmentation.windowDurationSeconds must be positive, got -1.0"},
        {"sample rate 0", [](OfflineDiarizerConfig& c) { c.setSampleRate(0); }, Kind::invalidConfiguration,
         configuration + "sampleRate must be positive"},
        {"step ratio of exactly 1", [](OfflineDiarizerConfig& c) { c.setSegmentationStepRatio(1.0); }, std::nullopt,
         ""},
        {"step ratio 1.5", [](OfflineDiarizerConfig& c) { c.setSegmentationStepRatio(1.5); },
         Kind::invalidConfiguration, configuration + "segmentation.stepRatio must be within (0, 1], got 1.5"},
        {"segmentation batch 33", [](OfflineDiarizerConfig& c) { c.segmentation.batchSize = 33; },
         Kind::invalidBatchSize,
         batchSize + "segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got 33"},
        {"embedding batch 0", [](OfflineDiarizerConfig& c) { c.setEmbeddingBatchSize(0); }, Kind::invalidBatchSize,
         batchSize + "embeddingBatchSize must be > 0"},
        {"embedding batch 33", [](OfflineDiarizerConfig& c) { c.setEmbeddingBatchSize(33); }, Kind::invalidBatchSize,
         batchSize + "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"no VBx iterations", [](OfflineDiarizerConfig& c) { c.setMaxVBxIterations(0); }, Kind::invalidConfiguration,
         configuration + "maxVBxIterations must be > 0, got 0"},
        {"tolerance 0", [](OfflineDiarizerConfig& c) { c.setConvergenceTolerance(0.0); }, Kind::invalidConfiguration,
         configuration + "convergenceTolerance must be positive"},
        {"negative segment duration", [](OfflineDiarizerConfig& c) { c.setMinSegmentDuration(-0.5); },
         Kind::invalidConfiguration, configuration + "embedding.minSegmentDuration must be >= 0"},
        {"negative gap", [](OfflineDiarizerConfig& c) { c.setMinGapDuration(-0.1); }, Kind::invalidConfiguration,
         configuration + "minGapDuration must be >= 0"},
        {"negative re-embed duration", [](OfflineDiarizerConfig& c) { c.zeroVoteReembed.minDurationSeconds = -0.25; },
         Kind::invalidConfiguration, configuration + "zeroVoteReembed.minDurationSeconds must be >= 0, got -0.25"},
        {"negative minimum on", [](OfflineDiarizerConfig& c) { c.setSegmentationMinDurationOn(-1.0); },
         Kind::invalidConfiguration, configuration + "segmentation.minDurationOn must be >= 0"},
        {"negative minimum off", [](OfflineDiarizerConfig& c) { c.setSegmentationMinDurationOff(-1.0); },
         Kind::invalidConfiguration, configuration + "segmentation.minDurationOff must be >= 0"},
        {"onset above 1", [](OfflineDiarizerConfig& c) { c.setSpeechOnsetThreshold(1.1f); }, Kind::invalidConfiguration,
         configuration + "speechOnsetThreshold must be within [0, 1], got 1.1"},
        {"offset above onset",
         [](OfflineDiarizerConfig& c) {
             // An offset of 0.5 lies within 0 to 1 and is rejected purely for exceeding the onset,
             // which is why the onset is lowered to 0.4 as well.
             c.setSpeechOnsetThreshold(0.4f);
             c.setSpeechOffsetThreshold(0.5f);
         },
         Kind::invalidConfiguration,
         configuration + "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.5"},
        // A float prints as its own shortest text, not its double's digits.
        {"offset 0.45 above onset",
         [](OfflineDiarizerConfig& c) {
             // Widened to double, 0.45f is about 0.449999988, and those digits would appear in the
             // message if the value were converted before printing.
             c.setSpeechOnsetThreshold(0.4f);
             c.setSpeechOffsetThreshold(0.45f);
         },
         Kind::invalidConfiguration,
         configuration + "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.45"},
        {"offset equal to onset",
         [](OfflineDiarizerConfig& c) {
             // The upper bound is inclusive. Both values come from the same float literal, so they
             // are exactly equal.
             c.setSpeechOnsetThreshold(0.4f);
             c.setSpeechOffsetThreshold(0.4f);
         },
         std::nullopt, ""},
        {"threshold 3 and embedding batch 0",
         [](OfflineDiarizerConfig& c) {
             // Both settings break a rule, and the two rules have different kinds. The threshold
             // has to be reported, so moving the batch size check ahead of it in validate() fails
             // this row.
             c.setClusteringThreshold(3.0);
             c.setEmbeddingBatchSize(0);
         },
         Kind::invalidConfiguration, configuration + "clustering.threshold must be within (0, 2], got 3.0"},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh configuration for each row keeps one row's edit from reaching the next.
        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
        c.change(config);
        if (!c.kind) {
            EXPECT_NO_THROW(config.validate());
            continue;
        }
        // A try block instead of EXPECT_THROW, because the caught error's kind and text are both
        // examined.
        try {
            config.validate();
            // This records a failure without throwing, so the handler below does not run after it.
            ADD_FAILURE() << "validate() passed";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), *c.kind);
            EXPECT_EQ(error.errorDescription(), c.description);
        }
    }
}

TEST(OfflineDiarizerConfigTest, DerivesWindowAndStepInSamples) {
    const OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    // At 16000 samples a second this is a window of 10 seconds, and the step is a fifth of it.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);

    OfflineDiarizerConfig truncated = config;
    truncated.setWindowDuration(0.99999); // 15999.84 samples
    truncated.setSegmentationStepRatio(0.3);
    // The fraction is cut off, not rounded: 0.99999 * 16000 = 15999.84 becomes 15999.
    EXPECT_EQ(truncated.samplesPerWindow(), 15999);
    // Cut off again. The product is 4799.7 from the whole sample count or about 4799.95 from the
    // exact one, and rounding either would give 4800.
    EXPECT_EQ(truncated.samplesPerStep(), 4799);

    OfflineDiarizerConfig tinyStep = config;
    tinyStep.setSegmentationStepRatio(1e-9);
    // 160000 * 1e-9 is 0.00016, which would be cut to 0. The step is held at 1 or more, since
    // windows placed 0 samples apart would never advance.
    EXPECT_EQ(tinyStep.samplesPerStep(), 1);
}

// An infinite window passes validation; its sample count is an error, not a
// conversion outside the integer range.
TEST(OfflineDiarizerConfigTest, OutOfRangeSampleCountsAreConfigurationErrors) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    // Infinity is greater than zero, so the rule that the duration must be positive accepts it,
    // and the range check has to happen at the conversion to samples.
    config.setWindowDuration(std::numeric_limits<double>::infinity());
    EXPECT_NO_THROW(config.validate());
    try {
        (void)config.samplesPerWindow();
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), Kind::invalidConfiguration);
        EXPECT_EQ(error.errorDescription(), "Invalid configuration: samplesPerWindow is out of range, got inf");
    }
    // An infinite window times the step ratio is still infinite, so the step has no integer value
    // either. Just the error type is checked here.
    EXPECT_THROW((void)config.samplesPerStep(), OfflineDiarizationError);
}

TEST(OfflineDiarizerConfigTest, SpeakerCountOperationsReplaceOnlyTheCounts) {
    OfflineDiarizerConfig bounded = OfflineDiarizerConfig::defaultConfig().withSpeakers(2, 5);
    // Moved away from the preset of 0.6 before the copy is taken, so that a copy rebuilt from
    // defaults would be noticed.
    bounded.setClusteringThreshold(0.7);
    const OfflineDiarizerConfig exact = bounded.withSpeakers(3);
    // One argument asks for an exact count and clears both bounds; two arguments set the bounds
    // and clear the exact count.
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_EQ(exact.clustering.minSpeakers, std::nullopt);
    EXPECT_EQ(exact.clustering.maxSpeakers, std::nullopt);
    EXPECT_EQ(exact.clusteringThreshold(), 0.7);
    // The source keeps its bounds, as withSpeakers returns a changed copy.
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 5);

    // An absent maximum leaves the upper side open, and the exact 3 carried by the source must go.
    const OfflineDiarizerConfig atLeastTwo = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(atLeastTwo.clustering.numSpeakers, std::nullopt);
    EXPECT_EQ(atLeastTwo.clustering.minSpeakers, 2);
    EXPECT_EQ(atLeastTwo.clustering.maxSpeakers, std::nullopt);

    // Comparing whole configurations also catches a change to a field that the checks above don't
    // mention.
    OfflineDiarizerConfig expected = bounded;
    expected.clustering.minSpeakers.reset();
    expected.clustering.maxSpeakers.reset();
    expected.clustering.numSpeakers = 3;
    EXPECT_EQ(exact, expected);
}

TEST(OfflineDiarizerConfigTest, FlatInitialiserMapsEveryArgumentAndFixesTheRest) {
    const auto skip = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.95f);
    // The arguments go by position and many share a type, so no two numbers here are equal: a
    // swapped pair would show up in the checks below.
    const OfflineDiarizerConfig config(0.55, 0.1, 0.9, 8.0, 8000, 0.5, 16, false, skip, 2.0, 0.3, true, 0.6f, 0.4f,
                                       0.05, 0.07, 12, 0.001, std::string("/tmp/embeddings.json"));
    EXPECT_EQ(config.clustering.threshold, 0.55);
    EXPECT_EQ(config.clustering.warmStartFa, 0.1);
    EXPECT_EQ(config.clustering.warmStartFb, 0.9);
    EXPECT_EQ(config.segmentation.windowDurationSeconds, 8.0);
    EXPECT_EQ(config.segmentation.sampleRate, 8000);
    EXPECT_EQ(config.segmentation.stepRatio, 0.5);
    EXPECT_EQ(config.embedding.batchSize, 16);
    EXPECT_FALSE(config.embedding.excludeOverlap);
    EXPECT_EQ(config.embedding.skipStrategy, skip);
    EXPECT_EQ(config.embedding.minSegmentDurationSeconds, 2.0);
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.3);
    EXPECT_TRUE(config.postProcessing.exclusiveSegments);
    EXPECT_EQ(config.segmentation.speechOnsetThreshold, 0.6f);
    EXPECT_EQ(config.segmentation.speechOffsetThreshold, 0.4f);
    EXPECT_EQ(config.segmentation.minDurationOn, 0.05);
    EXPECT_EQ(config.segmentation.minDurationOff, 0.07);
    EXPECT_EQ(config.vbx.maxIterations, 12);
    EXPECT_EQ(config.vbx.convergenceTolerance, 0.001);
    EXPECT_EQ(config.exportSettings.embeddingsPath, "/tmp/embeddings.json");

    // From here on come settings that the constructor takes no argument for. The batch size of 32
    // is also the largest that validate() accepts.
    EXPECT_EQ(config.segmentation.batchSize, 32);
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_EQ(config.clustering.minSpeakers, std::nullopt);
    EXPECT_EQ(config.clustering.maxSpeakers, std::nullopt);
    EXPECT_EQ(config.clustering.numSpeakers, std::nullopt);
    EXPECT_EQ(config.zeroVoteReembed, OfflineDiarizerConfig::ZeroVoteReembed::disabled());
    EXPECT_FALSE(config.exposeChunkEmbeddings);
    // The values are picked to be valid together, for instance an offset of 0.4 below an onset of
    // 0.6.
    EXPECT_NO_THROW(config.validate());
}

TEST(OfflineDiarizerConfigTest, DefaultHoldsThePresets) {
    const OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_EQ(config.clusteringThreshold(), 0.6);
    // The error texts in the validation table quote this preset and the Fb below, so changing
    // either means editing those rows too.
    EXPECT_EQ(config.Fa(), 0.07);
    EXPECT_EQ(config.Fb(), 0.8);
    EXPECT_EQ(config.embeddingSkipStrategy(), OfflineDiarizerConfig::EmbeddingSkipStrategy::none());
    EXPECT_TRUE(config.embeddingExcludeOverlap());
    EXPECT_EQ(config.maxVBxIterations(), 20);
    EXPECT_EQ(config.convergenceTolerance(), 0.0001);
    EXPECT_EQ(config.minGapDuration(), 0.1);
    // Re-embedding is off, yet its minimum duration still has a value and is still validated: the
    // table's -0.25 row is rejected without switching it on.
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_EQ(config.embeddingExportPath(), std::nullopt);
    EXPECT_FALSE(config.exposeChunkEmbeddings);
}

} // namespace
