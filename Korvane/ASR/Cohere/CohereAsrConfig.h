#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

// Fixed facts of the Cohere Transcribe model as converted: audio format,
// network sizes, front-end settings, control tokens and languages.
struct CohereAsrConfig {
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr float maxAudioSeconds = 35.0f;
    static constexpr std::int64_t maxSamples = 560000;
    static constexpr float chunkOverlapSeconds = 5.0f;
    static constexpr float chunkHopSeconds = 30.0f;
    // The pipeline takes the logits length from the decoder output instead.
    static constexpr std::int64_t vocabSize = 16384;
    static constexpr std::int64_t encoderHiddenSize = 1280;
    static constexpr std::int64_t decoderHiddenSize = 1024;
    static constexpr std::int64_t numEncoderLayers = 48;
    static constexpr std::int64_t numDecoderLayers = 8;
    static constexpr std::int64_t numDecoderHeads = 8;
    static constexpr std::int64_t headDim = 128;
    // The cache length is read from the loaded decoder, not from here.
    static constexpr std::int64_t maxSeqLen = 108;
    static constexpr std::int64_t numMelBins = 128;

    struct MelSpec {
        static constexpr std::int64_t nFFT = 512;
        static constexpr std::int64_t hopLength = 160;
        static constexpr std::int64_t nMels = 128;
        static constexpr float fMin = 0.0f;
        static constexpr float fMax = 8000.0f;
        static constexpr float preemphasis = 0.97f;
    };

    struct SpecialTokens {
        static constexpr std::int64_t unkToken = 0;
        static constexpr std::int64_t noSpeechToken = 1;
        static constexpr std::int64_t padToken = 2;
        static constexpr std::int64_t eosToken = 3;
        static constexpr std::int64_t startToken = 4;
        static constexpr std::int64_t pnc = 5;
        static constexpr std::int64_t startOfContext = 7;
        static constexpr std::int64_t noitn = 9;
        static constexpr std::int64_t notimestamp = 11;
        static constexpr std::int64_t nodiarize = 13;
        static constexpr std::int64_t emoUndefined = 16;
        static constexpr std::int64_t wordBoundary = 13764;
    };

    // One of the model's 14 languages; the raw value is the lower-case
    // ISO 639-1 code.
    class Language {
    public:
        enum Case : int {
            english,
            french,
            german,
            spanish,
            italian,
            portuguese,
            dutch,
            polish,
            greek,
            arabic,
            japanese,
            chinese,
            vietnamese,
            korean,
        };

        constexpr Language(Case value) : value_(value) {}

        // Exactly the 14 lower-case codes; "EN" or "eng" give nothing.
        static std::optional<Language> fromRawValue(std::string_view rawValue);
        static const std::array<Language, 14>& allCases();

        constexpr Case value() const { return value_; }
        std::string_view rawValue() const;
        std::string_view englishName() const;
        // The language's control token.
        std::int64_t tokenId() const;
        // The 12-token decoder prompt: fixed control tokens with the
        // language's token twice, at positions 6 and 7.
        std::vector<std::int64_t> promptSequence() const;

        bool operator==(const Language&) const = default;

    private:
        Case value_;
    };

    static constexpr std::size_t promptLength = 12;
};

} // namespace korvane

template <>
struct std::hash<korvane::CohereAsrConfig::Language> {
    std::size_t operator()(korvane::CohereAsrConfig::Language language) const noexcept {
        return std::hash<int>{}(language.value());
    }
};
