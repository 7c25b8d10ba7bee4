#pragma once

#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Shared/ASRConstants.h"
#include "Korvane/Streaming/StreamingChunkSize.h"
#include "Korvane/Streaming/UnifiedConfig.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "platform/audio/PcmBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {
class SlidingWindowAsrManager;
}

// Scripted model folders and audio for the streaming recognizers' tests.
namespace korvane::testing {

// The streaming encoder of a chunk size ("audio_signal" [1, 128, mel
// frames], "audio_length", the four state tensors in; "encoded_output"
// [1, width, frames] and the four "new_…" tensors out) that counts: every
// state tensor comes back raised by 1, so the cache length holds the number
// of windows seen, and frame t of window w holds w × frames + t in every
// value, the frame's index in the stream.
struct CountingStreamingEncoder {
    StreamingChunkSize chunkSize = StreamingChunkSize::ms160;
    std::int64_t width = 4;
    // Encoder frames per window; more than the chunk size decodes.
    std::int64_t frames = 3;
    bool omitEncodedOutput = false;
    bool omitTimeCache = false;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "streaming_encoder") const;
};

// A unified encoder, offline or streaming ("mel" [1, mels, melFrames] Float32 and
// "mel_length" [1] Int32 in, and "prompt_id" [1] Int32 when asked;
// "encoder" [1, width, frames] and "encoder_length" [1] out) whose frame t
// holds t in every value and whose length is "mel_length" / 8, as the real
// encoder subsamples.
struct ScriptedOfflineEncoder {
    std::int64_t mels = 128;
    std::int64_t melFrames = 1501;
    std::int64_t width = 4;
    std::int64_t frames = 188;
    bool withPrompt = false;

    // Writes `<folder>/<name>.mlmodelc` and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name) const;
};

// What the joint answers at a stream frame and step (the step being one
// more than the tokens emitted since the decoder state was zeroed); blank
// everywhere else.
using TokenScript = std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>;

inline constexpr std::int64_t blank = 1026;
inline constexpr std::int64_t endOfUtterance = 1024;

// A complete model folder: the counting encoder, the counting decoder, a
// scripted joint over `streamFrames` frames and `steps` steps, a
// "vocab.json" of the given members and, when asked, the fused step with
// the same script.
struct EouModelFolder {
    CountingStreamingEncoder encoder;
    TokenScript script;
    std::int64_t streamFrames = 64;
    std::int64_t steps = 8;
    std::string vocabJson = R"({"5": "\u2581hel", "6": "lo", "7": "\u2581world", "8": "\u2581again"})";
    bool withFusedStep = false;

    std::filesystem::path write(const std::filesystem::path& folder) const;
};

namespace nemotron {

// The blank id after the 1024 pieces of the Nemotron and unified models'
// vocabularies.
inline constexpr std::int64_t blank = 1024;

} // namespace nemotron

// The geometry the Nemotron tests load ("metadata.json"): the 1120 ms
// chunks with small caches and decoder state, so that tests run fast.
struct NemotronTestGeometry {
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t blankIdx = 1024;
    std::int64_t decoderHidden = 8;
    std::int64_t decoderLayers = 2;
    std::int64_t encoderDim = 4;
    std::vector<std::int64_t> cacheChannelShape{1, 2, 3, 4};
    std::vector<std::int64_t> cacheTimeShape{1, 2, 4, 2};

    std::string metadataJson() const;
};

// Logits of one decoding step; `chooseToken` scores one id above the rest.
using NemotronLogits = std::vector<float>;
NemotronLogits chooseToken(std::int64_t id, std::int64_t vocabulary = 1025);

// A Nemotron model folder of scripted bundles:
// - the encoder ("mel", "mel_length", "cache_channel", "cache_time",
//   "cache_len" in) gives `framesPerChunk` frames whose values are their
//   stream frame ((cache length − 1) × frames + t, the cache length
//   starting at 1), echoes its "mel" input as "mel_echo" and raises every
//   cache by 1, so "cache_len_out" counts the chunks seen;
// - the prediction network counts: "h_out" is "h_in" + 1, "c_out" holds the
//   token fed in, "decoder_out" is the first layer of "h_out";
// - the joint (and the fused step) look their logits up by the frame (the
//   first value of the encoder frame) and the step (the first value of the
//   decoder output: one more than the tokens emitted since the state was
//   zeroed), blank where `logits` gives nothing.
struct NemotronModelFolder {
    NemotronTestGeometry geometry;
    std::int64_t framesPerChunk = 14;
    std::int64_t streamFrames = 64;
    std::int64_t steps = 14;
    std::int64_t vocabulary = 1025;
    std::function<std::optional<NemotronLogits>(std::int64_t frame, std::int64_t step)> logits;
    std::string tokenizerJson = R"({"5": "\u2581hel", "6": "lo", "7": "\u2581world", "8": "\u2581again"})";
    bool withFusedStep = false;
    bool writeMetadata = true;
    bool omitCacheLenOutput = false;
    bool omitEncodedOutput = false;
    bool omitDecoderOutput = false;
    bool omitLogitsOutput = false;
    bool omitFusedLogitsOutput = false;

