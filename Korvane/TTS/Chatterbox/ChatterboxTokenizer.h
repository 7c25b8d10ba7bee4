#pragma once

#include "Korvane/TTS/Chatterbox/ChatterboxTextSupport.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

// Text of one supported language to the text-token ids of the multilingual
// T3 model, from a "tokenizer.json" description (vocabulary, BPE merges,
// added tokens). Immutable once made, so one tokenizer may encode for
// several callers at once.
class ChatterboxTokenizer {
public:
    // A read or JSON failure passes through; a wrong structure fails with
    // ChatterboxError::malformedAsset.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // Every vocabulary id, added-token id and the unknown id must index a
    // row of the text table: ChatterboxError::malformedAsset for the first
    // that does not.
    void validate(std::int64_t embeddingRows) const;

    // Lower-cased, compatibility-decomposed text behind the language tag,
    // spaces as "[SPACE]", added tokens split out, the rest split by
    // "[\w]+|[^\w\s]+" and merged by BPE. Holds neither the start nor the
    // stop text token. Never fails: unknown symbols become `unkId`.
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

    // Raw user text made ready for `encode`: capitalised, white space
    // collapsed, punctuation simplified and a sentence ender ensured.
    static std::string puncNorm(std::string_view text);

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    // Longest content first.
    const std::vector<ChatterboxTextSupport::AddedToken>& addedTokens() const { return addedTokens_; }
    const ChatterboxTextSupport::MergeRanks& mergeRank() const { return mergeRank_; }
    std::int64_t unkId() const { return unkId_; }

    static constexpr std::string_view splitPattern = "[\\w]+|[^\\w\\s]+";

private:
    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<ChatterboxTextSupport::AddedToken> addedTokens_;
    ChatterboxTextSupport::MergeRanks mergeRank_;
    std::int64_t unkId_ = 1;
    platform::unicode::RegularExpression splitRegex_;
};

} // namespace korvane
