#pragma once

#include "Korvane/ASR/Cohere/CohereAsrConfig.h"
#include "Korvane/ASR/Cohere/CohereMelSpectrogram.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLFeatureDescription.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLMultiArrayDataType.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

// Transcription with the Cohere Transcribe model: an encoder over 35-second
// windows of log-mel features and a decoder whose key/value cache the
// pipeline keeps and feeds back at every step. The caller loads a model set
// once and passes it to each call. Nothing but the read-only front end is
// stored, so any number of calls may run at once.
class CoherePipeline {
public:
    // Token id to SentencePiece-style piece.
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;
    using Language = CohereAsrConfig::Language;
    using MLComputeUnits = platform::coreml::MLComputeUnits;
    using MLMultiArray = platform::coreml::MLMultiArray;
    using MLMultiArrayDataType = platform::coreml::MLMultiArrayDataType;
    using MLModel = platform::coreml::MLModel;

    // The decoder's generation. v3 and v2 take a self-attention mask as long
    // as the whole cache at every step; v1 one that grows by one position.
    class DecoderVariant {
    public:
        enum Case : int { v3, v2, v1 };

        constexpr DecoderVariant(Case value) : value_(value) {}
        constexpr Case value() const { return value_; }
        // "v3", "v2", "v1".
        std::string_view name() const;
        std::string_view compiledFileName() const;
        bool usesStaticSelfMask() const { return value_ != v1; }

        bool operator==(const DecoderVariant&) const = default;

    private:
        Case value_;
    };

    struct LoadedModels {
        std::shared_ptr<const MLModel> encoder;
        std::shared_ptr<const MLModel> decoder;
        Vocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v3;
        // Positions of each key/value cache, read from the decoder.
        std::int64_t cacheLength = 0;
        // Number format of the caches and attention masks.
        MLMultiArrayDataType cacheDataType = MLMultiArrayDataType::float16;
        MLComputeUnits encoderComputeUnits = MLComputeUnits::cpuAndNeuralEngine;
        MLComputeUnits decoderComputeUnits = MLComputeUnits::cpuAndNeuralEngine;
    };

    struct EncoderOutput {
        std::shared_ptr<MLMultiArray> hidden;
        std::int64_t encoderValidFrames = 0;
    };

    struct DecodeOutput {
        // Generated ids, without the prompt and the end token.
        std::vector<std::int64_t> tokens;
        // Decoding stopped at the step limit rather than at the end token.
        bool hitCap = false;

        bool operator==(const DecodeOutput&) const = default;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<std::int64_t> tokenIds;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
        // Windows whose decoding ended at the token budget.
        std::int64_t cappedWindows = 0;
    };

    static constexpr MLComputeUnits defaultEncoderComputeUnits = MLComputeUnits::cpuAndNeuralEngine;
    static constexpr MLComputeUnits defaultDecoderComputeUnits = MLComputeUnits::cpuAndNeuralEngine;

    explicit CoherePipeline(CohereMelSpectrogram mel);

    const CohereMelSpectrogram& melExtractor() const { return melExtractor_; }

    // --- model set ---------------------------------------------------------

