// Text rows, frame limits, the 32-value model inputs and flow decoding.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "platform/coreml/MLModel.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t frameLatentDim = 32;

std::shared_ptr<MLMultiArray> frameFloatArray(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// Copies exactly the first 32 values and ignores the rest, so a longer source is accepted while a
// shorter one throws before the copy could read past its end. The shape passed in must describe 32
// elements, because the copy length does not depend on it.
std::shared_ptr<MLMultiArray> frameArrayOf(std::vector<std::int64_t> shape, std::span<const float> values,
                                      const std::string& what) {
    if (values.size() < static_cast<std::size_t>(frameLatentDim))
        throw PocketTTSError::processingFailed("PocketTTS " + what + " holds " + std::to_string(values.size()) +
                                               " values, expected 32");
    auto array = frameFloatArray(std::move(shape));
    std::memcpy(array->dataPointer(), values.data(), frameLatentDim * 4);
    return array;
}

} // namespace

const AppLogger& PocketTtsSynthesizer::logger() {
    // Never destroyed: a stream's producer runs on a detached thread and
    // may still log while the process exits.
    static const AppLogger& instance = *new AppLogger("PocketTtsSynthesizer");
    return instance;
}

std::vector<std::vector<float>> PocketTtsSynthesizer::embedTokens(std::span<const std::int32_t> ids,
                                                                  const PocketTtsConstantsBundle& constants) {
    std::vector<std::vector<float>> rows;
    if (ids.empty()) return rows;
    // Whole rows only: the division drops an incomplete row at the end, so a copy of 1024 floats
    // from any row below tableRows stays inside the table.
    const auto tableRows = static_cast<std::int64_t>(constants.textEmbedTable.size() / 1024);
    // With no row at all there is nothing to clamp an id to.
    if (tableRows < 1) throw PocketTTSError::processingFailed("PocketTTS text embedding table has no rows");
    rows.reserve(ids.size());
    for (std::int32_t id : ids) {
        std::int64_t row = id;
        if (row < 0 || row >= tableRows) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(tableRows) +
                             "), clamping");
            // With 4000 rows, id 4000 becomes row 3999 and id -5 becomes row 0. A bad id therefore
            // costs a warning and a substituted row, and the result still has one row per id, in
            // order.
            row = std::min(tableRows - 1, std::max<std::int64_t>(row, 0));
        }
        const float* start = constants.textEmbedTable.data() + row * 1024;
        rows.emplace_back(start, start + 1024);
    }
    return rows;
}

// Counts the non-empty runs between space characters, so repeated spaces add nothing, and tabs or
// line breaks do not separate words. Two words give (2 + 2) * 12.5 = 50 frames, one word gives
// 37.5 cut to 37, and empty text still gets 25.
std::int64_t PocketTtsSynthesizer::estimateMaxFrames(std::string_view text) {
    std::int64_t words = 0;
    std::size_t start = 0;
    // The comparison includes text.size() so that text ending in a space, or empty text, takes one
    // last harmless pass. Setting start to end + 1 after the final run moves it past the size and
    // ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) ++words;
        start = end + 1;
    }
    return static_cast<std::int64_t>((static_cast<double>(words) + 2.0) * 12.5);
}

PocketTtsSynthesizer::MultiArray PocketTtsSynthesizer::createSequenceFromLatent(std::span<const float> latent) {
    return frameArrayOf({1, 1, frameLatentDim}, latent, "latent frame");
}

PocketTtsSynthesizer::MultiArray PocketTtsSynthesizer::createNaNSequence() {
    auto array = frameFloatArray({1, 1, frameLatentDim});
    // Building the NaN from its bits gives all 32 elements one fixed pattern that does not depend
    // on a library's choice of NaN.
    const float quietNaN = std::bit_cast<float>(std::uint32_t(0x7FC00000));
    std::fill_n(static_cast<float*>(array->dataPointer()), frameLatentDim, quietNaN);
    return array;
}

