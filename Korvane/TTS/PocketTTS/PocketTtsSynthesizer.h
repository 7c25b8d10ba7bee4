#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/AsyncThrowingStream.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsBundle.h"
#include "Korvane/TTS/PocketTTS/PocketTtsLanguage.h"
#include "Korvane/TTS/PocketTTS/PocketTtsLayerKeys.h"
#include "Korvane/TTS/PocketTTS/PocketTtsMimiKeys.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceData.h"
#include "Korvane/TTS/PocketTTS/SeededRNG.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

class PocketTtsModelStore;
class PocketTtsSession;

// The PocketTTS generation code: stateless operations around the models of
// a language pack. State travels in and out through the values below; the
// owners (a streaming generator or a session) serialise their use.
struct PocketTtsSynthesizer {
    PocketTtsSynthesizer() = delete;

    using MultiArray = std::shared_ptr<platform::coreml::MLMultiArray>;
    using FeatureDictionary = platform::coreml::MLDictionaryFeatureProvider::Dictionary;

    // --- key/value cache ------------------------------------------------

    // The transformer's per-layer caches and positions. Copies share the
    // arrays (models hand back their own output arrays, never copied); use
    // `cloneKVCacheState` for an independent copy.
    struct KVCacheState {
        // Stacked layout: [2, 1, 512, 16, 64] per layer (keys, then values).
        // Split layout: the keys, [1, 512, 16, 64].
        std::vector<MultiArray> caches;
        // Split layout only: the values, [1, 512, 16, 64] per layer.
        std::optional<std::vector<MultiArray>> vCaches;
        // [1] per layer: the next row to write, equal in every layer.
        std::vector<MultiArray> positions;
    };

