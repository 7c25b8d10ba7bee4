#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A SentencePiece unigram tokenizer: text to token ids by the best-scoring
// segmentation into the model's pieces, with the model's byte pieces for
// characters no piece covers when the model enables byte fallback. The text
// is not normalised; spaces become the word-start mark and one mark goes in
// front. Immutable after construction.
struct SentencePieceTokenizer {
    std::vector<float> scores;
    // Normal and user-defined pieces, keys in NFC.
    std::map<std::string, std::int32_t, std::less<>> pieceToId;
    // In Unicode scalars.
    std::size_t maxPieceLength = 0;
    std::map<std::uint8_t, std::int32_t> byteToId;
    std::optional<std::int32_t> unknownId;
    float unknownScore = -10;

    // Throws SentencePieceProto::ParseError.
    explicit SentencePieceTokenizer(std::span<const std::uint8_t> modelData);

    std::vector<std::int32_t> encode(std::string_view text) const;

private:
    struct Step {
        std::int32_t id = -1; // -1 for a character no piece covers
        std::size_t start = 0;
    };
    std::vector<std::int32_t> viterbiDecode(const std::u32string& scalars) const;
    // The byte pieces of every UTF-8 byte of the scalar, or nothing when one
    // is missing or byte fallback is off.
    std::optional<std::vector<std::int32_t>> byteFallbackIds(char32_t scalar) const;
    std::optional<std::int32_t> pieceId(std::u32string_view scalars) const;
};

} // namespace korvane
