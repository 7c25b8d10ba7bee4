/*
 * Turns the bytes of a model file into a list of pieces and one flag by walking the protobuf wire
 * format directly. A Reader is a window over the shared bytes: parseModel opens one over the whole
 * file, and body() cuts a narrower one for a nested message, which parsePiece or parseByteFallback
 * then reads to its end. The offsets of a nested reader still count from the start of the file.
 * Broken input ends in a ParseError, so no partial model is returned.
 */
#include "Korvane/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"

#include "platform/unicode/UnicodeText.h"

#include <bit>
#include <cstring>
#include <limits>

namespace korvane::SentencePieceProto {

namespace {

std::string describe(ParseError::Kind kind) {
    switch (kind) {
    case ParseError::Kind::invalidData:
        return "SentencePiece model: invalid data";
    case ParseError::Kind::unexpectedEnd:
        return "SentencePiece model: unexpected end of data";
    case ParseError::Kind::invalidUtf8:
        return "SentencePiece model: piece text is not valid UTF-8";
    }
    return "SentencePiece model";
}

enum WireType : std::uint64_t { varintWire = 0, fixed64Wire = 1, lengthDelimitedWire = 2, fixed32Wire = 5 };

// A reader over one message: [offset, end) of the file's bytes.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset;
    std::size_t end;

    bool atEnd() const { return offset >= end; }

    // Seven bits per byte, lowest group first, the top bit set while more bytes follow: 0xAC 0x02
    // gives 0x2C | (2 << 7) = 300. Reaching end is an error even when the file goes on, which
    // keeps a nested message from reading into its neighbour.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int index = 0; index < 10; ++index) {
            if (offset >= end) throw ParseError(ParseError::Kind::unexpectedEnd);
            const std::uint8_t byte = bytes[offset++];
            if (index == 9) {
                // The tenth byte holds only bit 63; anything longer is no varint.
                if (byte & 0x80) throw ParseError(ParseError::Kind::invalidData);
                return value | (std::uint64_t(byte & 0x01) << 63);
            }
            value |= std::uint64_t(byte & 0x7F) << (7 * index);
            if (!(byte & 0x80)) return value;
        }
        return value;
    }

    // A length or a type number must be a non-negative 64-bit value.
    std::uint64_t signedRangeVarint() {
        const std::uint64_t value = varint();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw ParseError(ParseError::Kind::invalidData);
        return value;
    }

    // The body of a length-delimited field, as a reader of its own.
    Reader body() {
        const std::uint64_t length = signedRangeVarint();
        // Comparing with the bytes left, instead of adding length to offset, cannot overflow; it
        // also ensures that the casts to size_t below keep the value.
        if (length > end - offset) throw ParseError(ParseError::Kind::unexpectedEnd);
        Reader inner{bytes, offset, offset + std::size_t(length)};
        // The outer reader moves past the body at once, so it resumes at the next field whatever
        // the caller reads from inner.
        offset += std::size_t(length);
        return inner;
    }

    void skip(std::size_t count) {
        if (count > end - offset) throw ParseError(ParseError::Kind::unexpectedEnd);
        offset += count;
    }

    std::uint32_t fixed32() {
        if (4 > end - offset) throw ParseError(ParseError::Kind::unexpectedEnd);
        // Assembled byte by byte, so the result is the little-endian value on a host of either
        // byte order.
        const std::uint32_t value = std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
                                    std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
        offset += 4;
        return value;
    }

    // Skips a field the reader does not use.
    void skipField(std::uint64_t wireType) {
        switch (wireType) {
        case varintWire:
            (void)varint();
            return;
        case fixed64Wire:
            skip(8);
            return;
        case lengthDelimitedWire:
            (void)body();
            return;
        case fixed32Wire:
            skip(4);
            return;
        default:
            // Without a rule for the field's size the next tag cannot be located, so parsing stops
            // here.
            throw ParseError(ParseError::Kind::invalidData);
        }
    }
};

Piece parsePiece(Reader reader) {
    Piece piece;
    while (!reader.atEnd()) {
        // A tag is field number * 8 + wire type: 0x0A is field 1 with type 2, 0x15 is field 2 with
        // type 5, 0x18 is field 3 with type 0. A repeated field overwrites the earlier value; an
        // absent one leaves the default of Piece.
        const std::uint64_t tag = reader.varint();
        const std::uint64_t field = tag >> 3;
        const std::uint64_t wireType = tag & 0x07;
        if (field == 1 && wireType == lengthDelimitedWire) {
            const Reader text = reader.body();
            piece.piece.assign(reinterpret_cast<const char*>(text.bytes.data()) + text.offset, text.end - text.offset);
            if (!platform::unicode::scalars(piece.piece)) throw ParseError(ParseError::Kind::invalidUtf8);
        } else if (field == 2 && wireType == fixed32Wire) {
            piece.score = std::bit_cast<float>(reader.fixed32());
        } else if (field == 3 && wireType == varintWire) {
            const std::uint64_t type = reader.signedRangeVarint();
            // Numbers outside 1 to 6 become normal, so a switch over PieceType meets only its
            // enumerators.
            piece.type = type >= 1 && type <= 6 ? PieceType(int(type)) : PieceType::normal;
        } else {
            reader.skipField(wireType);
        }
    }
    return piece;
}

bool parseByteFallback(Reader reader) {
    bool byteFallback = false;
    while (!reader.atEnd()) {
        const std::uint64_t tag = reader.varint();
        const std::uint64_t wireType = tag & 0x07;
        // Field 35 as a varint has the tag 35 * 8 + 0 = 280, stored as the bytes 0x98 0x02.
        if ((tag >> 3) == 35 && wireType == varintWire)
            byteFallback = reader.varint() != 0;
        else
            reader.skipField(wireType);
    }
    return byteFallback;
}

} // namespace

ParseError::ParseError(Kind kind) : korvane::Error(describe(kind)), kind_(kind) {}

Model parseModel(std::span<const std::uint8_t> data) {
    Model model;
    Reader reader{data, 0, data.size()};
    while (!reader.atEnd()) {
        const std::uint64_t tag = reader.varint();
        const std::uint64_t field = tag >> 3;
        const std::uint64_t wireType = tag & 0x07;
        if (field == 1 && wireType == lengthDelimitedWire) {
            model.pieces.push_back(parsePiece(reader.body()));
        } else if (field == 2 && wireType == lengthDelimitedWire) {
            // Each trainer spec gives its own answer; the last one counts.
            model.byteFallback = parseByteFallback(reader.body());
        } else {
            reader.skipField(wireType);
        }
    }
    return model;
}

} // namespace korvane::SentencePieceProto