    std::filesystem::path write(const std::filesystem::path& folder) const;
};

// A multilingual streaming variant folder of scripted bundles on the
// geometry's "metadata.json" (with the given language-tag ids):
// - "encoder" ("mel", "mel_length", "cache_channel", "cache_time",
//   "cache_len", "prompt_id" in) gives `framesPerChunk` frames whose values
//   are their stream frame ((cache length − 1) × frames + t, the cache
//   length starting at 1, plus `promptFrameShift` × prompt id) and raises
//   every cache by 1;
// - "decoder_joint_argmax" counts like the Nemotron prediction network
//   ("h_out" is "h_in" + 1, "c_out" holds the token fed in) and answers
//   "token_id" [1, 1, 1, 1] 32-bit float from `tokens` at the frame (the
//   first value of "encoder") and step (the first value of "h_out": one
//   more than the tokens emitted since the state was zeroed), blank where
//   `tokens` gives nothing.
struct MultilingualModelFolder {
    NemotronTestGeometry geometry;
    std::int64_t framesPerChunk = 14;
    std::int64_t streamFrames = 64;
    std::int64_t steps = 14;
    std::function<std::optional<double>(std::int64_t frame, std::int64_t step)> tokens;
    std::vector<std::int64_t> langTagTokenIds;
    std::string tokenizerJson = R"({"5": "\u2581hel", "6": "lo", "7": "\u2581world", "9": "<de>", "10": "<fr>"})";
    // "prompt_dictionary" of the metadata, a JSON object; none when empty.
    std::string promptDictionaryJson;
    bool withArgmax = true;
    // The encoder keeps its caches in half-precision state buffers instead
    // ("cache_channel" and "cache_time" are states raised by 1 per chunk;
    // the first value of the channel cache before the chunk numbers the
    // frames in place of the cache length).
    bool statefulEncoder = false;
    bool omitEncodedOutput = false;
    bool omitArgmaxCellOutput = false;
    bool omitCacheLenOutput = false;
    // Adds shift × "prompt_id" to every frame value, so that the frames a
    // chunk decodes show the prompt its encoder was given.
    std::int64_t promptFrameShift = 0;
    // The encoder fails from this chunk of its caches on (cache length
    // above the limit).
    std::optional<std::int64_t> encoderChunkLimit;
    // The prediction network "decoder" (below) without "h_out" and "c_out".
    bool omitDecoderStateOutputs = false;

    // The steps that give logits, each counting like the argmax step and
    // looking its logits up by frame and step in `logits` (given the step
    // model's file name), blank where it gives nothing:
    // - "decoder_joint" ("encoder" in; "logits", "h_out", "c_out" out), as
    //   a compiled bundle or, with `logitsStepAsPackage`, an uncompiled
    //   "decoder_joint.mlpackage";
    // - "decoder_joint_noencproj" (the frame from "encoder_proj" [1, 1,
    //   640] in place of "encoder");
    // - "decoder" ("decoder_out" [1, decoderHidden, decoderOutFrames] whose
    //   every frame is the first layer of "h_out") and "joint" ("encoder"
    //   and "decoder" [1, decoderHidden, 1] in, "logits" out).
    // With `encoderProjection` the encoder also gives "encoder_proj" [1,
    // frames, 640], row t holding the stream frame.
    std::function<std::optional<NemotronLogits>(std::string_view model, std::int64_t frame, std::int64_t step)> logits;
    std::int64_t vocabulary = 1025;
    bool withLogitsStep = false;
    bool logitsStepAsPackage = false;
    bool withProjectionStep = false;
    bool withSeparateSteps = false;
    bool encoderProjection = false;
    std::int64_t decoderOutFrames = 1;
    bool omitLogitsStepHidden = false;
    bool omitProjectionStepLogits = false;
    bool omitDecoderOutput = false;
    bool omitJointLogits = false;

