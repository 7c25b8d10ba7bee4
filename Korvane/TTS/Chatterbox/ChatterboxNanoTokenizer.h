#pragma once

#include "Korvane/TTS/Chatterbox/ChatterboxTextSupport.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane {

// Text to the text-token ids of the Chatterbox Nano T3 model by GPT-2's
// byte-level BPE: added tokens cut out anywhere, the rest split by the
// GPT-2 pattern, every UTF-8 byte written as its byte character and merged.
// Reads "vocab.json", "merges.txt" and "added_tokens.json". Immutable once
// made.
class ChatterboxNanoTokenizer {
public:
    // File, text and JSON failures pass through; a wrong structure fails
    // with ChatterboxError::malformedAsset naming the file.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);

    // Every vocabulary and added-token id must index a row of the text
    // table.
    void validate(std::int64_t embeddingRows) const;

    // The text as it stands (no case or Unicode folding, no language tag).
    // Symbols missing from the vocabulary are dropped. Never fails.
    std::vector<std::int64_t> encode(std::string_view text) const;

    // The multilingual normaliser's shape with fewer replacements and
    // sentence enders; a text that ends up empty stays empty.
    static std::string puncNorm(std::string_view text);

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<ChatterboxTextSupport::AddedToken>& addedTokens() const { return addedTokens_; }
    const ChatterboxTextSupport::MergeRanks& mergeRank() const { return mergeRank_; }
    const std::vector<std::string>& byteChars() const { return byteChars_; }

    static constexpr std::string_view splitPattern =
        "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

private:
    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<ChatterboxTextSupport::AddedToken> addedTokens_;
    ChatterboxTextSupport::MergeRanks mergeRank_;
    platform::unicode::RegularExpression splitRegex_;
    std::vector<std::string> byteChars_;
};

} // namespace korvane
