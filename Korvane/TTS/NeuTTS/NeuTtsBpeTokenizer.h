#pragma once

#include "Korvane/Error.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTextSupport.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::foundation {
class JsonValue;
}

namespace korvane {

// Text to the NeuTTS language model's ids by GPT-2's byte-level BPE, from a
// "tokenizer.json" (vocabulary, merges, added tokens and the pre-tokenizer's
// split pattern). Immutable once made, so it is shared freely.
class NeuTtsBpeTokenizer {
public:
    class TokenizerError : public Error {
    public:
        static TokenizerError malformedTokenizerJson(std::string detail);
        const std::string& detail() const { return detail_; }
        std::string_view typeName() const noexcept override { return "NeuTtsBpeTokenizer.TokenizerError"; }

    private:
        explicit TokenizerError(std::string detail);
        std::string detail_;
    };

    // GPT-2's split pattern, used when the file names none.
    static constexpr std::string_view defaultPattern =
        "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
        "\\s+(?!\\S)|\\s+";

    // A read or JSON failure passes through; a wrong structure fails with
    // TokenizerError; a pattern ICU refuses fails with std::invalid_argument.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // Every match of the split pattern, its UTF-8 bytes written as byte
    // characters and merged; symbols outside the vocabulary are skipped.
    // Added tokens play no part. Never fails.
    std::vector<std::int64_t> encode(std::string_view text) const;
    // From the added tokens first, the vocabulary second.
    std::optional<std::int64_t> tokenId(std::string_view token) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }
    const ChatterboxTextSupport::MergeRanks& mergeRank() const { return mergeRank_; }
    const std::string& pattern() const { return splitRegex_.pattern(); }

private:
    NeuTtsBpeTokenizer(const platform::foundation::JsonValue& root, int);

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    ChatterboxTextSupport::MergeRanks mergeRank_;
    platform::unicode::RegularExpression splitRegex_;
    std::vector<std::string> byteChars_;
};

} // namespace korvane
