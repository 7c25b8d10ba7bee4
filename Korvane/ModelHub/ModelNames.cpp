/*
 * Answers which files a repository needs, as names relative to its cache folder, without touching
 * disk or network. getRequiredModelNames picks the family by repository and passes the variant on
 * where the family has a choice to make. Fixed sets are built on first use and returned by
 * reference; sets that depend on an argument are built per call and returned by value. The
 * dispatcher itself returns a copy, so its callers can add names of their own without changing the
 * shared sets.
 */
#include "Korvane/ModelHub/ModelNames.h"

#include "Korvane/ModelHub/ModelNameSets.h"

#include <initializer_list>

namespace korvane::ModelNames {

using modelnamesets::names;
using modelnamesets::united;

namespace {

// A case-sensitive prefix test: "offline" and "offline-fp16" both pass, a missing variant does
// not. True implies that the variant is set, which lets callers dereference it without another
// check.
bool isOfflineVariant(std::optional<std::string_view> variant) {
    return variant && std::string_view(*variant).starts_with("offline");
}

} // namespace

namespace ASR {

// The local static is initialised once, even with concurrent first calls, and the reference stays
// valid afterwards. The other fixed sets here work the same way.
const std::set<std::string>& requiredModels() {
    static const auto set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

// Differs from requiredModels() in two names: the encoder follows the precision, and the joint is
// jointV3File.
std::set<std::string> requiredModelsV3(ParakeetEncoderPrecision precision) {
    return names({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

// The same list as requiredModels() without encoderFile, so three names instead of four.
const std::set<std::string>& requiredModelsFused() {
    static const auto set = names({preprocessorFile, decoderFile, jointFile});
    return set;
}

// The repository is ignored; each one gets the same file name.
std::string_view vocabulary(Repo) {
    return vocabularyFile;
}

} // namespace ASR

namespace TDTJa {
const std::set<std::string>& requiredModels() {
    static const auto set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
} // namespace TDTJa

namespace CTC {
const std::set<std::string>& requiredModels() {
    static const auto set = names({melSpectrogramPath, audioEncoderPath});
    return set;
}
} // namespace CTC

namespace ParakeetEOU {
const std::set<std::string>& requiredModels() {
    static const auto set = names({encoderFile, decoderFile, jointFile, vocab});
    return set;
}
} // namespace ParakeetEOU

namespace NemotronStreaming {
const std::set<std::string>& requiredModels() {
    // The separate decoder and joint are required along with decoderJointFile, not as alternatives
    // to it.
    static const auto set =
        names({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}
} // namespace NemotronStreaming

namespace ParakeetUnified {

// With the suffix "x", int8 gives "parakeet_unified_encoder_streaming_x_int8.mlmodelc"; any other
// precision gives the same name without "_int8". requiredModels below does not include these
// names, so a streaming encoder has to be requested explicitly.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}

// Without an offline variant the set holds no encoder at all, just the four names common to both
// modes.
std::set<std::string> requiredModels(std::optional<std::string_view> variant) {
    auto set = names({decoderFile, jointDecisionFile, vocab, metadata});
    // int8 is the default: "offline" and "offline-int8" both add the int8 encoder, and just an
    // offline variant ending in "fp16", such as "offline-fp16", adds the other one.
    if (isOfflineVariant(variant))
        set.emplace(offlineEncoderFile(std::string_view(*variant).ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                                  : UnifiedEncoderPrecision::int8));
    return set;
}

} // namespace ParakeetUnified

namespace NemotronUnified {
std::set<std::string> requiredModels(std::optional<std::string_view> variant) {
    auto set = names({"nemotron_unified_decoder.mlmodelc", "nemotron_unified_joint_decision_single_step.mlmodelc",
                      "vocab.json", "metadata.json"});
    // The same variant rule as in ParakeetUnified. Here the name without a suffix is the fp16
    // encoder, and "_int8" marks the default one.
    if (isOfflineVariant(variant))
        set.emplace(std::string_view(*variant).ends_with("fp16") ? "nemotron_unified_encoder.mlmodelc"
                                               : "nemotron_unified_encoder_int8.mlmodelc");
    return set;
}
} // namespace NemotronUnified

namespace NemotronTranscribeLite {
const std::set<std::string>& requiredModels() {
    static const auto set = names({encoderFile, ctcHeadFile, vocabularyFile, melWindowFile, melFilterbankFile});
    return set;
}
} // namespace NemotronTranscribeLite

namespace Canary {
std::set<std::string> requiredModels(CanaryPrecision precision) {
    // Starting from int4 means that any precision other than fp16 and int8 keeps the int4 pair.
    // Encoder and decoder are switched together, so a set never mixes precisions.
    std::string_view encoderStem = encoderInt4;
    std::string_view decoderStem = decoderInt4;
    if (precision == CanaryPrecision::fp16) {
        encoderStem = encoder;
        decoderStem = decoder;
    } else if (precision == CanaryPrecision::int8) {
        encoderStem = encoderInt8;
        decoderStem = decoderInt8;
    }
    auto set = names({preprocessorFile, projectionFile, vocabularyFile});
    // The encoder and decoder constants are bare stems, so the extension is added here; the three
    // names above are used as they stand.
    set.insert(std::string(encoderStem) + ".mlmodelc");
    set.insert(std::string(decoderStem) + ".mlmodelc");
    return set;
}
} // namespace Canary

namespace CohereTranscribe {
// This set and the two below differ in the decoder alone; encoder and vocabulary are shared.
// getRequiredModelNames selects V2 for "v2", Legacy for "v1" and this one otherwise.
const std::set<std::string>& requiredModels() {
    static const auto set = names({encoderCompiledFile, decoderCacheExternalV3CompiledFile, vocab});
    return set;
}
const std::set<std::string>& requiredModelsV2() {
    static const auto set = names({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}
const std::set<std::string>& requiredModelsLegacy() {
    static const auto set = names({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}
} // namespace CohereTranscribe

namespace ParaformerZh {
const std::set<std::string>& requiredModels() {
    // Both the plain and the int8 encoder and decoder are required, because this family takes no
    // precision to choose by.
    static const auto set =
        names({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}
} // namespace ParaformerZh

namespace SenseVoice {
const std::set<std::string>& requiredModels() {
    static const auto set = names({preprocessorFile, encoderFile});
    return set;
}

// Matches the whole text: comparing an empty optional with a string is false, so a missing
// precision ends at the plain encoder, as does an unknown one such as "int4".
std::set<std::string> requiredModels(std::optional<std::string_view> precision) {
    if (precision == "int8") return names({preprocessorFile, encoderInt8File});
    if (precision == "fp32") return names({preprocessorFile, encoderFp32File});
    return names({preprocessorFile, encoderFile});
}
} // namespace SenseVoice

namespace LFM3Audio {

// Adds the sub-folder as well as the extension: "x" becomes "coreml/x.mlmodelc". Names in this
// family are therefore paths, not bare file names.
std::string compiledModelFile(std::string_view stem) {
    return "coreml/" + std::string(stem) + ".mlmodelc";
}

std::string coreAIBundleFile(std::string_view stem) {
    return "coreai/" + std::string(stem) + ".aimodel";
}

// Lists the bundle's files one by one, where a compiled model is listed by its folder name alone.
// The stem "x" gives "coreai/x.aimodel/main.mlirb" and two more.
std::set<std::string> coreAIBundleFiles(std::string_view stem) {
    std::string bundle = coreAIBundleFile(stem);
    return {bundle + "/main.mlirb", bundle + "/main.hash", bundle + "/metadata.json"};
}

const std::set<std::string>& languageModels() {
    static const std::set<std::string> set = {compiledModelFile(backboneStages[0]),
                                              compiledModelFile(backboneStages[1]), compiledModelFile(head)};
    return set;
}

const std::set<std::string>& sharedRecognitionModels() {
    static const auto set = united(names({packConfigFile, tokenizerFile, embeddingFile}), {compiledModelFile(encoder)});
    return set;
}

const std::set<std::string>& recognitionModels() {
    // The sets of this family are built from one another inside their static initialisers. The
    // calls must stay free of cycles: a function that re-entered its own initialiser would have
    // undefined behaviour.
    static const auto set = united(languageModels(), sharedRecognitionModels());
    return set;
}

const std::set<std::string>& speechCodecModels() {
    static const auto set = united(names({codebookFile, codecHeadFile}), {compiledModelFile(codec)});
    return set;
}

const std::set<std::string>& speechModels() {
    // Includes the codec set, so asking for speech never needs speechCodecModels() as well.
    static const auto set =
        united(united(speechCodecModels(), names({depthTablesFile})), {compiledModelFile(depthDecoder)});
    return set;
}

const std::set<std::string>& requiredModels() {
    // The union of both halves; a name present in both would appear once.
    static const auto set = united(recognitionModels(), speechModels());
    return set;
}

const std::set<std::string>& coreAIRequiredModels() {
    static const auto set = united(coreAIBundleFiles(coreAILanguageModel), coreAIBundleFiles(coreAIDepthDecoder));
    return set;
}

// Chooses among the files of the lfm3Audio repository. A missing or unknown variant yields the
// full set, so a misspelt one requires more files, not fewer.
std::set<std::string> requiredModels(std::optional<std::string_view> variant) {
    if (variant == "recognition") return recognitionModels();
    // Leaves out the language models as well as the depth decoder and its tables.
    // "coreai-recognition" goes further and drops the codec files too.
    if (variant == "coreai") return united(sharedRecognitionModels(), speechCodecModels());
    if (variant == "coreai-recognition") return sharedRecognitionModels();
    return requiredModels();
}

// Knows the one variant "recognition", which needs three files; anything else gets the six files
// of both bundles. getRequiredModelNames spells out the same choice for lfm3AudioCoreAI, so the
// two must be changed together.
std::set<std::string> coreAIRequiredModels(std::optional<std::string_view> variant) {
    if (variant == "recognition") return coreAIBundleFiles(coreAILanguageModel);
    return coreAIRequiredModels();
}

} // namespace LFM3Audio

// Each family interprets the variant in its own way: as a precision, a mode, a version or a file
// name. Cases that don't pass it on ignore it. The switch has no default label, which lets a
// compiler warn about an enumerator without a case.
std::set<std::string> getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    switch (repo) {
    case Repo::cuaS1Forms:
        return CuaS1Forms::requiredModels();
    case Repo::vad:
        return VAD::requiredModels();
    case Repo::localVqe:
        return LocalVQE::requiredModels(variant);
    case Repo::parakeetV3: {
        // A missing variant and one that does not parse as a precision both end as int8, without
        // an error.
        auto precision = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
        return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
    }
    // These share the V3 file list but are fixed to int8; a variant has no effect on them.
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
    case Repo::vireon2:
    case Repo::vireon25:
    case Repo::tamsel3:
    case Repo::tamsel3Clean:
        return ASR::requiredModelsV3(ParakeetEncoderPrecision::int8);
    case Repo::parakeetV2:
        return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b:
        return CTC::requiredModels();
    case Repo::senseVoiceSmall:
        return SenseVoice::requiredModels(variant);
    case Repo::nemotron35TranscribeLite:
        return NemotronTranscribeLite::requiredModels();
    case Repo::lfm3Audio:
        return LFM3Audio::requiredModels(variant);
    case Repo::lfm3AudioCoreAI:
        if (variant == "recognition") return LFM3Audio::coreAIBundleFiles(LFM3Audio::coreAILanguageModel);
        return LFM3Audio::coreAIRequiredModels();
    case Repo::campPlus:
        return CampPlus::requiredModels();
    case Repo::fsmnVad:
        return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh:
        return ParaformerZh::requiredModels();
    case Repo::parakeetJa:
        return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280:
        return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560:
        return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified:
        return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronUnified:
        return NemotronUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
        return names({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                      "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                      "joint_noencproj_batched.mlmodelc"});
    case Repo::diarizer:
        // Compares the whole text, unlike isOfflineVariant: "offline-fp16" would select the
        // Diarizer set here.
        if (variant == "offline") return OfflineDiarizer::requiredModels();
        return Diarizer::requiredModels();
    case Repo::kokoro:
        return G2P::requiredModels();
    case Repo::raruraVav:
        return RaruraVav::requiredModels();
    case Repo::raruraVavZh:
        return RaruraVav::requiredModelsZh();
    case Repo::raruraVavJa:
        return RaruraVav::requiredModelsJa();
    case Repo::sortformer:
        // The variant is itself the file name, extension included, and replaces the default set
        // instead of adding to it. nemotron3Diarization follows the same rule.
        if (variant) return names({*variant});
        return Sortformer::requiredModels();
    case Repo::nemotron3Diarization:
        if (variant) return names({*variant});
        return Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
        // Here the variant is a stem without extension: "x" requires just "x.mlmodelc".
        if (variant) return {std::string(*variant) + ".mlmodelc"};
        return LSEEND::requiredModels();
    case Repo::pocketTts:
        return PocketTTS::requiredModels();
    case Repo::multilingualG2p:
        return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m:
        return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml:
        if (variant == "v2") return CohereTranscribe::requiredModelsV2();
        if (variant == "v1") return CohereTranscribe::requiredModelsLegacy();
        return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
        // Same pattern as parakeetV3, but falling back to int4.
        auto precision = variant ? canaryPrecisionFromRawValue(*variant) : std::nullopt;
        return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
    }
    case Repo::styletts2:
        // The text after "t" is the number given to bucketModels, and just these three are
        // recognised; "t512" would get the default set.
        if (variant == "all") return StyleTTS2::allModels();
        if (variant == "t64") return StyleTTS2::bucketModels(64);
        if (variant == "t128") return StyleTTS2::bucketModels(128);
        if (variant == "t256") return StyleTTS2::bucketModels(256);
        return StyleTTS2::requiredModels();
    case Repo::supertonic3:
        return Supertonic3::requiredFiles(variant);
    case Repo::neuTts:
        return NeuTts::requiredModels();
    case Repo::luxtts:
        return LuxTts::requiredFiles(variant);
    case Repo::morrantMicro:
    case Repo::morrantNano:
        return Morrant::requiredModels();
    case Repo::quilletInt8:
    case Repo::quilletFp32:
    case Repo::quilletV12Int8:
    case Repo::quilletV12Fp32:
        return Quillet::requiredModels();
    case Repo::chatterbox:
        return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
        if (variant == "extended") return ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended);
        return ChatterboxNano::requiredModels();
    }
    // Reached when the value of repo matches no case. It yields the same set as parakeetV3 without
    // a variant, so a new repository without its own case would be given these names and no error.
    return ASR::requiredModelsV3(ParakeetEncoderPrecision::int8);
}

} // namespace korvane::ModelNames