    // Zero caches and positions for `layers` layers, 32-bit floats.
    static KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV);
    // The layout filled from a voice snapshot, each position set to its
    // layer's offset. Throws PocketTTSError.processingFailed when the
    // snapshot does not fit the model (layer count, sequence length, or a
    // layer holding other than cacheSeqLen * 2048 values).
    static KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers,
                                                 bool splitKV);
    // Independent copies of every array, element type kept.
    static KVCacheState cloneKVCacheState(const KVCacheState& state);
    // Throws processingFailed when the position is outside 0 ... 512, the
    // request is negative, or the sum passes 512.
    static void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
    // The common position (element 0 of each counter, truncated). Throws
    // processingFailed when there is none, they differ, or one is no finite
    // number.
    static std::int64_t kvCachePosition(const KVCacheState& state);
    // A [1, 1, dim] array of values offset ... offset + dim - 1. Throws
    // processingFailed when the source is shorter.
    static MultiArray createConditioningToken(std::span<const float> source, std::int64_t offset, std::int64_t dim);
    // A [1, dim] 32-bit copy of the first `dim` elements of `source`.
    // Throws processingFailed when it holds fewer.
    static MultiArray reshapeToFlat(const platform::coreml::MLMultiArray& source, std::int64_t dim);
    // "k_cache<i>", "v_cache<i>", "position<i>" (split) or "cache<i>",
    // "position<i>" (stacked) for the first `layers` layers.
    static void addCacheInputs(FeatureDictionary& inputs, const KVCacheState& state, std::int64_t layers);
    // Takes the outputs named by the keys as the new caches and positions
    // (the output arrays themselves). Throws processingFailed naming the
    // first missing output; the layers before it are replaced already.
    static void extractCacheOutputs(const platform::coreml::MLFeatureProvider& outputs, KVCacheState& state,
                                    const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);

    // --- frames, text rows and flow decoding ------------------------------

    using Model = platform::coreml::MLModel;

    // The model store a synthesis call works with, handed down explicitly
    // from the caller that owns it (the manager) to everything the call
    // starts. An empty context makes the synthesis operations fail with
    // "PocketTtsSynthesizer requires a model store context.".
    struct Context {
        std::shared_ptr<PocketTtsModelStore> modelStore;
    };

    // One delivered frame of 1920 samples at 24 kHz.
    struct AudioFrame {
        std::vector<float> samples;
        // The flow-LM step within its chunk, from 0.
        std::int64_t frameIndex = 0;
        // The chunk within its text, from 0, and the text's chunk count.
        std::int64_t chunkIndex = 0;
        std::int64_t chunkCount = 0;
        // Set by the long-lived sessions (the non-blank texts counted from
        // 0); absent in frames of one-shot streams.
        std::optional<std::int64_t> utteranceIndex;

        bool operator==(const AudioFrame&) const = default;
    };

    // Category "PocketTtsSynthesizer".
    static const AppLogger& logger();

    // One row of 1024 values per id; an id outside the table is clamped to
    // it with a warning. Throws processingFailed for a table without rows.
    static std::vector<std::vector<float>> embedTokens(std::span<const std::int32_t> ids,
                                                       const PocketTtsConstantsBundle& constants);
    // (space-separated words + 2) * 12.5 frames, truncated: the text-length
    // part of a chunk's frame limit.
    static std::int64_t estimateMaxFrames(std::string_view text);
    // A [1, 1, 32] array of the first 32 values.
    static MultiArray createSequenceFromLatent(std::span<const float> latent);
    // A [1, 1, 32] array of quiet NaNs (bits 0x7FC00000).
    static MultiArray createNaNSequence();
    // A [32] array of the first 32 values.
    static MultiArray createBosEmbedding(std::span<const float> bosEmbedding);

    // A uniform integer in 0 ..< bound from the generator, by the rejection
    // rule the sampled audio depends on: the low 32 bits of one draw times
    // the bound; a product whose low word falls below (2^32 - bound) mod
    // bound is drawn again.
    template <class Generator>
    static std::uint64_t boundedDraw(Generator& generator, std::uint64_t bound) {
        std::uint64_t product = (generator.next() & 0xFFFFFFFFull) * bound;
        if ((product & 0xFFFFFFFFull) < bound) {
            const std::uint64_t threshold = ((std::uint64_t(1) << 32) - bound) % bound;
            while ((product & 0xFFFFFFFFull) < threshold) product = (generator.next() & 0xFFFFFFFFull) * bound;
        }
        return product >> 32;
    }
    // One Gaussian value by the Box-Muller rule both PocketTTS families
    // sample with: two bounded draws of 0 ... 2^24 give u1 (kept above 0)
    // and u2; the value is cos(twoPi * u2) * sqrt(-2 ln u1) * scale in
    // single precision. The families differ only in their 2 pi constant.
    static float gaussianDraw(SeededRNG& rng, float twoPi, float scale);
    // The 32 Gaussian values of one frame's starting noise, scaled by the
    // square root of the temperature (two bounded draws per value).
    static std::array<float, 32> frameNoise(SeededRNG& rng, float temperature);
    // One fused flow-decoder prediction from the transformer output and
    // fresh noise: the 32 values of "latent_final" (or of the model's only
    // output). The generator advances even when the prediction fails.
    static std::vector<float> flowDecode(const platform::coreml::MLMultiArray& transformerOut, float temperature,
                                         const Model& model, SeededRNG& rng);

    // --- conditioning and the flow-LM step ---------------------------------

    // Appends `tokenCount` rows of 1024 values (missing values read as zero)
    // in blocks of up to 256 through the prefill model. Nothing happens for
    // fewer than one row; the capacity is checked before any prediction.
    static void runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount,
                               KVCacheState& state, const Model& model, const PocketTtsLayerKeys& layerKeys);
    // One conditioning row (values offset ... offset + 1023 of `source`)
    // through the "cond_step" model.
    static void runCondStep(std::span<const float> source, std::int64_t offset, KVCacheState& state,
                            const Model& model, const PocketTtsLayerKeys& layerKeys);
    struct FlowLMStepResult {
        MultiArray transformerOut;
        float eosLogit = 0;
    };
    // One flow-LM step over the cache ("bos_emb" only for stacked caches).
    static FlowLMStepResult runFlowLMStep(const MultiArray& sequence, const MultiArray& bosEmb, KVCacheState& state,
                                          const Model& model, const PocketTtsLayerKeys& layerKeys);
    // A cache filled with the voice (its snapshot, or the begin-of-voice
    // vector and its prompt rows) and then the text rows, block-wise when
    // `useFastPrefill` and prefill keys allow, else one "cond_step"
    // prediction per row.
    static KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                                       const std::vector<std::vector<float>>& textEmbeddings,
                                       const std::optional<std::vector<float>>& bosBeforeVoice, const Model& model,
                                       const PocketTtsLayerKeys& layerKeys, const Model& prefillModel,
                                       const std::optional<PocketTtsLayerKeys>& prefillLayerKeys,
                                       bool useFastPrefill);

    // --- Mimi decoding ------------------------------------------------------

    // The decoder's streaming state between frames, by state input name.
    // Copies share the arrays; decoding replaces entries, never writes them.
    struct MimiState {
        std::map<std::string, MultiArray> tensors;
    };
    // The state a new utterance starts from: "constants_bin/mimi_init_state/
    // <input>.bin" of the pack folder for each state input, zeros where a
    // file is missing or of another size.
    static MimiState loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& mimiKeys);
    // One frame of 1920 samples from a 32-value latent; the state's paired
    // entries become the decoder's outputs.
    static std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state, const Model& model,
                                             const PocketTtsMimiKeys& mimiKeys);

    // --- text normalisation and chunking ------------------------------------
    // Every token count below is the number of ids the pack's tokenizer
    // gives for a text; the budget test of a candidate text counts its
    // normalised form and, with a voice position v, also asks that v +
    // tokens + estimateRequiredCacheFrames fit the cache.

    // One unit of text to condition and speak on its own.
    struct TextChunk {
        // Cleaned (quotes unified, white space collapsed), not yet normalised.
        std::string text;
        // Continues a sentence that began in an earlier chunk.
        bool isMidSentence = false;

        bool operator==(const TextChunk&) const = default;
    };
    // A piece of a sentence between clause marks; `spaced` when white space
    // separated it from the piece before.
    struct ClausePart {
        std::string text;
        bool spaced = false;

        bool operator==(const ClausePart&) const = default;
    };
    struct NormalizedText {
        std::string text;
        // Frames still generated after the end of speech is signalled.
        std::int64_t framesAfterEos = 1;

        bool operator==(const NormalizedText&) const = default;
    };

    // min(requested, cacheLen - voiceCachePosition - 1). Throws
    // processingFailed for a request below 1, a negative position, or no
    // room left after the voice.
    static std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition,
                                                   std::int64_t cacheLen);
    // Cache positions the voice takes before any text: the largest snapshot
    // offset, else the prompt frames plus the begin-of-voice row.
    static std::int64_t voiceCachePosition(const PocketTtsVoiceData& voiceData);
    // ceil((words * 0.5 + 2) * 12.5), at least 1: the frames a text's audio
    // is expected to need.
    static std::int64_t estimateRequiredCacheFrames(std::string_view text);
    // The text ending in sentence punctuation: a trailing comma-like mark
    // becomes a full stop, a bare ending gets one.
    static std::string withTerminalPunctuation(std::string_view text);
    // Cleans a chunk and, at a sentence start, capitalises it and ends it
    // properly; a short sentence (at most four words) is padded with eight
    // leading spaces and speaks three frames past its end.
    static NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
    static std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
    static std::vector<ClausePart> clauseParts(std::string_view sentence);
    // Word groups of balanced token counts that pass the budget test where
    // they can.
    static std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                          std::int64_t maxTokens,
                                                          std::optional<std::int64_t> voiceCachePosition,
                                                          PocketTtsLanguage language, std::int64_t cacheLen);
    static std::vector<std::string> splitOversizedSentence(std::string_view sentence,
                                                           const SentencePieceTokenizer& tokenizer,
                                                           std::int64_t maxTokens,
                                                           std::optional<std::int64_t> voiceCachePosition,
                                                           PocketTtsLanguage language, std::int64_t cacheLen);
    // The text's chunks in reading order: the whole text when it fits the
    // preferred budget, else sentences, clauses and word groups, merged
    // back greedily where the budget allows.
    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                        std::int64_t maxTokens,
                                                        std::optional<std::int64_t> preferredMaxTokens,
                                                        std::optional<std::int64_t> voiceCachePosition,
                                                        PocketTtsLanguage language, std::int64_t cacheLen);


    // --- sessions and streams ------------------------------------------------

    using FrameStream = AsyncThrowingStream<AudioFrame>;
    // Runs `produce` on a thread of its own with the producing end of a new
    // unbounded frame stream and returns the consuming end. When the
    // consumer drops the stream, the producer's stop token is triggered so
    // it stops at its next check; `produce` must end the stream itself.
    static FrameStream makeStream(std::function<void(FrameStream::Continuation, std::stop_token)> produce);

    // A started key/value-cache session for the voice (on the `aneState`
    // placement a state-mode one): the voice is prefilled once here, the
    // chunk budget is what the voice leaves of the cache, and the
    // temperature defaults to the language's. Throws PocketTTSError naming
    // what the store lacks, or the errors of the prefill.
    static std::shared_ptr<PocketTtsSession> makeSession(const Context& context, const PocketTtsVoiceData& voiceData,
                                                         std::optional<float> temperature,
                                                         std::optional<std::uint64_t> seed, PocketTtsLanguage language);
    // A started state-mode session over the stateful pipeline.
    static std::shared_ptr<PocketTtsSession> makeStateSession(const Context& context,
                                                              const PocketTtsVoiceData& voiceData,
                                                              std::optional<float> temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language,
                                                              std::int64_t maxTokensPerChunk);
    // 64 bits from the system's random source, for a missing seed.
    static std::uint64_t randomSeed();

    // --- streaming and one-shot synthesis ------------------------------------

    // A whole text spoken with one voice, as frames while they are made.
    // The text is chunked; every chunk is conditioned from the voice anew
    // and generated until the end of speech and its tail, or its frame
    // limit; the Mimi state and the noise run on across chunks. On the
    // `aneState` placement the text goes to a state-mode session. Setup
    // failures are thrown here; generation failures end the stream. Dropping
    // the stream stops the generation at its next step.
    static FrameStream synthesizeStreaming(const Context& context, std::string_view text,
                                           const PocketTtsVoiceData& voiceData, std::optional<float> temperature,
                                           std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                           PocketTtsLanguage language);
    // The same with a voice of the store, by name.
    static FrameStream synthesizeStreaming(const Context& context, std::string_view text, std::string_view voice,
                                           std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

    struct SynthesisResult {
        // A WAV file image of `samples` (16-bit, mono, 24 kHz, normalised).
        std::vector<std::uint8_t> audio;
        // Every frame's samples in order, de-essed when asked; not normalised.
        std::vector<float> samples;
        std::int64_t frameCount = 0;
        // Always absent here.
        std::optional<std::int64_t> eosStep;
    };
    // The whole stream gathered into one result. A stream that ends with an
    // error throws it; no partial result is returned. A stop ends the wait
    // for frames and the generation, and the frames received so far become
    // an ordinary result.
    static SynthesisResult synthesize(const Context& context, std::string_view text,
                                      const PocketTtsVoiceData& voiceData, std::optional<float> temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, std::stop_token stopToken = {});
    static SynthesisResult synthesize(const Context& context, std::string_view text, std::string_view voice,
                                      std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                                      std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                      std::stop_token stopToken = {});
    // Replaces `target` by `bytes` through a new hidden sibling that is
    // flushed and renamed over it, so the target holds its old or its whole
    // new content, never a part. Throws std::filesystem::filesystem_error.
    static void replaceFile(std::span<const std::uint8_t> bytes, const std::filesystem::path& target);
    // The fixed de-essing filter of both PocketTTS families, in place: an
    // 80 Hz one-pole high-pass (two or more samples), then a -3 dB high
    // shelf at 6 kHz (three or more samples).
    static void deEss(std::span<float> samples);
};

} // namespace korvane
