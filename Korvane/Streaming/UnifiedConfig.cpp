/*
 * Stores the recognizer's settings and derives the chunk, look-ahead and window sample counts and
 * the latency from them once, in the constructor. The arithmetic goes through two checked helpers
 * that throw, so the getters hand out values that never wrapped. The frame counts and the frame
 * size are taken as given, whatever their sign; code that divides by the frame size checks it
 * first, as UnifiedBatchLayout does.
 */
#include "Korvane/Streaming/UnifiedConfig.h"

#include <stdexcept>

namespace korvane {

namespace {

// Plain signed overflow would be undefined behaviour; the builtin reports it instead, so it can
// become an exception.
std::int64_t checkedProduct(std::int64_t first, std::int64_t second) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(first, second, &result)) {
        throw std::invalid_argument("Unified configuration: a derived sample count exceeds 64 bits");
    }
    return result;
}

std::int64_t checkedSum(std::int64_t first, std::int64_t second) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(first, second, &result)) {
        throw std::invalid_argument("Unified configuration: a derived sample count exceeds 64 bits");
    }
    return result;
}

} // namespace

UnifiedConfig::UnifiedConfig(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                             std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                             std::int64_t decoderLayers, std::int64_t decoderHidden,
                             std::optional<std::int64_t> blankIdx, std::int64_t maxSymbolsPerFrame,
                             bool seamTimingRealignment, UnifiedModelFamily family)
    : family_(family), leftFrames_(leftFrames), chunkFrames_(chunkFrames), rightFrames_(rightFrames),
      sampleRate_(sampleRate), frameSamples_(frameSamples), melFeatures_(melFeatures), decoderLayers_(decoderLayers),
      decoderHidden_(decoderHidden), blankIdx_(blankIdx.value_or(family.blankIdx())),
      maxSymbolsPerFrame_(maxSymbolsPerFrame), seamTimingRealignment_(seamTimingRealignment) {
    // Every window and time the recognizers derive rests on these values:
    // an overflow or a division by zero here would turn into windows of
    // nonsense sizes later, so the record refuses them at once.
    if (sampleRate <= 0) throw std::invalid_argument("Unified configuration: the sample rate must be positive");
    chunkSamples_ = checkedProduct(chunkFrames, frameSamples);
    rightSamples_ = checkedProduct(rightFrames, frameSamples);
    windowSamples_ = checkedProduct(checkedSum(checkedSum(leftFrames, chunkFrames), rightFrames), frameSamples);
    // Multiplying by 1000 before dividing keeps the fraction of a second: 14 frames of 1280
    // samples at 16000 Hz are 17920 samples, hence 1120 ms, where dividing first would give 1000.
    latencyMs_ = checkedProduct(checkedProduct(checkedSum(chunkFrames, rightFrames), frameSamples), 1000) / sampleRate;
}

// Left, chunk and right frames of 70, 7 and 7 give "70_7_7".
std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames_) + "_" + std::to_string(chunkFrames_) + "_" + std::to_string(rightFrames_);
}

} // namespace korvane