    // Loads "cohere_encoder.mlmodelc" from `encoderDir`, the variant's
    // decoder from `decoderDir` and "vocab.json" from `vocabDir`. Units: the
    // model's own choice, else `computeUnits`, else the default. A missing
    // decoder is CohereAsrError::modelNotFound before anything loads; model
    // and vocabulary failures are passed on.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   std::optional<MLComputeUnits> computeUnits = std::nullopt,
                                   std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   std::optional<MLComputeUnits> decoderComputeUnits = std::nullopt);

    // The cache length a loaded decoder declares in "k_cache_0" (and, for
    // static masks, in "attention_mask"); `path` only names it in messages.
    // A cache without an upper size, or longer than 32-bit positions reach,
    // is refused here rather than by every transcription.
    static std::int64_t probeCacheLength(const MLModel& decoder, DecoderVariant variant,
                                         const std::filesystem::path& path);

    // The largest size an input accepts in one dimension; 0 outside the shape.
    static std::int64_t maxExtent(const std::vector<std::int64_t>& shape,
                                  const platform::coreml::MLMultiArrayShapeConstraint* shapeConstraint,
                                  std::int64_t dimension);

    // "cpu-only", "cpu-gpu", "all", "cpu-ane" or "unknown".
    static std::string_view describe(MLComputeUnits units);

    // --- one window ----------------------------------------------------------

    // Runs the encoder on 128 mel rows of at least 3500 frames (anything
    // smaller is CohereAsrError::invalidInput).
    EncoderOutput runEncoder(const std::vector<std::vector<float>>& paddedMel, std::int64_t featureLength,
                             const MLModel& encoder) const;

    // max(1, min(encoderSeqLen, ⌈featureLength × encoderFrames ÷ melFrames⌉)).
    static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                           std::int64_t melFrames, std::int64_t encoderFrames);

    // Greedy decoding of one window: the language's prompt, then at most
    // `maxNewTokens` tokens and never more steps than the cache has slots.
    DecodeOutput decodeCacheExternal(const std::shared_ptr<MLMultiArray>& encoderHidden,
                                     std::int64_t encoderValidFrames, Language language, std::int64_t maxNewTokens,
                                     float repetitionPenalty, std::int64_t noRepeatNgram, const MLModel& decoder,
                                     std::int64_t cacheLength, MLMultiArrayDataType cacheDType,
                                     bool useStaticSelfMask) const;

    // [1, 1, 1, T]: 0 for the first V encoder frames, −10000 after them.
    static std::shared_ptr<MLMultiArray> buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                                 MLMultiArrayDataType dtype);
    // Static: [1, 1, 1, C] open up to `step`, −10000 after it. Otherwise
    // [1, 1, 1, step + 1] of zeros.
    static std::shared_ptr<MLMultiArray> buildSelfAttentionMask(std::int64_t step, std::int64_t length, bool useStatic,
                                                                MLMultiArrayDataType dtype);
    static void zeroFill(MLMultiArray& array);
    static std::vector<float> copyLogitsFloat32(const MLMultiArray& array);
    // Each distinct history id once: a score ≥ 0 divided by the penalty, a
    // negative one multiplied.
    static void applyRepetitionPenalty(std::vector<float>& scores, std::span<const std::int64_t> history,
                                       float penalty);
    // Bans every id that would repeat an n-gram of the history.
    static void applyNoRepeatNgram(std::vector<float>& scores, std::span<const std::int64_t> history, std::int64_t n);

    // --- transcription ---------------------------------------------------------

    // One window of 16 kHz samples; audio past 35 s is left out (with a
    // warning). `maxNewTokens` below 0 allows no tokens.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models, Language language,
                                   std::optional<std::int64_t> maxNewTokens, float repetitionPenalty,
                                   std::int64_t noRepeatNgram) const;
    // Any length: 35-second windows every 30 seconds, their token streams
    // joined where consecutive windows agree.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models, Language language,
                                       std::optional<std::int64_t> maxNewTokens, float repetitionPenalty,
                                       std::int64_t noRepeatNgram) const;

    // Joins two token streams at the longest run that the prefix's last
    // `windowTokens` ids and the suffix's first ones share, when it has at
    // least `minMatch` ids and lies close enough to the seam; otherwise
    // concatenates them.
    static std::vector<std::int64_t> mergeTokenStreams(std::span<const std::int64_t> prefix,
                                                       std::span<const std::int64_t> suffix, std::int64_t windowTokens,
                                                       std::int64_t minMatch);

    // --- vocabulary ----------------------------------------------------------

    // Reads "vocab.json" in `vocabDir`: an object of decimal ids to pieces.
    // Keys that are not decimal 64-bit ids are skipped. Passes on the file
    // system's and the JSON parser's errors; any value that is not a string
    // is CohereAsrError::modelNotFound("Invalid vocab.json format").
    static Vocabulary loadVocabulary(const std::filesystem::path& vocabDir);

    // The byte of a "<0xHH>" piece (two hexadecimal digits, either case).
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);

    // The transcript of `tokens`: control tokens and ids without a piece
    // are left out, runs of byte pieces are decoded as UTF-8 (U+FFFD for
    // what is not), U+2581 becomes a space, and spaces and tabs at either
    // end are trimmed (line breaks stay).
    static std::string convertTokensToText(std::span<const std::int64_t> tokens, const Vocabulary& vocabulary);

private:
    struct WindowResult {
        DecodeOutput decoded;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };

    WindowResult transcribeWindow(std::span<const float> audio, const LoadedModels& models, Language language,
                                  std::optional<std::int64_t> maxNewTokens, float repetitionPenalty,
                                  std::int64_t noRepeatNgram) const;

    CohereMelSpectrogram melExtractor_;
};

} // namespace korvane
