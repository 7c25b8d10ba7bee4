/*
 * Pins the default ASR and TDT settings, the limits applied by the ASRConfig initialiser, and the
 * adaptation made by TdtDecoderV2. Limits act only during construction: the fields stay writable,
 * so a later assignment can hold a value that the initialiser would have raised. Adapting a config
 * builds a new one through that initialiser unless the blank id is already right, and the last
 * test depends on this difference.
 */
#include "Korvane/ASR/ASRConfig.h"
#include "Korvane/ASR/TdtDecoderV2.h"

#include <gtest/gtest.h>

#include <limits>

using korvane::ASRConfig;
using korvane::TdtConfig;
using korvane::TdtDecoderV2;

namespace {

// Varies only the two limited numbers and the mel override. The arguments are positional and
// several share a type, so a swapped pair could compile unnoticed.
ASRConfig configWith(std::int64_t concurrency, double minimumGap, std::optional<bool> melContext = std::nullopt) {
    return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, concurrency, true, 480000, melContext, false, true,
                     minimumGap, true);
}

} // namespace

TEST(ASRConfig, DefaultsAreThePackageDefaults) {
    const ASRConfig& config = ASRConfig::defaultConfig();
    // Equal addresses show that each call returns the same shared object, not a fresh copy.
    EXPECT_EQ(&config, &ASRConfig::defaultConfig());
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(config.encoderHiddenSize, 1024);
    EXPECT_EQ(config.parallelChunkConcurrency, 4);
    EXPECT_TRUE(config.streamingEnabled);
    EXPECT_EQ(config.streamingThreshold, 480000);
    EXPECT_EQ(config.melChunkContextOverride, std::nullopt);
    EXPECT_FALSE(config.dualDecodeArbitration);
    EXPECT_TRUE(config.seamGapRepair);
    EXPECT_EQ(config.seamGapRepairMinGapSeconds, 0.5);
    EXPECT_TRUE(config.seamTimingRealignment);
    EXPECT_TRUE(config.melChunkContext());

    const TdtConfig& tdt = TdtConfig::defaultConfig();
    EXPECT_TRUE(tdt.includeTokenDuration);
    EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
    EXPECT_EQ(tdt.durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tdt.blankId, 8192);
    EXPECT_EQ(tdt.boundarySearchFrames, 20);
    EXPECT_EQ(tdt.maxTokensPerChunk, 150);
    EXPECT_EQ(tdt.consecutiveBlankLimit, 5);
}

TEST(ASRConfig, InitialiserClampsConcurrencyAndMinimumGapOnly) {
    struct Case {
        std::int64_t concurrency;
        std::int64_t expectedConcurrency;
        double gap;
        double expectedGap;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Concurrency is raised to at least 1 and the gap to at least 0.5, with larger values kept.
    // NaN also has to become 0.5, which depends on how the comparison is written: std::max(gap,
    // 0.5) would return NaN.
    for (const Case& c : {Case{0, 1, 0.2, 0.5}, Case{-3, 1, nan, 0.5}, Case{1, 1, 0.5, 0.5}, Case{7, 7, 1.5, 1.5},
                          Case{2, 2, -4, 0.5}}) {
        const ASRConfig config = configWith(c.concurrency, c.gap);
        EXPECT_EQ(config.parallelChunkConcurrency, c.expectedConcurrency) << c.concurrency;
        EXPECT_EQ(config.seamGapRepairMinGapSeconds, c.expectedGap) << c.gap;
    }
    // Out-of-range values outside those two fields, such as a negative blank id or a hidden size
    // of 0, must pass through untouched.
    const TdtConfig odd(false, -1, {}, -5, 0, 0, -2);
    const ASRConfig config(8000, odd, 0, 3, false, -1, true, true, false, 2, false);
    EXPECT_EQ(config.tdtConfig, odd);
    EXPECT_EQ(config.sampleRate, 8000);
    EXPECT_EQ(config.encoderHiddenSize, 0);
    EXPECT_EQ(config.streamingThreshold, -1);
}

TEST(ASRConfig, MelContextFollowsTheOverride) {
    EXPECT_TRUE(configWith(4, 0.5).melChunkContext());
    EXPECT_TRUE(configWith(4, 0.5, true).melChunkContext());
    EXPECT_FALSE(configWith(4, 0.5, false).melChunkContext());
}

TEST(TdtDecoderV2, AdaptsTheBlankIdAndKeepsEverythingElse) {
    const ASRConfig adapted = TdtDecoderV2::adaptConfigForV2(ASRConfig::defaultConfig());
    EXPECT_EQ(adapted.tdtConfig.blankId, 1024);
    // Comparing whole configs catches a change to any field that takes part in equality, not just
    // the blank id.
    ASRConfig expected = ASRConfig::defaultConfig();
    expected.tdtConfig.blankId = 1024;
    EXPECT_EQ(adapted, expected);
    EXPECT_EQ(TdtDecoderV2::adaptConfigForV2(adapted), adapted);

    // Rebuilt through the initialiser, so values set around it are clamped again.
    ASRConfig loose = ASRConfig::defaultConfig();
    // Direct assignment bypasses the initialiser, so 0 and 0.1 stay in place until the config is
    // rebuilt.
    loose.parallelChunkConcurrency = 0;
    loose.seamGapRepairMinGapSeconds = 0.1;
    const ASRConfig rebuilt = TdtDecoderV2::adaptConfigForV2(loose);
    EXPECT_EQ(rebuilt.parallelChunkConcurrency, 1);
    EXPECT_EQ(rebuilt.seamGapRepairMinGapSeconds, 0.5);
    // With the blank id already at 1024 the config comes back as it was: concurrency 0 and gap 0.1
    // survive, so this path does no clamping.
    loose.tdtConfig.blankId = 1024;
    EXPECT_EQ(TdtDecoderV2::adaptConfigForV2(loose), loose);
}