    // The speculative road's models: "decoder" alone (as in the separate
    // steps, without "joint"), and "joint_noencproj_batched" ("encoder_proj"
    // [1, batchK, 640] and "decoder" [1, decoderHidden, 1] in; "logits" [1,
    // batchK, 1, vocabulary] out), whose row k looks its logits up under the
    // model name by the frame in the first value of projection row k and
    // the step in the first value of "decoder". The encoder's projection
    // may be half precision or of another width, the batched logits half
    // precision.
    bool withDecoder = false;
    bool withBatchedJoint = false;
    std::int64_t batchK = 8;
    bool batchedLogitsFloat16 = false;
    bool omitBatchedLogits = false;
    // Rows of the batched logits when not batchK (the first rows only).
    std::int64_t batchedLogitsRows = 0;
    bool projectionFloat16 = false;
    std::int64_t projectionWidth = 640;

    std::filesystem::path write(const std::filesystem::path& folder) const;

private:
    void writeLogitsSteps(const std::filesystem::path& folder) const;
};

// A scripted joint's answers from tokens (id, probability) at encoder
// frames: at a listed frame the joint gives that frame's tokens one step
// after another, as long as every token of the earlier listed frames came
// out before (the step being one more than the tokens emitted since the
// decoder state was zeroed); blank everywhere else.
std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)>
tokensAtFrames(std::map<std::int64_t, std::vector<std::pair<std::int64_t, float>>> script, std::int64_t blank);

// The one term "Kubernetes", with the letter ids of the spelling CTC models
// of the vocabulary boosting tests.
CustomVocabularyContext kubernetesVocabulary();

// `totalSamples` of silence with "kubernetes" spelled for the spelling CTC
// models from `at` on, each letter 2500 samples long and followed by as
// much silence, so that the spotter's blocks hear it on any grid; then, at
// `at` + 50000, a loud block of two encoder frames (0.5) that a level-coded
// recognizer hears as one word.
std::vector<float> spelledTerm(std::int64_t totalSamples, std::int64_t at);

// A unified streaming model folder of the geometry's family: the
// ScriptedOfflineEncoder sized for the geometry's window (frame t holding
// its frame within the window) under the int8 streaming encoder's name, the
// counting decoder, a joint answering `answer` by that frame and the step,
// `vocabJson` as "vocab.json" and an empty "metadata.json".
std::filesystem::path
writeUnifiedStreamingFolder(const std::filesystem::path& folder, const UnifiedConfig& config,
                            const std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)>& answer,
                            const std::string& vocabJson, std::int64_t steps = 12);

// Token n (1 to 5) is the word "one" to "five" and sounds at level n of the
// level-coded front end; 6 is "<unk>".
TokenVocabulary numberVocabulary();

// A level-coded int8 v3 Parakeet set in `folder` (preprocessor, encoder,
// counting decoder, the number vocabulary as "parakeet_vocab.json") whose
// joint hears a block of level 1 to 5 as that number's word.
void writeLevelCodedParakeetFolder(const std::filesystem::path& folder);

// One word at level 1 to 5 (cycling) every `spacing` frames from frame 3,
// each followed by a soft block the model hears as silence.
struct Speech {
    std::vector<float> samples;
    std::string text;
};
Speech speech(std::int64_t totalSamples, std::int64_t spacing = 12);

// A steady tone of `count` samples.
inline std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.2f * std::sin(0.01f * static_cast<float>(i));
    return samples;
}

// The samples as one mono 16 kHz buffer.
inline std::unique_ptr<platform::audio::PcmBuffer> buffer(const std::vector<float>& samples) {
    auto pcm = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(16000, 1),
                                                static_cast<std::uint32_t>(samples.size()));
    pcm->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), pcm->floatChannelData(0));
    return pcm;
}

// Samples `begin` to `end` as a float buffer of the rate (each sample
// repeated for rates above 16 kHz) and channel count.
std::shared_ptr<const platform::audio::PcmBuffer> bufferOf(const std::vector<float>& samples, std::size_t begin,
                                                           std::size_t end, double rate = 16000,
                                                           std::uint32_t channels = 1);

// Hands the samples to a sliding-window recognizer in 0.1 s buffers.
void streamAll(SlidingWindowAsrManager& manager, const std::vector<float>& samples, double rate = 16000,
               std::uint32_t channels = 1);

// A bundle `<folder>/<name>.mlmodelc` whose outputs copy one float input of
// the given shape, for the loader's choices that never run a model.
void writePassThroughBundle(const std::filesystem::path& folder, std::string_view name, std::string_view inputName,
                            const std::vector<std::int64_t>& shape, const std::vector<std::string>& outputNames);

} // namespace korvane::testing
