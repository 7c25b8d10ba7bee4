/*
 * Names the model and data files of each speech-synthesis family as compile-time constants and
 * declares the functions that pick the set a given setup needs. Each family has its own namespace,
 * so names such as encoderFile or requiredModels repeat without clashing. Where a model has both a
 * stem and a file constant, the two are separate literals and have to be edited together.
 * References returned by the functions point at sets that live until the program ends, while
 * results by value belong to the caller. A constant is asked for only if a set includes it, so a
 * new file has to be added there too.
 */
#pragma once

#include "Korvane/ModelHub/ChatterboxNanoOutputCapacity.h"
#include "Korvane/ModelHub/PocketTtsModelPlacement.h"
#include "Korvane/ModelHub/PocketTtsPrecision.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Model files of the speech-synthesis families and of the grapheme-to-phoneme
// models of the synthesis front ends.
namespace korvane::ModelNames {

namespace PocketTTS {
// Stems without extension; the File constants further down add ".mlmodelc".
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view flowlmStep = "flowlm_step";
// Taken on the gpu placement for each precision other than fp16.
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowDecoder = "flow_decoder";
// The gpu and ane sets ask for this fused decoder; the plain flow_decoder is in none of the
// required sets.
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
// The constant shows no version in its name, but its value is the v2 encoder.
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";

inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view flowlmStepFile = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
// This file and the next replace their gpu counterparts in the ane placement; the fused flow
// decoder and mimi_decoder serve both placements.
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";

// A folder of constant tables.
inline constexpr std::string_view constantsBinDir = "constants_bin";
// Bare file names: the folder is not included, and the required sets list only the folder, not
// these files.
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";

// Function names inside the multifunction stateful model.
namespace StateFunction {
// Core ML finds a function by its exact name, so these strings have to match the ones stored in
// the model.
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
inline constexpr std::string_view decode = "decode";
inline constexpr std::string_view generateDecode = "generate_decode";
} // namespace StateFunction

// The returned view points at a constant of this namespace and so stays valid.
std::string_view flowlmStepFileFor(PocketTtsPrecision precision);

// Same contents as the fp16 set for the gpu placement: four model files and the constants folder.
const std::set<std::string>& requiredModels();
// Precision changes the result for gpu alone. gpu and ane give five entries, aneState three.
std::set<std::string> requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
// The gpu placement.
std::set<std::string> requiredModels(PocketTtsPrecision precision);
} // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
// The one stem of this family without an fp16 mark, so code that forms names by adding "_fp16"
// would miss it.
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";

inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";

// bucketModels spells these same names from the number, so a rename here has to be made there as
// well.
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";

// The eight files without a token bucket; a caller that wants one bucket size adds the pair from
// bucketModels.
const std::set<std::string>& requiredModels();
// The required models and the six bucketed ones.
const std::set<std::string>& allModels();
// The bucket pair for 64, 128 or 256 tokens; empty for any other size.
std::set<std::string> bucketModels(int forT);
} // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder_v2";
inline constexpr std::string_view durationPredictor = "DurationPredictor_v2";
// Also the stem from which vectorEstimatorName builds each variant, so a change here moves the
// variant names too, while vectorEstimatorFile is a literal of its own.
inline constexpr std::string_view vectorEstimator = "VectorEstimator_v2";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder_v2.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor_v2.mlmodelc";
inline constexpr std::string_view vectorEstimatorFile = "VectorEstimator_v2.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
// Folder for estimator variants only; the plain estimator lies outside it.
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// Each entry adds one file to an "ane-" set, so a new bucket means one more file for that variant,
// and the array length has to follow.
inline constexpr std::array<int, 3> aneBuckets = {128, 256, 512};

const std::set<std::string>& requiredModels();
// The four models and two companion files. The overload that takes a variant yields the same six
// when given nullopt.
const std::set<std::string>& requiredFiles();
const std::set<std::string>& sharedModelFiles();
const std::set<std::string>& companionFiles();

