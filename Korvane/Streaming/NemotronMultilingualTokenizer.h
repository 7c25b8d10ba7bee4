#pragma once

#include "Korvane/Streaming/NemotronMultilingualDecoded.h"
#include "Korvane/Streaming/Tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

// The vocabulary of a multilingual streaming model: the plain id-to-piece
// table plus the ids of its language-tag tokens ("<de>"), which never show
// in text. Immutable after creation, so one instance serves every recognizer
// of a model set and any thread.
class NemotronMultilingualTokenizer {
public:
    // Failures of the table (unreadable file, text that is not JSON, a
    // document that is not an object of texts) reach the caller.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    const Tokenizer& base() const { return base_; }
    const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    // Text without the tags, with the language of the first tag that has a
    // piece. Pieces joined ("▁" as a space, ids without a piece skipped),
    // spaces and tabs trimmed at both ends, runs of spaces made one.
    NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;
    // The piece of one id exactly as the table holds it.
    std::optional<std::string> rawToken(std::int64_t id) const;
    // The tag id among langTagTokenIds whose piece is "<" + language + ">",
    // compared exactly.
    std::optional<std::int64_t> langTagTokenId(std::string_view language) const;

    // "<de>" → "de", "<>" → ""; any other text unchanged.
    static std::string stripAngleBrackets(std::string_view text);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

} // namespace korvane
