#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallArch.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "platform/foundation/JsonReader.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace korvane {

namespace fs = std::filesystem;

namespace {

// The fade-in length in samples before the frame cap, or nothing when the
// ramp is off. Throws for a length that is no 64-bit number of samples.
std::optional<std::int64_t> fadeInSamples(const PocketTtsSmallArch& arch) {
    if (arch.fadeIn != true || !arch.fadeInMs || !(*arch.fadeInMs > 0)) return std::nullopt;
    const double samples = std::trunc(*arch.fadeInMs * static_cast<double>(arch.sampleRate) / 1000.0);
    // 2^63 itself is one past the largest signed 64-bit value.
    if (!std::isfinite(samples) || samples >= 9223372036854775808.0 || samples < -9223372036854775808.0)
        throw PocketTTSError::processingFailed("arch.json fade-in of " + std::to_string(*arch.fadeInMs) +
                                               " ms at " + std::to_string(arch.sampleRate) +
                                               " Hz is no number of samples");
    return static_cast<std::int64_t>(samples);
}

// Sizes that would make the table and layer arithmetic meaningless (a row
// of no values, a negative loop count, a table past 64 bits) are refused
// here, before anything is sized by them.
void requireSoundSizes(const PocketTtsSmallArch& arch) {
    if (arch.dModel < 1)
        throw PocketTTSError::processingFailed("arch.json d_model " + std::to_string(arch.dModel) + " is below 1");
    if (arch.textVocab < 1)
        throw PocketTTSError::processingFailed("arch.json text_vocab " + std::to_string(arch.textVocab) +
                                               " is below 1");
    if (arch.numLayers < 0)
        throw PocketTTSError::processingFailed("arch.json num_layers " + std::to_string(arch.numLayers) +
                                               " is negative");
    std::int64_t product = 0;
    if (__builtin_mul_overflow(arch.dModel, arch.textVocab, &product))
        throw PocketTTSError::processingFailed("arch.json d_model " + std::to_string(arch.dModel) + " x text_vocab " +
                                               std::to_string(arch.textVocab) + " exceeds 64 bits");
    fadeInSamples(arch);
}

} // namespace

PocketTtsSmallArch PocketTtsSmallArch::load(const fs::path& packDirectory) {
    const fs::path file = packDirectory / "arch.json";
    std::error_code error;
    if (!fs::exists(file, error)) throw PocketTTSError::modelNotFound("arch.json missing in " + packDirectory.string());
    auto arch = platform::foundation::decodeJson<PocketTtsSmallArch>(
        platform::foundation::parseJson(readModelFile(file, ModelFileLimits::configurationBytes)));
    requireSoundSizes(arch);
    return arch;
}

std::int64_t PocketTtsSmallArch::framesAfterEosExtra() const {
    return eosTailExtra.value_or(2);
}

std::vector<float> PocketTtsSmallArch::fadeInRamp() const {
    const auto samples = fadeInSamples(*this);
    if (!samples) return {};
    const std::int64_t length = std::min(frameSize, *samples);
    if (length <= 0) return {};
    // One unit below the float nearest to pi: the ramp's published gains use it.
    const float pi = std::bit_cast<float>(std::uint32_t(0x40490FDA));
    const bool cosine = fadeInShape == "cosine";
    std::vector<float> ramp(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(length);
        ramp[static_cast<std::size_t>(i)] = cosine ? (1.0f - std::cos(t * pi)) * 0.5f : t;
    }
    return ramp;
}

} // namespace korvane