// "VectorEstimator_v2", then "_L<bucket>" and "_<suffix>" when given.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// The plain estimator without either argument; otherwise the named one in
// the variants folder.
std::string vectorEstimatorFileFor(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// "dyn-<suffix>" takes one estimator variant, "ane-<suffix>" one per ANE
// bucket; anything else the plain estimator.
std::set<std::string> requiredFiles(std::optional<std::string_view> veVariant);
} // namespace Supertonic3

namespace Morrant {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// Sizes rise by 128 up to 1024 and then jump to 2048, so a bucket cannot be found by rounding up
// to a multiple of 128 alone: 1100 would give 1152, which has no file. Each size listed is a
// required file.
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};

// "synthesizer_f<frames>.mlmodelc".
std::string synthesizerFile(int frames);
// The encoder and one synthesizer for each bucket, nine files.
const std::set<std::string>& requiredModels();
} // namespace Morrant

namespace Quillet {
inline constexpr std::string_view textFile = "QuilletText.mlmodelc";
inline constexpr std::string_view acousticFile = "QuilletAcoustic.mlmodelc";
inline constexpr std::string_view vocabFile = "vocab.json";

// The vocabulary counts as required here, unlike tokenizerFile in NeuTts.
const std::set<std::string>& requiredModels();
} // namespace Quillet

namespace LuxTts {
// Doubles as a folder name, as in "gpu/TextEncoder.mlmodelc". It has to stay lower case, because
// variantOverride lowers the environment value before comparing.
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view variantEnvironmentVariable = "KORVANE_LUXTTS_VARIANT";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
// Both vocoders are asked for with either variant and lie outside the variant folders.
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";

// "gpu" or "ane" from the environment (trimmed, any letter case), read anew
// on every call; nothing when unset or naming neither.
std::optional<std::string> variantOverride();
// The override if there is one, else "gpu"; two calls can differ when the environment changes in
// between.
std::string defaultVariant();
// Puts the variant in front as a folder: "ane" gives "ane/TextEncoder.mlmodelc".
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
// A given variant is used as it stands, unchecked.
std::set<std::string> requiredFiles(std::optional<std::string_view> variant);
} // namespace LuxTts

namespace NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";

const std::set<std::string>& requiredModels();
} // namespace NeuTts

namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
// These paths include their folder and are gathered in auxFiles rather than in requiredModels.
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
// Fetched by the family's loader on its own.
inline constexpr std::array<std::string_view, 3> auxFiles = {tablesFile, defaultVoiceFile, tokenizerFile};

// The four models only; none of auxFiles is in it.
const std::set<std::string>& requiredModels();
} // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
// Goes together with vocoderFileExtended: the extended capacity swaps both, and no set built here
// mixes one of them with a standard file.
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
// Fetched by the family's loader on its own.
inline constexpr std::array<std::string_view, 5> auxFiles = {tablesFile, defaultVoiceFile, vocabFile, mergesFile,
                                                             addedTokensFile};

// The standard output capacity.
const std::set<std::string>& requiredModels();
// Returns a copy for the standard capacity too; four files in both cases.
std::set<std::string> requiredModels(ChatterboxNanoOutputCapacity capacity);
} // namespace ChatterboxNano

// The seven-stage Kokoro pipeline.
namespace RaruraVav {
// The constants of this namespace hold full file names with extension, although most lack the File
// ending used elsewhere.
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
// Prosody, noise and tail carry "_v2" and the other four stages do not, so the names cannot be
// formed by one pattern.
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
// Lies at the top level, while the Zh and Ja default voices are under "voices/".
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
// Asked for by requiredModelsZh alone.
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";

const std::set<std::string>& requiredCoreMLModels();
// The seven stages, the vocabulary and one default voice, nine entries. The Zh and Ja sets change
// the voice and keep the same vocab.json.
std::set<std::string> requiredModels();
std::set<std::string> requiredModelsZh();
std::set<std::string> requiredModelsJa();
} // namespace RaruraVav

// English grapheme-to-phoneme models.
namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
// Becomes a ".json" file, not a ".mlmodelc" one like the two models.
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";

const std::set<std::string>& requiredModels();
} // namespace G2P

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";

// Encoder and decoder only; unlike the G2P set, it holds no vocabulary file.
const std::set<std::string>& requiredModels();
} // namespace MultilingualG2P

} // namespace korvane::ModelNames
