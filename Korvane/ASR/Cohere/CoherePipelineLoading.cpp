/*
 * Turns a set of model folders into a loaded encoder, decoder and vocabulary, and rejects a
 * decoder whose declared inputs cannot support cached decoding before any transcription starts.
 * loadModels settles the compute units, loads both models and then asks probeCacheLength how many
 * slots the decoder's KV cache has. The probe reads that from the decoder's own input description,
 * using maxExtent to reduce fixed, enumerated and ranged shapes to one largest size. The
 * vocabulary is read last, so a bad decoder is reported before a bad vocabulary. Failures leave as
 * exceptions, and a LoadedModels value exists only when every step has passed.
 */
#include "Korvane/ASR/Cohere/CoherePipeline.h"

#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CohereLogger.h"
#include "Korvane/Shared/ShapeText.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

using platform::coreml::MLFeatureDescription;
using platform::coreml::MLFeatureType;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using ShapeConstraint = platform::coreml::MLMultiArrayShapeConstraint;

// An absent input and one of another feature type both give null, so callers need a single check.
// The result points into the model's description instead of copying it, so it must not outlive the
// model.
const MLFeatureDescription* multiArrayInput(const MLModel& model, std::string_view name) {
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(name);
    if (found == inputs.end() || found->second.type != MLFeatureType::multiArray) return nullptr;
    return &found->second;
}

std::shared_ptr<const MLModel> loadModel(const std::filesystem::path& path, platform::coreml::MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return std::make_shared<const MLModel>(path, configuration);
}

} // namespace

std::string_view CoherePipeline::DecoderVariant::name() const {
    switch (value_) {
    case v3:
        return "v3";
    case v2:
        return "v2";
    case v1:
        break;
    }
    return "v1";
}

// The v1 bundle carries no version suffix while v2 and v3 do, so the file name cannot be built by
// appending name().
std::string_view CoherePipeline::DecoderVariant::compiledFileName() const {
    switch (value_) {
    case v3:
        return "cohere_decoder_cache_external_v3.mlmodelc";
    case v2:
        return "cohere_decoder_cache_external_v2.mlmodelc";
    case v1:
        break;
    }
    return "cohere_decoder_cache_external.mlmodelc";
}

// Gives short labels for the log lines in loadModels; a value outside the listed enumerators still
// yields printable text.
std::string_view CoherePipeline::describe(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "cpu-only";
    case MLComputeUnits::cpuAndGPU:
        return "cpu-gpu";
    case MLComputeUnits::all:
        return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "cpu-ane";
    }
    return "unknown";
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(
    const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
    const std::filesystem::path& vocabDir, DecoderVariant decoderVariant, std::optional<MLComputeUnits> computeUnits,
    std::optional<MLComputeUnits> encoderComputeUnits, std::optional<MLComputeUnits> decoderComputeUnits) {
    // The most specific setting wins: the per-model choice, then the shared one, then the default
    // for that model. With computeUnits at cpuOnly and encoderComputeUnits at all, the encoder
    // runs on all units and the decoder on the CPU only.
    const MLComputeUnits encoderUnits = encoderComputeUnits.value_or(computeUnits.value_or(defaultEncoderComputeUnits));
    const MLComputeUnits decoderUnits = decoderComputeUnits.value_or(computeUnits.value_or(defaultDecoderComputeUnits));
    const std::filesystem::path encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const std::filesystem::path decoderPath = decoderDir / decoderVariant.compiledFileName();

    // With an error code, exists does not throw on a filesystem error but returns false, so an
    // unreadable location ends in the same message as a missing bundle, naming the path and
    // variant.
    std::error_code error;
    if (!std::filesystem::exists(decoderPath, error))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                            " (variant: " + std::string(decoderVariant.name()) + ").");

    const AppLogger& logger = coherePipelineLogger();
    logger.info("Loading encoder from " + encoderPath.string() + " (" + std::string(describe(encoderUnits)) + ")");
    auto encoder = loadModel(encoderPath, encoderUnits);
    logger.info("Loading decoder from " + decoderPath.string() + " (" + std::string(describe(decoderUnits)) + ")");
    auto decoder = loadModel(decoderPath, decoderUnits);

    // The probe has to run while decoder still owns the model, because the pointer is moved into
    // the result further down.
    const std::int64_t cacheLength = probeCacheLength(*decoder, decoderVariant, decoderPath);
    // The probe has already thrown if this input is missing, so the float16 fallback below only
    // guards the pointer. The element type is kept so that the caches can be created with the type
    // the decoder declares.
    const MLFeatureDescription* cache = multiArrayInput(*decoder, "k_cache_0");
    const MLMultiArrayDataType cacheDataType =
        cache != nullptr ? cache->multiArrayConstraint.dataType : MLMultiArrayDataType::float16;
    logger.info("Decoder " + std::string(decoderVariant.name()) + ": " + std::to_string(cacheLength) +
                "-slot KV cache");

    // Braced initialisers are evaluated left to right: both model pointers are moved first and the
    // vocabulary is loaded next. If that load throws, the models are released with the partly
    // built value.
    LoadedModels models{std::move(encoder), std::move(decoder), loadVocabulary(vocabDir),
                        decoderVariant,     cacheLength,        cacheDataType,
                        encoderUnits,       decoderUnits};
    return models;
}