// The shape is the bare [32], without the two leading dimensions that createSequenceFromLatent
// adds.
PocketTtsSynthesizer::MultiArray PocketTtsSynthesizer::createBosEmbedding(std::span<const float> bosEmbedding) {
    return frameArrayOf({frameLatentDim}, bosEmbedding, "begin-of-sequence embedding");
}

// Box-Muller transform: two uniform draws give one normal value, and the sine partner is not used.
// Draw a sets the radius and draw b the angle, so swapping the two calls would change the audio
// for a given seed. With a = 0, u1 is 2^-149 and the radius about 14.4, the largest possible; with
// a = 2^24, u1 is 1 and the result is zero.
float PocketTtsSynthesizer::gaussianDraw(SeededRNG& rng, float twoPi, float scale) {
    // Integers up to 2^24 convert to float exactly, so the casts below do not round.
    constexpr std::uint64_t bound = 16777217; // 2^24 + 1
    const auto a = static_cast<float>(boundedDraw(rng, bound));
    const auto b = static_cast<float>(boundedDraw(rng, bound));
    // The smallest positive float keeps the logarithm finite.
    const float u1 = a * 0x1p-24f + 0x1p-149f;
    const float u2 = b * 0x1p-24f + 0.0f;
    return std::cos(twoPi * u2) * std::sqrt(-2.0f * std::log(u1)) * scale;
}

std::array<float, 32> PocketTtsSynthesizer::frameNoise(SeededRNG& rng, float temperature) {
    const float twoPi = std::bit_cast<float>(std::uint32_t(0x40C90FDA));
    // Temperature acts as the variance, so its root scales the values: 0.25 gives a factor of 0.5.
    // At 0 the noise is all zeros, yet the generator still advances by the same draws.
    const float scale = std::sqrt(temperature);
    std::array<float, 32> noise{};
    for (float& value : noise) value = gaussianDraw(rng, twoPi, scale);
    return noise;
}

// Turns one transformer output into the next 32-value latent: fresh noise and the flattened output
// go into the model, and the result is copied out as plain floats. The noise is drawn before the
// prediction, so the generator has moved on even when a later step throws.
std::vector<float> PocketTtsSynthesizer::flowDecode(const MLMultiArray& transformerOut, float temperature,
                                                    const Model& model, SeededRNG& rng) {
    const std::array<float, 32> noise = frameNoise(rng, temperature);
    auto latentInit = frameFloatArray({1, frameLatentDim});
    std::memcpy(latentInit->dataPointer(), noise.data(), sizeof noise);
    MLDictionaryFeatureProvider::Dictionary inputs;
    inputs.emplace("transformer_out", MLFeatureValue(reshapeToFlat(transformerOut, 1024)));
    inputs.emplace("latent_init", MLFeatureValue(latentInit));
    auto result = model.prediction(MLDictionaryFeatureProvider(inputs));

    const auto names = result->featureNames();
    // A model whose output goes by another name is still usable, since the first listed output is
    // taken when "latent_final" is absent. The size check further down then guards against one
    // that is too small.
    std::string name = names.contains("latent_final") ? "latent_final" : (names.empty() ? "" : *names.begin());
    auto value = result->featureValue(name);
    if (!value || !value->multiArrayValue())
        throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    const MLMultiArray& latent = *value->multiArrayValue();
    if (latent.count() < frameLatentDim)
        throw PocketTTSError::processingFailed("PocketTTS flow decoder returned " + std::to_string(latent.count()) +
                                               " values, expected 32");
    std::vector<float> values(frameLatentDim);
    // A raw copy is right only for packed float32 data. For other element types or strided
    // storage, the loop reads and converts one element at a time.
    if (latent.dataType() == MLMultiArrayDataType::float32 && latent.isContiguous()) {
        std::memcpy(values.data(), latent.dataPointer(), frameLatentDim * 4);
    } else {
        for (std::int64_t i = 0; i < frameLatentDim; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(latent.value(i));
    }
    return values;
}

} // namespace korvane
