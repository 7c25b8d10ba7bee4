#pragma once

#include "Korvane/VocabularyBoosting/BpeTokenizerError.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

// Byte-pair encoding of text into the subword ids of a CTC model, read from
// the "tokenizer.json" beside the model. Immutable once loaded, so one
// instance may be shared between threads.
class BpeTokenizer {
public:
    using Error = BpeTokenizerError;

    // Reads "tokenizer.json" in `folder`. Throws BpeTokenizerError, or the
    // file read's PosixError or the parser's JsonDecodingError unchanged.
    static std::shared_ptr<BpeTokenizer> load(const std::filesystem::path& folder);

    // One id per final symbol, in text order. No special tokens are ever
    // added; `addSpecialTokens` is accepted for callers that pass it.
    std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens = true,
                                     bool prependWordBoundary = false) const;

private:
    BpeTokenizer() = default;

    std::vector<std::string> mergeLoop(std::vector<std::string> symbols) const;
    std::int64_t idForSymbol(const std::string& symbol) const;

    std::map<std::string, std::int64_t, std::less<>> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::map<std::string, std::int64_t, std::less<>> addedTokens_;
    // Pair to the position of its first entry in `merges_`.
    std::map<std::pair<std::string, std::string>, std::size_t, std::less<>> mergeRanks_;
};

} // namespace korvane
