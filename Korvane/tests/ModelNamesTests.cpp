/*
 * Checks which model files the library says each repository needs, both through the dispatcher
 * getRequiredModelNames and through the per-family helpers behind the same names. Expected lists
 * are built from small shared sets joined with a set union operator, then gathered into a table of
 * repository, optional variant and full expected set. One test walks that table and also demands a
 * row for each repository; the others cover the LuxTTS environment variable, concurrent access to
 * a constant set, and the file name, raw value and list size helpers of single families. Names are
 * compared as strings, so nothing is loaded or downloaded by the code here. A changed file name
 * usually has to be updated in a shared set as well as in the helper test that spells it out.
 */
#include "Korvane/ModelHub/ModelNames.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using korvane::Repo;
namespace Names = korvane::ModelNames;
using Set = std::set<std::string>;

namespace {

// Takes the left set by value, so the shared constants used as operands stay unchanged, and
// returns it after merging in the second. A name found in both sets appears once. Right-hand
// additions are written as Set{...} because a bare braced list cannot be an operand of +.
Set operator+(Set first, const Set& second) {
    first.insert(second.begin(), second.end());
    return first;
}

// Expected not only for parakeetV3 without a variant but also for parakeetRedux, parakeetUltra,
// vireon2, vireon25, tamsel3 and tamsel3Clean. In the table, parakeetUltra with "int4" and
// vireon25 with "int8-v2" still get this set, so those keys change the encoder for parakeetV3
// alone.
const Set v3Int8 = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
// Common to the three raruraVav repositories, each of which adds a vocabulary and its own voice
// file, and for Zh also g2pw. Repo::kokoro does not use this set despite the name; its row expects
// the G2P files.
const Set kokoroStages = {"KokoroAlbert.mlmodelc",     "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                          "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
                          "KokoroTail_v2.mlmodelc"};
// Part of each lfm3Audio result, including "coreai-recognition", where it is the whole result. The
// lfm3AudioCoreAI rows do not include it, so a Core AI setup needs the lists of both repositories.
const Set lfmShared = {"coreml/AudioEncoder-fp16.mlmodelc", "assets/config.json", "assets/tokenizer.json",
                       "assets/embed_tokens.f16.bin"};
// Left out of the two "coreai" variants of lfm3Audio, whose language model is listed under
// lfm3AudioCoreAI instead.
const Set lfmLanguage = {"coreml/LFM3-A-C4160-int8b32.mlmodelc", "coreml/LFM3-B-C4160-int8b32.mlmodelc",
                         "coreml/LFM3-Head-int8b32.mlmodelc"};
// Present in the full and "coreai" lists and absent from both recognition lists.
const Set lfmCodec = {"coreml/CodecDecoder-fp16.mlmodelc", "assets/codebook_embedding.f16.bin",
                      "assets/codec_head.f32.bin"};
// Expected only in the full lfm3Audio list; for "coreai" the depth decoder comes from
// lfmCoreAIDepth.
const Set lfmDepth = {"coreml/DepthDecoder-fp16.mlmodelc", "assets/depth_tables.f16.bin"};
// An .aimodel path is a folder here, so its three files are listed one by one, whereas an
// .mlmodelc bundle is listed by its own name alone.
const Set lfmCoreAILanguage = {"coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.mlirb",
                               "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.hash",
                               "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/metadata.json"};
// Added to lfmCoreAILanguage when no variant is given and dropped for "recognition", which leaves
// 3 of the 6 files.
const Set lfmCoreAIDepth = {"coreai/DepthDecoder-fp16-gpu.aimodel/main.mlirb",
                            "coreai/DepthDecoder-fp16-gpu.aimodel/main.hash",
                            "coreai/DepthDecoder-fp16-gpu.aimodel/metadata.json"};
// Holds no encoder. A missing variant and "streaming" return just these four names, while
// "offline" adds the int8 encoder and "offline-fp16" the encoder without a suffix. The streaming
// encoder's name is obtained from ParakeetUnified::streamingEncoderFile.
const Set unifiedBase = {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
                         "vocab.json", "metadata.json"};
// Follows the same pattern as unifiedBase, but the int8 key is spelled "offline-int8" here, not
// plain "offline".
const Set nemotronUnifiedBase = {"nemotron_unified_decoder.mlmodelc",
                                 "nemotron_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"};
// The vector estimator is missing on purpose of the union: each supertonic3 row adds its own, one
// file by default or for "dyn-int6", and three files for "ane-int8", one per length 128, 256 and
// 512.
const Set supertonicShared = {"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc",
                              "tts.json", "unicode_indexer.json"};
// The default styletts2 list. The keys "t64", "t128" and "t256" return only their two
// length-specific files and none of these, so such a result is an addition to this set and not a
// replacement for it.
const Set styleRequired = {"text_encoder_fp16.mlmodelc",       "bert_fp16.mlmodelc",
                           "ref_encoder_fp16.mlmodelc",        "fused_diffusion_sampler_fp16.mlmodelc",
                           "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                           "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};
// Each cohere row adds exactly one decoder. "v3" equals the default, and the "v1" decoder has no
// version in its file name.
const Set cohereBase = {"cohere_encoder.mlmodelc", "vocab.json"};
// Common to the gpu, ane and cpu results, which differ only in the folder that holds TextEncoder
// and FmDecoder.
const Set luxShared = {"vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"};

// Builds the 20 names from 4 dataset codes times 5 step sizes. For "dih3" and "300ms" the result
// is "300ms/ls_eend_dih3_300ms.mlmodelc": the step appears both as the folder and at the end of
// the name. Without a variant, each lseend repository is expected to return all 20, not just the
// five of its own dataset.
Set lseendAll() {
    Set set;
    for (std::string name : {"ami", "ch", "dih2", "dih3"})
        for (std::string step : {"100ms", "200ms", "300ms", "400ms", "500ms"})
            set.insert(step + "/ls_eend_" + name + "_" + step + ".mlmodelc");
    return set;
}

// One dispatcher call and its complete answer. An empty variant means the caller named none. Since
// expected is compared as a whole set, an extra file fails the row just as a missing one does, and
// order has no effect.
struct DispatchCase {
    Repo repo;
    std::optional<std::string> variant;
    Set expected;
};

// Each repository needs at least one row, or the count check in DispatcherTable fails. Keys match
// exactly, including case: for parakeetV3 "int4" selects EncoderInt4, while "INT4" falls back to
// the default list. Rows with such near misses pin that fallback. Some families treat the variant
// as a file path instead: sortformer and nemotron3Diarization return it unchanged as the only
// name, and lseend returns it with ".mlmodelc" appended. A {} in second place is a missing
// variant.
std::vector<DispatchCase> dispatchTable() {
    // Both the missing variant and unmatched keys return all four files. "v1.2-256" lacks the "ms"
    // and "V1.2-256ms" has a capital, so neither narrows the list to one file.
    const Set localVqeAll = {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                             "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"};
    // Every entry sits in the fp16 folder; palettized files and the offline bundle are reachable
    // through the Sortformer helpers but are not part of the default list.
    const Set sortformerAll = {"v3/fp16/Sortformer_v2.mlmodelc",           "v3/fp16/Sortformer_v2.1.mlmodelc",
                               "v3/fp16/SortformerVuvudoLow_v2.mlmodelc",  "v3/fp16/SortformerVuvudoLow_v2.1.mlmodelc",
                               "v3/fp16/SortformerVuvudoHigh_v2.mlmodelc", "v3/fp16/SortformerVuvudoHigh_v2.1.mlmodelc",
                               "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
    // Shared by the three parakeetEou repositories, so their 160, 320 and 1280 forms must keep
    // identical file names.
    const Set eou = {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"};
    // The encoder is in a subfolder here, unlike in nemotronMultilingual, where it is at the top
    // level.
    const Set nemotronStreaming = {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                                   "joint.mlmodelc",        "decoder_joint.mlmodelc",        "tokenizer.json",
                                   "metadata.json"};
    // The row with the variant "anything" expects this same set, so the variant has no influence
    // on this repository. The list holds models only, with no tokenizer or metadata file.
    const Set nemotronMultilingual = {"preprocessor.mlmodelc",
                                      "encoder.mlmodelc",
                                      "decoder.mlmodelc",
                                      "joint.mlmodelc",
                                      "decoder_joint.mlmodelc",
                                      "decoder_joint_noencproj.mlmodelc",
                                      "joint_noencproj_batched.mlmodelc"};
    // One encoder plus eight synthesizer sizes, which gives the 9 that FamilyHelpers checks. Micro
    // and Nano share the list.
    const Set morrant = {"encoder.mlmodelc",          "synthesizer_f256.mlmodelc",  "synthesizer_f384.mlmodelc",
                         "synthesizer_f512.mlmodelc", "synthesizer_f640.mlmodelc",  "synthesizer_f768.mlmodelc",
                         "synthesizer_f896.mlmodelc", "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc"};
    // The same three names serve the Int8 and Fp32 repositories in both versions, so the precision
    // is told by the repository and not by the file name.
    const Set quillet = {"QuilletText.mlmodelc", "QuilletAcoustic.mlmodelc", "vocab.json"};
    const Set ctc = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"};
    const Set nanoStandard = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                              "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};
    // Shares both T3Nano files with nanoStandard; only the last two stages grow, from N500 to
    // N1000 and from T1000 to T2000.
    const Set nanoExtended = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                              "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"};
    // clang-format off
    return {
        {Repo::cuaS1Forms, {}, {"cua_s1_forms_fp16_options32.mlmodelc"}},
        {Repo::vad, {}, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::localVqe, {}, localVqeAll},
        {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::localVqe, "v1.3-16ms", {"localvqe-v1.3-4.8M-16ms.mlmodelc"}},
        {Repo::localVqe, "v1.2-256", localVqeAll},
        {Repo::localVqe, "V1.2-256ms", localVqeAll},
        {Repo::parakeetV3, {}, v3Int8},
        {Repo::parakeetV3, "int8-v2", {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "INT4", v3Int8},
        {Repo::parakeetV3, "int4", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int8v2", v3Int8},
        {Repo::parakeetRedux, {}, v3Int8},
        {Repo::parakeetUltra, "int4", v3Int8},
        {Repo::vireon2, {}, v3Int8},
        {Repo::vireon25, "int8-v2", v3Int8},
        {Repo::tamsel3, {}, v3Int8},
        {Repo::tamsel3Clean, {}, v3Int8},
        {Repo::parakeetV2, "int4", {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, {}, ctc},
        {Repo::parakeetCtc06b, {}, ctc},
        {Repo::senseVoiceSmall, {}, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::nemotron35TranscribeLite, {}, {"coreml/lite_encoder_w48.mlmodelc", "coreml/lite_ctc_head_w48.mlmodelc", "assets/vocab.json", "assets/mel_window.bin", "assets/mel_filterbank.bin"}},
        {Repo::lfm3Audio, {}, lfmLanguage + lfmShared + lfmCodec + lfmDepth},
        {Repo::lfm3Audio, "recognition", lfmLanguage + lfmShared},
        {Repo::lfm3Audio, "coreai", lfmShared + lfmCodec},
        {Repo::lfm3Audio, "coreai-recognition", lfmShared},
        {Repo::lfm3Audio, "Recognition", lfmLanguage + lfmShared + lfmCodec + lfmDepth},
        {Repo::lfm3AudioCoreAI, {}, lfmCoreAILanguage + lfmCoreAIDepth},
        {Repo::lfm3AudioCoreAI, "recognition", lfmCoreAILanguage},
        {Repo::campPlus, {}, {"CamPlusPreprocessor_v2.mlmodelc", "CamPlusPlus_v2.mlmodelc"}},
        {Repo::fsmnVad, {}, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh, {}, {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc", "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa, {}, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou160, {}, eou},
        {Repo::parakeetEou320, {}, eou},
        {Repo::parakeetEou1280, {}, eou},
        {Repo::nemotronStreaming2240, {}, nemotronStreaming},
        {Repo::nemotronStreaming1120, {}, nemotronStreaming},
        {Repo::nemotronStreaming560, {}, nemotronStreaming},
        {Repo::parakeetUnified, {}, unifiedBase},
        {Repo::parakeetUnified, "streaming", unifiedBase},
        {Repo::parakeetUnified, "offline", unifiedBase + Set{"parakeet_unified_encoder_int8.mlmodelc"}},
        {Repo::parakeetUnified, "offline-fp16", unifiedBase + Set{"parakeet_unified_encoder.mlmodelc"}},
        {Repo::nemotronUnified, {}, nemotronUnifiedBase},
        {Repo::nemotronUnified, "offline-int8", nemotronUnifiedBase + Set{"nemotron_unified_encoder_int8.mlmodelc"}},
        {Repo::nemotronUnified, "offline-fp16", nemotronUnifiedBase + Set{"nemotron_unified_encoder.mlmodelc"}},
        {Repo::nemotronUnified, "Offline-fp16", nemotronUnifiedBase},
        {Repo::nemotronMultilingual, {}, nemotronMultilingual},
        {Repo::nemotronMultilingual, "anything", nemotronMultilingual},
        {Repo::diarizer, {}, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "offline", {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::kokoro, {}, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::raruraVav, {}, kokoroStages + Set{"vocab.json", "af_heart.bin"}},
        {Repo::raruraVavZh, {}, kokoroStages + Set{"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}},
        {Repo::raruraVavJa, {}, kokoroStages + Set{"vocab.json", "voices/jf_alpha.bin"}},
        {Repo::sortformer, {}, sortformerAll},
        {Repo::sortformer, "v3/fp16/Sortformer_v2.mlmodelc", {"v3/fp16/Sortformer_v2.mlmodelc"}},
        {Repo::nemotron3Diarization, {}, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "weights/custom.bin", {"weights/custom.bin"}},
        {Repo::lseendAmi, {}, lseendAll()},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::lseendCallHome, {}, lseendAll()},
        {Repo::lseendDihard2, {}, lseendAll()},
        {Repo::lseendDihard3, "300ms/ls_eend_dih3_300ms", {"300ms/ls_eend_dih3_300ms.mlmodelc"}},
        {Repo::pocketTts, {}, {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}},
        {Repo::multilingualG2p, {}, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m, {}, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, {}, cohereBase + Set{"cohere_decoder_cache_external_v3.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, "v3", cohereBase + Set{"cohere_decoder_cache_external_v3.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, "v2", cohereBase + Set{"cohere_decoder_cache_external_v2.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, "v1", cohereBase + Set{"cohere_decoder_cache_external.mlmodelc"}},
        {Repo::canary1bV2, {}, {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "fp16", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "int8", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "FP16", {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
        {Repo::styletts2, {}, styleRequired},
        {Repo::styletts2, "all", styleRequired + Set{"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
        {Repo::styletts2, "t256", {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
        {Repo::styletts2, "t100", styleRequired},
        {Repo::supertonic3, {}, supertonicShared + Set{"VectorEstimator_v2.mlmodelc"}},
        {Repo::supertonic3, "ane-int8", supertonicShared + Set{"VectorEstimatorVariants/VectorEstimator_v2_L128_int8.mlmodelc", "VectorEstimatorVariants/VectorEstimator_v2_L256_int8.mlmodelc", "VectorEstimatorVariants/VectorEstimator_v2_L512_int8.mlmodelc"}},
        {Repo::supertonic3, "dyn-int6", supertonicShared + Set{"VectorEstimatorVariants/VectorEstimator_v2_int6.mlmodelc"}},
        {Repo::supertonic3, "ANE-int8", supertonicShared + Set{"VectorEstimator_v2.mlmodelc"}},
        {Repo::neuTts, {}, {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc", "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts, "ane", luxShared + Set{"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc"}},
        {Repo::luxtts, "cpu", luxShared + Set{"cpu/TextEncoder.mlmodelc", "cpu/FmDecoder.mlmodelc"}},
        {Repo::morrantMicro, {}, morrant},
        {Repo::morrantNano, {}, morrant},
        {Repo::quilletInt8, {}, quillet},
        {Repo::quilletFp32, {}, quillet},
        {Repo::quilletV12Int8, {}, quillet},
        {Repo::quilletV12Fp32, {}, quillet},
        {Repo::chatterbox, {}, {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc", "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, {}, nanoStandard},
        {Repo::chatterboxNano, "standard", nanoStandard},
        {Repo::chatterboxNano, "extended", nanoExtended},
    };
    // clang-format on
}

// The returned view points into the caller's string, so that string must outlive its use. In
// DispatcherTable it belongs to the table row, and the range-for loop keeps the table alive until
// it ends.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

} // namespace

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the ones after it.
TEST(ModelNamesTest, DispatcherTable) {
    platform::testing::ScopedEnvironment environment;
    // Keeps a value set in the developer's shell away from the dispatcher. Both luxtts rows pass
    // an explicit variant; the choice made without one is covered by
    // LuxTtsVariantFromTheEnvironment.
    environment.unset("KORVANE_LUXTTS_VARIANT");
    std::set<Repo> covered;
    for (const DispatchCase& c : dispatchTable()) {
        // Adds the repository and variant to any failure in this iteration, since the mismatching
        // sets alone would not tell which row they came from.
        SCOPED_TRACE(std::string(korvane::rawValue(c.repo)) + " variant " + c.variant.value_or("(none)"));
        EXPECT_EQ(Names::getRequiredModelNames(c.repo, view(c.variant)), c.expected);
        covered.insert(c.repo);
    }
    // Repositories with several rows count once in the set, so this fails when a new entry in
    // allRepos has no row in the table.
    EXPECT_EQ(covered.size(), korvane::allRepos.size());
}

// Guards the fallback paths: a key that suits one family must still give a usable list for the
// rest. "t100" has the form of a styletts2 length key but matches no bucket, and "offline" is a
// real key for diarizer and parakeetUnified only. The optional type is spelled out for each
// element because a braced list in a range-for must have a single element type.
TEST(ModelNamesTest, NeverEmptyForAnyRepositoryOrVariant) {
    for (Repo repo : korvane::allRepos)
        for (std::optional<std::string_view> variant :
             {std::optional<std::string_view>(), std::optional<std::string_view>(""),
              std::optional<std::string_view>("t100"), std::optional<std::string_view>("offline")})
            EXPECT_FALSE(Names::getRequiredModelNames(repo, variant).empty()) << korvane::rawValue(repo);
}

// Runs through three states of the variable in order: unset, a recognised value and an
// unrecognised one. The expectations after each change depend on the value set just before.
TEST(ModelNamesTest, LuxTtsVariantFromTheEnvironment) {
    platform::testing::ScopedEnvironment environment;
    const Set gpu = luxShared + Set{"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc"};
    const Set ane = luxShared + Set{"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc"};

    environment.unset("KORVANE_LUXTTS_VARIANT");
    EXPECT_FALSE(Names::LuxTts::variantOverride());
    EXPECT_EQ(Names::getRequiredModelNames(Repo::luxtts, std::nullopt), gpu);

    // The value is trimmed and lower-cased before it is matched, so " ANE\n" becomes "ane".
    // Variant strings passed straight to the dispatcher get no such leniency in other families, as
    // the "ANE-int8" row for supertonic3 shows.
    environment.set("KORVANE_LUXTTS_VARIANT", " ANE\n");
    EXPECT_EQ(Names::LuxTts::variantOverride(), "ane");
    EXPECT_EQ(Names::LuxTts::defaultVariant(), "ane");
    EXPECT_EQ(Names::getRequiredModelNames(Repo::luxtts, std::nullopt), ane);
    // A variant that is given wins over the environment, unchecked.
    EXPECT_EQ(Names::getRequiredModelNames(Repo::luxtts, "gpu"), gpu);

    // "cpu" is valid as an explicit variant, as its table row shows, but is not accepted from the
    // environment: the override is empty and the default goes back to "gpu".
    environment.set("KORVANE_LUXTTS_VARIANT", "cpu");
    EXPECT_FALSE(Names::LuxTts::variantOverride());
    EXPECT_EQ(Names::LuxTts::defaultVariant(), "gpu");
}

TEST(ModelNamesTest, RecognitionFamilyHelpers) {
    using korvane::UnifiedEncoderPrecision;
    // The precision decides between the two file constants for this context string; the offline
    // helper further down takes no context.
    EXPECT_EQ(Names::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              Names::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(Names::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              Names::ParakeetUnified::streamingEncoderFp16File);
    EXPECT_EQ(Names::ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::fp16),
              "parakeet_unified_encoder.mlmodelc");
    // The helper answers even for kokoro, whose own required list names g2p_vocab.json.
    EXPECT_EQ(Names::ASR::vocabulary(Repo::kokoro), "parakeet_vocab.json");
    // The sizes follow from the shared sets: 3 language + 4 shared + 3 codec + 2 depth = 12,
    // recognition keeps 3 + 4 = 7, and Core AI has 3 + 3 = 6.
    EXPECT_EQ(Names::LFM3Audio::requiredModels().size(), 12u);
    EXPECT_EQ(Names::LFM3Audio::recognitionModels().size(), 7u);
    EXPECT_EQ(Names::LFM3Audio::coreAIRequiredModels(std::nullopt).size(), 6u);
    // The extra parentheses around the Set are needed because the preprocessor would otherwise
    // split the macro arguments at the comma inside the braces.
    EXPECT_EQ(Names::SenseVoice::requiredModels(),
              (Set{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}));
    // Raw values are matched with exact case, and an unknown one gives an empty optional. This
    // agrees with the canary1bV2 row "FP16", which ends up with the Int4 default.
    EXPECT_EQ(korvane::canaryPrecisionFromRawValue("fp16"), korvane::CanaryPrecision::fp16);
    EXPECT_FALSE(korvane::canaryPrecisionFromRawValue("Int4"));
}

// Eight threads ask for the set at once and record its address. Equal addresses show that all
// callers share one object instead of each getting a copy, which also means requiredModels must
// keep returning a reference.
TEST(ModelNamesTest, ConstantSetsAreBuiltOnceUnderConcurrentFirstUse) {
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them.
    std::vector<const Set*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index)
        threads.emplace_back([&seen, index] { seen[index] = &Names::LSEEND::requiredModels(); });
    // All threads must be joined before seen is read, and before the thread objects are destroyed,
    // since destroying a joinable std::thread terminates the program.
    for (auto& thread : threads) thread.join();
    for (const Set* set : seen) EXPECT_EQ(set, seen.front());
    EXPECT_EQ(seen.front()->size(), 20u);
}

TEST(DiarizationModelNamesTest, EnhancerNames) {
    using korvane::LocalVqeChunk;
    using korvane::LocalVqeVariant;
    EXPECT_EQ(Names::LocalVQE::modelFile(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms),
              "localvqe-v1.3-4.8M-16ms.mlmodelc");
    // The key is what the dispatcher accepts as a localVqe variant. It is shorter than the file
    // name, which also carries "4.8M" between the version and the chunk length.
    EXPECT_EQ(Names::LocalVQE::variantKey(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms), "v1.3-16ms");
    EXPECT_EQ(Names::LocalVQE::allModels().size(), 4u);
}

TEST(DiarizationModelNamesTest, LsEendNames) {
    namespace LSEEND = Names::LSEEND;
    // Raw step values run from 1 to 5 and count units of 100 ms, so 5 is step500ms; 0 and 6 lie
    // just outside the range and give an empty optional.
    EXPECT_FALSE(LSEEND::stepSizeFromRawValue(0));
    EXPECT_FALSE(LSEEND::stepSizeFromRawValue(6));
    EXPECT_EQ(LSEEND::stepSizeFromRawValue(5), LSEEND::StepSize::step500ms);
    EXPECT_EQ(LSEEND::rawValue(LSEEND::StepSize::step100ms), 1);
    // fileName includes the step folder and the extension, while name has neither. The callhome
    // variant is shortened to "ch" in files.
    EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms),
              "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(LSEEND::name(LSEEND::Variant::ami, LSEEND::StepSize::step100ms), "ls_eend_ami_100ms");
    EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(LSEEND::repo(LSEEND::Variant::dihard2), Repo::lseendDihard2);
    EXPECT_EQ(LSEEND::requiredModels().size(), 20u);
    // Checks that each listed name keeps its step folder, for example "100ms/".
    for (const std::string& name : LSEEND::requiredModels()) EXPECT_TRUE(name.find("ms/") != std::string::npos);
}

TEST(DiarizationModelNamesTest, SortformerNames) {
    namespace Sortformer = Names::Sortformer;
    // The precision picks the folder under v3, and the balanced variant maps to the file with
    // "Low" in its name.
    EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::balancedV2_1, Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerVuvudoLow_v2.1.mlmodelc");
    // Ties the separately defined defaultBundle constant to the default variant, so changing one
    // without the other fails here.
    EXPECT_EQ(Sortformer::bundle(Sortformer::defaultVariant), Sortformer::defaultBundle);
    EXPECT_EQ(Sortformer::offlineBundle(Sortformer::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(Sortformer::modelPrecisionFromRawValue("palettized"), Sortformer::ModelPrecision::palettized);
    EXPECT_FALSE(Sortformer::modelPrecisionFromRawValue("FP16"));
    EXPECT_EQ(Sortformer::requiredModels().size(), 7u);
}

TEST(SynthesisModelNamesTest, FamilyHelpers) {
    using korvane::PocketTtsModelPlacement;
    using korvane::PocketTtsPrecision;
    // int8 on the GPU swaps flowlm_step for flowlm_stepv2 and must not list both. For ane and
    // aneState the precision makes no difference, so int8 and fp16 give equal lists.
    auto int8Gpu = Names::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(int8Gpu.contains("flowlm_stepv2.mlmodelc"));
    EXPECT_FALSE(int8Gpu.contains("flowlm_step.mlmodelc"));
    for (PocketTtsModelPlacement placement : {PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        EXPECT_EQ(Names::PocketTTS::requiredModels(PocketTtsPrecision::int8, placement),
                  Names::PocketTTS::requiredModels(PocketTtsPrecision::fp16, placement));
    EXPECT_EQ(Names::PocketTTS::requiredModels(PocketTtsPrecision::fp16), Names::PocketTTS::requiredModels());

    // The bucket helper returns nothing for an unknown length, yet the dispatcher row "t100"
    // expects the default list, so the dispatcher must replace an empty bucket result.
    EXPECT_TRUE(Names::StyleTTS2::bucketModels(100).empty());
    // 8 required files plus 2 files for each of the 3 bucket lengths make 14.
    EXPECT_EQ(Names::StyleTTS2::allModels().size(), 14u);
    // The first argument is the precision and the second the length, but the name puts the length
    // first: "int8" and 256 give "_L256_int8". With both missing, the file is the plain one
    // outside the VectorEstimatorVariants folder.
    EXPECT_EQ(Names::Supertonic3::vectorEstimatorFileFor(std::nullopt, 256),
              "VectorEstimatorVariants/VectorEstimator_v2_L256.mlmodelc");
    EXPECT_EQ(Names::Supertonic3::vectorEstimatorFileFor(std::nullopt, std::nullopt), "VectorEstimator_v2.mlmodelc");
    EXPECT_EQ(Names::Supertonic3::vectorEstimatorName("int8", 256), "VectorEstimator_v2_L256_int8");
    // The 5 shared files plus the default vector estimator.
    EXPECT_EQ(Names::Supertonic3::requiredFiles().size(), 6u);
    EXPECT_EQ(Names::Morrant::requiredModels().size(), 9u);
    EXPECT_EQ(Names::ChatterboxNano::requiredModels(korvane::ChatterboxNanoOutputCapacity::standard),
              Names::ChatterboxNano::requiredModels());
    EXPECT_EQ(korvane::chatterboxNanoOutputCapacityFromRawValue("extended"),
              korvane::ChatterboxNanoOutputCapacity::extended);
    EXPECT_FALSE(korvane::chatterboxNanoOutputCapacityFromRawValue("Extended"));
    // The raw value is hyphenated, unlike the enumerator, so it cannot be derived from the C++
    // name.
    EXPECT_EQ(korvane::rawValue(PocketTtsModelPlacement::aneState), "ane-state");
}
