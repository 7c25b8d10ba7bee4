#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// Reads the vocabulary of a SentencePiece model file (its ModelProto) by
// hand: the pieces with their scores and types, and whether the trainer
// enabled byte fallback. Every other field is skipped by its wire type, and
// every read is checked against the end of its message first.
namespace SentencePieceProto {

enum class PieceType : int { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };

struct Piece {
    std::string piece;
    float score = 0;
    PieceType type = PieceType::normal;
    bool operator==(const Piece&) const = default;
};

struct Model {
    // A piece's position is its token id.
    std::vector<Piece> pieces;
    bool byteFallback = false;
};

class ParseError : public korvane::Error {
public:
    enum class Kind { invalidData, unexpectedEnd, invalidUtf8 };
    explicit ParseError(Kind kind);
    Kind kind() const { return kind_; }
    std::string_view typeName() const noexcept override { return "SentencePieceProto.ParseError"; }

private:
    Kind kind_;
};

// Empty data is an empty model. Throws ParseError.
Model parseModel(std::span<const std::uint8_t> data);

} // namespace SentencePieceProto

} // namespace korvane
