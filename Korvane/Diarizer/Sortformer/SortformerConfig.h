#pragma once

#include "Korvane/ModelHub/DiarizationModelNames.h"

#include <optional>

namespace korvane {

// Every setting of the streaming Sortformer diarizer. The geometry the
// exported models were built for is static and constant, so no instance can
// disagree with the model files; everything else is writable after
// construction, without the initialiser's adjustments.
struct SortformerConfig {
    using Variant = ModelNames::Sortformer::Variant;
    using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

    static constexpr int numSpeakers = 4;
    static constexpr int preEncoderDims = 512;
    static constexpr int subsamplingFactor = 8;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;
    static constexpr int melFeatures = 128;
    static constexpr int maxIndex = 99999;

    std::optional<Variant> modelVariant;
    ModelPrecision precision = ModelPrecision::fp16;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;
    int spkcacheUpdatePeriod = 31;
    int spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;

    // Raises chunkLen to at least 1, the cache to at least the reserved
    // silence rows plus one row per speaker, and keeps the update period
    // between one chunk and what the FIFO plus one chunk can hold.
    SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, int chunkLen, int chunkLeftContext,
                     int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                     float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                     float scoresBoostLatest, float strongBoostRate, float weakBoostRate, float minPosScoresRate,
                     bool debugMode);

    // The presets, one per model variant; `defaultPreset` equals `fastV2_1`.
    static const SortformerConfig& defaultPreset();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    // Seconds per encoder frame, in single precision (0.08).
    float frameDurationSeconds() const;
    // Mel frames of one model input chunk, contexts included.
    int chunkMelFrames() const;
    // Mel frames of the core chunk.
    int coreFrames() const;
    // Same model input geometry: mel frames per chunk, FIFO and cache sizes.
    bool isCompatible(const SortformerConfig& other) const;

    bool operator==(const SortformerConfig&) const = default;

private:
    struct Stored {};
    // Stores the values as given; the presets already satisfy the adjustments.
    SortformerConfig(Stored, Variant variant, int chunkLen, int chunkRightContext, int fifoLen,
                     int spkcacheUpdatePeriod);
};

namespace ModelNames::Sortformer {
// The preset of the same name as the variant.
const SortformerConfig& defaultConfiguration(Variant variant);
// Whether the variant's model accepts inputs shaped by `config`.
bool isCompatible(Variant variant, const SortformerConfig& config);
} // namespace ModelNames::Sortformer

} // namespace korvane
