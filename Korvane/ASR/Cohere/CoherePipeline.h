#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane {

// Transcription with the Cohere Transcribe model: its vocabulary file
// and the conversion of token ids into text.
class CoherePipeline {
public:
    // Token id to SentencePiece-style piece.
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;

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
};

} // namespace korvane
