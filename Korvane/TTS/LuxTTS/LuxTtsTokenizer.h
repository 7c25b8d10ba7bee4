#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane {

// The phoneme-token table of the LuxTTS text encoder, read from the model
// folder's "tokens.txt" (one "token<TAB>id" per line). Immutable once made;
// any thread may use it.
class LuxTtsTokenizer {
public:
    using TokenTable = std::unordered_map<std::string, std::int64_t>;

    // Throws LuxTtsError.tokenizerFailed when the file cannot be read as
    // UTF-8, a line is malformed, a token repeats or "_" is missing.
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFileURL);
    // A table given directly; throws like the file form when "_" is missing.
    explicit LuxTtsTokenizer(TokenTable tokenToId);

    // The id of every Unicode scalar of `phonemes` that is a token, in order;
    // the others are dropped and named once in one warning.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // The id of every listed token the table holds, in order; silent.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const TokenTable& tokenToId() const { return tokenToId_; }
    std::int64_t padId() const { return padId_; }
    // The number of tokens, not the largest id plus one.
    std::int64_t vocabSize() const { return static_cast<std::int64_t>(tokenToId_.size()); }
    // The id of a token, when the table holds it.
    const std::int64_t* idOf(std::string_view token) const;

private:
    TokenTable tokenToId_;
    std::int64_t padId_ = 0;
};

} // namespace korvane