// Finds the cache length and proves that it is usable. The checks go from structure to size and
// end with the self-attention mask, so each later check can rely on the earlier ones.
std::int64_t CoherePipeline::probeCacheLength(const MLModel& decoder, DecoderVariant variant,
                                              const std::filesystem::path& path) {
    const MLFeatureDescription* cache = multiArrayInput(decoder, "k_cache_0");
    // Only a rank-4 cache such as [1, 8, 24, 128] passes, which makes dimension 2, the slot count,
    // valid to read below.
    if (cache == nullptr || cache->multiArrayConstraint.shape.size() != 4)
        throw CohereAsrError::decodingFailed("Decoder at " + path.string() +
                                             " is not cache-external (missing rank-4 k_cache_0).");
    const auto& cacheShape = cache->multiArrayConstraint.shape;
    const std::int64_t length = maxExtent(cacheShape, &cache->multiArrayConstraint.shapeConstraint, 2);
    // Also catches a negative placeholder size, not just zero.
    if (length < 1)
        throw CohereAsrError::decodingFailed("Decoder at " + path.string() +
                                             " declares an empty KV cache (k_cache_0 shape " + shapeText(cacheShape) +
                                             ").");
    // Every transcription creates the caches at this size: a decoder that
    // names no upper size, or one its 32-bit position ids cannot reach,
    // would load and then fail each of them.
    if (length == std::numeric_limits<std::int64_t>::max())
        throw CohereAsrError::decodingFailed("Decoder at " + path.string() +
                                             " declares an unbounded KV cache (k_cache_0 dimension 2 has no upper "
                                             "size); a cache-external decoder needs a fixed cache length.");
    // A length of exactly 2147483647 still passes; the unbounded case was handled above to give it
    // a clearer message.
    if (length > std::numeric_limits<std::int32_t>::max())
        throw CohereAsrError::decodingFailed("Decoder at " + path.string() + " declares a KV cache of " +
                                             std::to_string(length) +
                                             " slots, more than its 32-bit position ids can reach.");
    // Without a static self mask there is no fixed mask length to compare, so the cache length
    // stands alone.
    if (!variant.usesStaticSelfMask()) return length;

    const MLFeatureDescription* mask = multiArrayInput(decoder, "attention_mask");
    if (mask != nullptr && !mask->multiArrayConstraint.shape.empty()) {
        const auto& maskShape = mask->multiArrayConstraint.shape;
        // The slots lie along the last mask dimension whatever the rank. A 24-slot cache needs a
        // mask ending in 24; a mask ending in 16, one without a shape, or none at all reaches the
        // throw below.
        const auto last = static_cast<std::int64_t>(maskShape.size()) - 1;
        if (maxExtent(maskShape, &mask->multiArrayConstraint.shapeConstraint, last) == length) return length;
    }
    throw CohereAsrError::decodingFailed("Decoder at " + path.string() +
                                         ": static attention_mask length does not match the " + std::to_string(length) +
                                         "-slot KV cache (variant " + std::string(variant.name()) + ").");
}

// Gives the largest size a dimension may take, falling back to the declared shape where the
// constraint says nothing about it.
std::int64_t CoherePipeline::maxExtent(const std::vector<std::int64_t>& shape, const ShapeConstraint* shapeConstraint,
                                       std::int64_t dimension) {
    // An invalid dimension gives 0, which the probe reports as an empty cache.
    if (dimension < 0 || dimension >= static_cast<std::int64_t>(shape.size())) return 0;
    const auto index = static_cast<std::size_t>(dimension);
    const std::int64_t fallback = shape[index];
    if (shapeConstraint == nullptr) return fallback;
    switch (shapeConstraint->type) {
    case ShapeConstraint::Type::unspecified:
        return fallback;
    // Shapes too short to have this dimension are passed over. For [1, 8, 64, 128] and [1, 8, 128,
    // 128], dimension 2 gives 128; the declared shape counts only if no enumerated shape covers
    // the dimension.
    case ShapeConstraint::Type::enumerated: {
        std::optional<std::int64_t> largest;
        for (const auto& enumerated : shapeConstraint->enumeratedShapes)
            if (index < enumerated.size()) largest = std::max(largest.value_or(enumerated[index]), enumerated[index]);
        return largest.value_or(fallback);
    }
    case ShapeConstraint::Type::range:
        if (index >= shapeConstraint->sizeRangeForDimension.size()) return fallback;
        // A dimension without an upper bound reaches as far as a size can go.
        return shapeConstraint->sizeRangeForDimension[index].upperBound.value_or(
            std::numeric_limits<std::int64_t>::max());
    }
    return fallback;
}

} // namespace korvane
