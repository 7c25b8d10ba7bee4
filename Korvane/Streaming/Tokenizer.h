#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace korvane {

// The id-to-piece table of a streaming model folder's "vocab.json" (one
// object: decimal token id to vocabulary piece, "▁" marking a word start),
// and the text of token sequences. Read-only after creation, so one
// instance serves any number of threads.
class Tokenizer {
public:
    // Throws the file's PosixError when it cannot be read, the parser's
    // JsonDecodingError for text that is not JSON, and TokenizerError when
    // the document is not an object of texts.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // Pieces joined (ids without one skipped), "▁" turned into a space,
    // spaces and tabs trimmed at both ends.
    std::string decode(std::span<const std::int64_t> ids) const;
    // The piece of one id as the table holds it, word-start mark included.
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

    // The object exactly as read, member name to piece.
    const std::map<std::string, std::string>& vocab() const { return vocab_; }
    // Every member whose name is a signed decimal integer, by that number.
    const std::map<std::int64_t, std::string>& vocabulary() const { return idToToken_; }

    // A member name as a token id: an optional sign, then one or more ASCII
    // digits, within the 64-bit range; nothing for any other text.
    static std::optional<std::int64_t> parseId(std::string_view name);

private:
    std::map<std::string, std::string> vocab_;
    std::map<std::int64_t, std::string> idToToken_;
};

} // namespace korvane
