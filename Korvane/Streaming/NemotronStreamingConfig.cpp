/*
 * Reads an English streaming model's geometry from JSON and checks separately whether it can be
 * decoded with. fromMetadata fills in fallbacks but tests no ranges, so validateForDecoding has to
 * run on its result before chunkSamples or other arithmetic relies on it. The validation throws at
 * the first broken rule.
 */
#include "Korvane/Streaming/NemotronStreamingConfig.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/Streaming/MetadataIntegers.h"
#include "platform/foundation/JsonReader.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace korvane {

namespace {

using platform::foundation::JsonValue;

constexpr std::int64_t hopSamples = 160;

using metadata_integers::integral;
using metadata_integers::integralArray;

} // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromMetadata(const std::filesystem::path& url) {
    const JsonValue document = platform::foundation::parseJson(readModelFile(url, ModelFileLimits::configurationBytes));
    if (document.asObject() == nullptr) throw ASRError::processingFailed("Invalid metadata.json format");
    auto number = [&](const char* key, std::int64_t fallback) {
        return integral(document.find(key)).value_or(fallback);
    };
    // All fields are overwritten below, so the struct's own 2240 ms defaults do not survive: an
    // empty JSON object gives 112 chunk frames, not 224.
    NemotronStreamingConfig config;
    config.sampleRate = number("sample_rate", 16000);
    config.melFeatures = number("mel_features", 128);
    config.chunkMelFrames = number("chunk_mel_frames", 112);
    // Fixed fallback, not derived from the chunk length: a file with only chunk_mel_frames 56
    // still gets 1120 ms here and 121 total frames.
    config.chunkMs = number("chunk_ms", 1120);
    config.preEncodeCache = number("pre_encode_cache", 9);
    config.totalMelFrames = number("total_mel_frames", 121);
    config.vocabSize = number("vocab_size", 1024);
    config.blankIdx = number("blank_idx", 1024);
    config.encoderDim = number("encoder_dim", 1024);
    config.decoderHidden = number("decoder_hidden", 640);
    config.decoderLayers = number("decoder_layers", 2);
    config.cacheChannelShape =
        integralArray(document.find("cache_channel_shape")).value_or(std::vector<std::int64_t>{1, 24, 70, 1024});
    config.cacheTimeShape =
        integralArray(document.find("cache_time_shape")).value_or(std::vector<std::int64_t>{1, 24, 1024, 8});
    return config;
}

std::int64_t NemotronStreamingConfig::chunkSamples() const {
    return chunkMelFrames * hopSamples;
}

// Each refusal throws, so later checks can count on the earlier ones having passed, and the
// message names only the first problem found.
void NemotronStreamingConfig::validateForDecoding(std::int64_t extractorMels) const {
    auto refuse = [](const std::string& reason) {
        throw ASRError::processingFailed("Unusable Nemotron model geometry: " + reason);
    };
    // Zero is allowed for the pre-encode cache alone, meaning no frames are carried over; the
    // other sizes here need at least 1.
    if (melFeatures < 1 || chunkMelFrames < 1 || totalMelFrames < 1 || preEncodeCache < 0 || decoderHidden < 1 ||
        decoderLayers < 1)
        refuse("sizes must be positive");
    // Far beyond any mel front end; keeps the bin count within int.
    if (melFeatures > 4096) refuse("mel_features is too large");
    // Equality passes: with 121 total frames a cache of 121 is accepted and 122 is refused.
    if (preEncodeCache > totalMelFrames) refuse("pre_encode_cache exceeds total_mel_frames");
    if (extractorMels != melFeatures) refuse("the mel front end does not give mel_features bins");
    if (blankIdx < std::numeric_limits<std::int32_t>::min() || blankIdx > std::numeric_limits<std::int32_t>::max())
        refuse("blank_idx is outside the 32-bit range");
    std::int64_t samples = 0;
    // chunkMelFrames is at least 1 by now, so only a too large value can fail. Once this passes,
    // chunkSamples cannot overflow unless the field is changed.
    if (__builtin_mul_overflow(chunkMelFrames, hopSamples, &samples)) refuse("chunk_mel_frames is too large");
    for (const auto* shapeOf : {&cacheChannelShape, &cacheTimeShape})
        for (std::int64_t dimension : *shapeOf)
            if (dimension < 1) refuse("cache shapes need dimensions of at least 1");
}

} // namespace korvane
