/*
 * Builds the sets of file names that each speech family needs from the constants in the header.
 * Fixed sets are mostly function-local statics, built on the first call and returned by reference;
 * sets that depend on an argument or the environment are returned by value. Combined sets call the
 * functions of their parts while they are being built, so the parts exist first whatever the order
 * of calls. The strings are relative paths, some with a folder in front.
 */
#include "Korvane/ModelHub/SynthesisModelNames.h"

#include "Korvane/ModelHub/ModelNameSets.h"
#include "platform/unicode/UnicodeText.h"

#include <cstdlib>
#include <initializer_list>

namespace korvane::ModelNames {

using modelnamesets::names;
using modelnamesets::united;

namespace PocketTTS {

// Only fp16 takes the first file; every other precision gets the V2 one.
std::string_view flowlmStepFileFor(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File;
}

const std::set<std::string>& requiredModels() {
    static const auto set =
        names({condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    return set;
}

std::set<std::string> requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu:
        return names(
            {condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::ane:
        return names({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    // One state file stands in for the prefill, step and flow decoder files of the other
    // placements. Precision plays no part here or in ane.
    case PocketTtsModelPlacement::aneState:
        return names({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    // Reached only by a value outside the three enumerators handled above; gives the same set as
    // fp16 on gpu.
    return requiredModels();
}

std::set<std::string> requiredModels(PocketTtsPrecision precision) {
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}

} // namespace PocketTTS

namespace StyleTTS2 {

const std::set<std::string>& requiredModels() {
    static const auto set = names({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
                                   durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}

// Eight required and six bucketed files, fourteen in all.
const std::set<std::string>& allModels() {
    static const auto set =
        united(requiredModels(), names({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                        fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File}));
    return set;
}

// Spells the names from the number, so 64 gives "bert_fp16_t64.mlmodelc" and the matching sampler.
// The results have to stay equal to the T64, T128 and T256 constants that allModels uses.
std::set<std::string> bucketModels(int forT) {
    if (forT != 64 && forT != 128 && forT != 256) return {};
    std::string size = std::to_string(forT);
    return {"bert_fp16_t" + size + ".mlmodelc", "fused_diffusion_sampler_fp16_t" + size + ".mlmodelc"};
}

} // namespace StyleTTS2

namespace Supertonic3 {

const std::set<std::string>& requiredModels() {
    static const auto set = names({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
    return set;
}

const std::set<std::string>& requiredFiles() {
    static const auto set = united(requiredModels(), companionFiles());
    return set;
}

// requiredModels without the vector estimator, the one model that a variant replaces in
// requiredFiles below.
const std::set<std::string>& sharedModelFiles() {
    static const auto set = names({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}

const std::set<std::string>& companionFiles() {
    static const auto set = names({configFile, unicodeIndexerFile});
    return set;
}

// The bucket goes before the suffix: suffix "x" with bucket 128 gives "VectorEstimator_v2_L128_x".
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
    std::string result(vectorEstimator);
    if (bucket) result += "_L" + std::to_string(*bucket);
    if (precisionSuffix) result += "_" + std::string(*precisionSuffix);
    return result;
}

std::string vectorEstimatorFileFor(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
    if (!precisionSuffix && !bucket) return std::string(vectorEstimatorFile);
    return std::string(variantsSubdir) + "/" + vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
}

std::set<std::string> requiredFiles(std::optional<std::string_view> veVariant) {
    auto set = united(sharedModelFiles(), companionFiles());
    // Both prefixes are four characters long, hence substr(4). "dyn-x" adds
    // "VectorEstimatorVariants/VectorEstimator_v2_x.mlmodelc" to the five common files, six in
    // all.
    if (veVariant && std::string_view(*veVariant).starts_with("dyn-")) {
        set.insert(vectorEstimatorFileFor(veVariant->substr(4), std::nullopt));
    } else if (veVariant && std::string_view(*veVariant).starts_with("ane-")) {
        std::string_view suffix = veVariant->substr(4);
        // "ane-x" adds one file for each of the three buckets, ending in "_L128_x", "_L256_x" and
        // "_L512_x" before the extension, which makes eight in all.
        for (int bucket : aneBuckets)
            set.insert(std::string(variantsSubdir) + "/" + vectorEstimatorName(suffix, bucket) + ".mlmodelc");
    } else {
        // emplace is used since a string_view does not convert to std::string implicitly. An
        // absent or unrecognised variant ends here and gives the same six files as
        // requiredFiles().
        set.emplace(vectorEstimatorFile);
    }
    return set;
}

} // namespace Supertonic3

namespace Morrant {

std::string synthesizerFile(int frames) {
    return "synthesizer_f" + std::to_string(frames) + ".mlmodelc";
}

const std::set<std::string>& requiredModels() {
    // The lambda runs once; the encoder and eight bucket files make nine entries.
    static const auto set = [] {
        std::set<std::string> result = {std::string(encoderFile)};
        for (int frames : frameBuckets) result.insert(synthesizerFile(frames));
        return result;
    }();
    return set;
}

} // namespace Morrant

namespace Quillet {
const std::set<std::string>& requiredModels() {
    static const auto set = names({textFile, acousticFile, vocabFile});
    return set;
}
} // namespace Quillet

namespace LuxTts {

std::optional<std::string> variantOverride() {
    // getenv needs a terminated string, which a string_view does not promise, so a temporary
    // std::string supplies it for the length of the call.
    const char* value = std::getenv(std::string(variantEnvironmentVariable).c_str());
    if (!value) return std::nullopt;
    // Turns " GPU " into "gpu" to match the lower-case constants; "cpu" matches neither and counts
    // as unset.
    std::string normalized = platform::unicode::lowercased(platform::unicode::trimmingWhitespacesAndNewlines(value));
    if (normalized == gpuVariant || normalized == aneVariant) return normalized;
    return std::nullopt;
}

std::string defaultVariant() {
    return variantOverride().value_or(std::string(gpuVariant));
}

std::string textEncoderFile(std::string_view variant) {
    return std::string(variant) + "/TextEncoder.mlmodelc";
}

std::string fmDecoderFile(std::string_view variant) {
    return std::string(variant) + "/FmDecoder.mlmodelc";
}

std::set<std::string> requiredFiles(std::optional<std::string_view> variant) {
    // An explicit variant wins over the environment. The set is not cached, because both the
    // argument and the variable may differ between calls.
    std::string chosen = variant ? std::string(*variant) : defaultVariant();
    auto set = names({vocoder282File, vocoder555File, tokensFile, configFile});
    set.insert(textEncoderFile(chosen));
    set.insert(fmDecoderFile(chosen));
    return set;
}

} // namespace LuxTts

namespace NeuTts {
const std::set<std::string>& requiredModels() {
    static const auto set = names({prefillFile, decodeFile, codecFile});
    return set;
}
} // namespace NeuTts

namespace Chatterbox {
const std::set<std::string>& requiredModels() {
    static const auto set = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}
} // namespace Chatterbox

namespace ChatterboxNano {

const std::set<std::string>& requiredModels() {
    static const auto set = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}

std::set<std::string> requiredModels(ChatterboxNanoOutputCapacity capacity) {
    // Extended output swaps the flow and vocoder files together and keeps prefill and decode, so
    // the set has four entries either way.
    if (capacity == ChatterboxNanoOutputCapacity::extended)
        return names({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    return requiredModels();
}

} // namespace ChatterboxNano

namespace RaruraVav {

const std::set<std::string>& requiredCoreMLModels() {
    static const auto set = names({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}

std::set<std::string> requiredModels() {
    return united(requiredCoreMLModels(), names({vocab, defaultVoiceFile}));
}

// The g2pw model is added to this set alone, which gives it ten entries where the other two have
// nine.
std::set<std::string> requiredModelsZh() {
    return united(requiredCoreMLModels(), names({vocab, defaultVoiceFileZh, g2pwModelZh}));
}

std::set<std::string> requiredModelsJa() {
    return united(requiredCoreMLModels(), names({vocab, defaultVoiceFileJa}));
}

} // namespace RaruraVav

namespace G2P {
const std::set<std::string>& requiredModels() {
    static const auto set = names({encoderFile, decoderFile, vocabularyFile});
    return set;
}
} // namespace G2P

namespace MultilingualG2P {
const std::set<std::string>& requiredModels() {
    static const auto set = names({encoderFile, decoderFile});
    return set;
}
} // namespace MultilingualG2P

} // namespace korvane::ModelNames
