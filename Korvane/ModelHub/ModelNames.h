#pragma once

#include "Korvane/ModelHub/CanaryPrecision.h"
#include "Korvane/ModelHub/DiarizationModelNames.h"
#include "Korvane/ModelHub/ParakeetEncoderPrecision.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/ModelHub/UnifiedEncoderPrecision.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The model files of every model set, as paths relative to the set's local
// folder. A required set is what must be in that folder before the family
// loads. Constant sets are built once, on first use; functions that take a
// variant build a fresh set on every call.
namespace korvane::ModelNames {

// Parakeet TDT, 0.6B v2 and v3, and the fused 110M model.
namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";

// The v2 set.
const std::set<std::string>& requiredModels();
// The v3 set with the precision's encoder.
std::set<std::string> requiredModelsV3(ParakeetEncoderPrecision precision);
// The fused 110M model, which has no encoder of its own.
const std::set<std::string>& requiredModelsFused();
// The vocabulary is fetched apart from the required set; every repository
// names it the same.
std::string_view vocabulary(Repo repo);
} // namespace ASR

// Japanese Parakeet TDT.
namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";

const std::set<std::string>& requiredModels();
} // namespace TDTJa

// Parakeet CTC, 110M and 0.6B.
namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";

const std::set<std::string>& requiredModels();
} // namespace CTC

// End-of-utterance streaming Parakeet.
namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";

const std::set<std::string>& requiredModels();
} // namespace ParakeetEOU

// English streaming Nemotron.
namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";

const std::set<std::string>& requiredModels();
} // namespace NemotronStreaming

// Multilingual streaming Nemotron; its required set is its repository's, in
// the dispatcher.
namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
} // namespace NemotronMultilingualStreaming

// English unified streaming and offline Parakeet.
namespace ParakeetUnified {
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";

std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision);
// Streaming variants (and none) need no encoder; a variant beginning with
// "offline" adds the fp16 encoder when it ends with "fp16", else the int8 one.
std::set<std::string> requiredModels(std::optional<std::string_view> variant);
} // namespace ParakeetUnified

// Multilingual unified Nemotron.
namespace NemotronUnified {
std::set<std::string> requiredModels(std::optional<std::string_view> variant);
} // namespace NemotronUnified

namespace NemotronTranscribeLite {
inline constexpr std::string_view encoder = "lite_encoder_w48";
inline constexpr std::string_view ctcHead = "lite_ctc_head_w48";
inline constexpr std::string_view encoderFile = "coreml/lite_encoder_w48.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "coreml/lite_ctc_head_w48.mlmodelc";
inline constexpr std::string_view vocabularyFile = "assets/vocab.json";
inline constexpr std::string_view melWindowFile = "assets/mel_window.bin";
inline constexpr std::string_view melFilterbankFile = "assets/mel_filterbank.bin";

const std::set<std::string>& requiredModels();
} // namespace NemotronTranscribeLite

namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";

std::set<std::string> requiredModels(CanaryPrecision precision);
} // namespace Canary

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view decoderCacheExternalV3 = "cohere_decoder_cache_external_v3";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV3CompiledFile = "cohere_decoder_cache_external_v3.mlmodelc";

// With the v3 decoder.
const std::set<std::string>& requiredModels();
const std::set<std::string>& requiredModelsV2();
const std::set<std::string>& requiredModelsLegacy();
} // namespace CohereTranscribe

// Mandarin Paraformer.
namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";

// The six model bundles; the vocabulary is fetched apart.
const std::set<std::string>& requiredModels();
} // namespace ParaformerZh

namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";

const std::set<std::string>& requiredModels();
// "int8" and "fp32" pick those encoders; anything else the default one.
std::set<std::string> requiredModels(std::optional<std::string_view> precision);
} // namespace SenseVoice

// Speech language model with audio output.
namespace LFM3Audio {
inline constexpr std::array<std::string_view, 2> backboneStages = {"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"};
inline constexpr std::string_view head = "LFM3-Head-int8b32";
inline constexpr std::string_view encoder = "AudioEncoder-fp16";
inline constexpr std::string_view depthDecoder = "DepthDecoder-fp16";
inline constexpr std::string_view codec = "CodecDecoder-fp16";
inline constexpr std::string_view packConfigFile = "assets/config.json";
inline constexpr std::string_view tokenizerFile = "assets/tokenizer.json";
inline constexpr std::string_view embeddingFile = "assets/embed_tokens.f16.bin";
inline constexpr std::string_view codebookFile = "assets/codebook_embedding.f16.bin";
inline constexpr std::string_view depthTablesFile = "assets/depth_tables.f16.bin";
inline constexpr std::string_view codecHeadFile = "assets/codec_head.f32.bin";
inline constexpr std::string_view coreAILanguageModel = "LFM3-Audio-u8b32-f16L20-23";
inline constexpr std::string_view coreAIDepthDecoder = "DepthDecoder-fp16-gpu";

// "coreml/<stem>.mlmodelc".
std::string compiledModelFile(std::string_view stem);
// "coreai/<stem>.aimodel".
std::string coreAIBundleFile(std::string_view stem);
// The three files inside that bundle.
std::set<std::string> coreAIBundleFiles(std::string_view stem);

const std::set<std::string>& languageModels();
const std::set<std::string>& sharedRecognitionModels();
const std::set<std::string>& recognitionModels();
const std::set<std::string>& speechCodecModels();
const std::set<std::string>& speechModels();
const std::set<std::string>& requiredModels();
const std::set<std::string>& coreAIRequiredModels();
// "recognition", "coreai" and "coreai-recognition" narrow the set; anything
// else gives every file.
std::set<std::string> requiredModels(std::optional<std::string_view> variant);
std::set<std::string> coreAIRequiredModels(std::optional<std::string_view> variant);
} // namespace LFM3Audio

// The required set of any repository with an optional variant text. Never
// empty and never fails; how each family reads the variant is its own.
std::set<std::string> getRequiredModelNames(Repo repo, std::optional<std::string_view> variant);

} // namespace korvane::ModelNames
