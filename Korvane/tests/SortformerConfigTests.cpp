/*
 * Checks the diarizer's configuration: how the constructor corrects values out of range, what
 * geometry the presets have, and which configurations count as compatible. The presets are reached
 * both directly and through the model variants, and the two routes must agree. The last test fixes
 * the wording of the error descriptions.
 */
#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"
#include "Korvane/Diarizer/Sortformer/SortformerError.h"

#include <gtest/gtest.h>

#include <type_traits>

using korvane::SortformerConfig;
using korvane::SortformerError;
namespace SortformerNames = korvane::ModelNames::Sortformer;
using Variant = SortformerNames::Variant;

namespace {

// Varies just the values the constructor adjusts or derives its limits from. The context lengths
// of 1 and 7 and the score settings stay fixed.
SortformerConfig make(int chunkLen, int fifoLen, int spkcacheLen, int updatePeriod, int silFramesPerSpk) {
    return SortformerConfig(std::nullopt, SortformerConfig::ModelPrecision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen,
                            updatePeriod, 0.2f, silFramesPerSpk, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

// Out-of-range values are corrected silently instead of being refused. A chunk length of 0 becomes
// 1, and a cache of 10 is raised to 16, equal to four speakers times 1 + 3 frames. The update
// period is kept between the chunk length and FIFO plus chunk: 1000 falls to 40 + 6 = 46, and 2
// rises to 6.
TEST(SortformerConfigTest, InitialiserAdjustsChunkCacheAndUpdatePeriod) {
    EXPECT_EQ(make(0, 40, 188, 31, 3).chunkLen, 1);
    EXPECT_EQ(make(6, 40, 10, 31, 3).spkcacheLen, 16);
    EXPECT_EQ(make(6, 40, 188, 1000, 3).spkcacheUpdatePeriod, 46);
    EXPECT_EQ(make(6, 40, 188, 2, 3).spkcacheUpdatePeriod, 6);
    // The period's lower bound is the adjusted chunk length.
    EXPECT_EQ(make(0, 40, 188, 0, 3).spkcacheUpdatePeriod, 1);
    // Values already in range are stored as given.
    const SortformerConfig plain = make(6, 40, 188, 31, 3);
    EXPECT_EQ(plain.spkcacheLen, 188);
    EXPECT_EQ(plain.spkcacheUpdatePeriod, 31);
}

TEST(SortformerConfigTest, PresetsMatchTheirVariantsAndGeometry) {
    EXPECT_EQ(SortformerConfig::defaultPreset(), SortformerConfig::fastV2_1());
    // Same address on both calls: the preset is one shared object, so holding a reference to it is
    // fine.
    EXPECT_EQ(&SortformerConfig::defaultPreset(), &SortformerConfig::defaultPreset());
    const SortformerConfig& preset = SortformerConfig::defaultPreset();
    // The first check allows rounding, as 0.08 has no exact float form. The second is exact,
    // because the same float arithmetic must give the same bits.
    EXPECT_FLOAT_EQ(preset.frameDurationSeconds(), 0.08f);
    EXPECT_EQ(preset.frameDurationSeconds(), 160.0f * 8.0f / 16000.0f);
    // Left context, chunk and right context make 1 + 6 + 7 = 14 frames of 8 mel frames each, which
    // is 112. The core is the chunk alone, 6 * 8 = 48.
    EXPECT_EQ(preset.chunkMelFrames(), 112);
    EXPECT_EQ(preset.coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::highContextV2_1().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::balancedV2().fifoLen, 188);
    EXPECT_EQ(SortformerConfig::balancedV2_1().spkcacheUpdatePeriod, 144);

    // Runs through all variants, so a newly listed one is held to these shared values too. The
    // floats are compared exactly since they are stored literals and not results of arithmetic.
    for (Variant variant : SortformerNames::allVariants) {
        const SortformerConfig& config = SortformerNames::defaultConfiguration(variant);
        EXPECT_EQ(config.modelVariant, variant);
        EXPECT_EQ(config.precision, SortformerConfig::ModelPrecision::fp16);
        EXPECT_EQ(config.spkcacheSilFramesPerSpk, 3);
        EXPECT_EQ(config.silenceThreshold, 0.2f);
        EXPECT_EQ(config.predScoreThreshold, 0.25f);
        EXPECT_EQ(config.scoresBoostLatest, 0.05f);
        EXPECT_EQ(config.strongBoostRate, 0.75f);
        EXPECT_EQ(config.weakBoostRate, 1.5f);
        EXPECT_EQ(config.minPosScoresRate, 0.5f);
        EXPECT_FALSE(config.debugMode);
        EXPECT_EQ(config.spkcacheLen, 188);
        EXPECT_EQ(config.chunkLeftContext, 1);
        EXPECT_TRUE(SortformerNames::isCompatible(variant, config));
    }
    // The geometry the models were built for cannot be written.
    static_assert(std::is_const_v<decltype(SortformerConfig::numSpeakers)>);
    EXPECT_EQ(SortformerConfig::numSpeakers, 4);
    EXPECT_EQ(SortformerConfig::preEncoderDims, 512);
    EXPECT_EQ(SortformerConfig::maxIndex, 99999);
}

// The variant itself is not compared. fastV2 and fastV2_1 name different models but share chunk,
// FIFO and cache lengths, so either configuration fits the other.
TEST(SortformerConfigTest, CompatibilityComparesChunkFifoAndCache) {
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::efficientV2_1()));
    EXPECT_TRUE(SortformerNames::isCompatible(Variant::fastV2, SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerNames::isCompatible(Variant::balancedV2, SortformerConfig::fastV2()));
    // A copy, since the preset is shared and const. Changing the cache length alone is enough to
    // break compatibility.
    SortformerConfig changed = SortformerConfig::fastV2_1();
    changed.spkcacheLen = 100;
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(changed));
}

TEST(SortformerErrorTest, DescriptionsArePrefixPlusMessage) {
    EXPECT_STREQ(SortformerError::modelLoadFailed("x").what(), "Failed to load Sortformer model: x");
    EXPECT_STREQ(SortformerError::preprocessorFailed("x").what(), "Preprocessor failed: x");
    EXPECT_STREQ(SortformerError::inferenceFailed("x").what(), "Inference failed: x");
    EXPECT_STREQ(SortformerError::invalidState("x").what(), "Invalid state: x");
    EXPECT_STREQ(SortformerError::configurationError("x").what(), "Configuration error: x");
    EXPECT_STREQ(SortformerError::insufficientChunkLength("x").what(), "Insufficient chunk length: x");
    EXPECT_STREQ(SortformerError::insufficientPredsLength("x").what(), "Insufficient preds length: x");
    // These two kinds take no message, so the description is a fixed sentence and message() is
    // empty.
    EXPECT_EQ(SortformerError::notInitialized().errorDescription(),
              "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_EQ(SortformerError::invalidAudioData().errorDescription(), "Invalid audio data provided.");
    EXPECT_EQ(SortformerError::invalidAudioData().message(), "");
}

} // namespace
