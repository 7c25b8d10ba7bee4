// The SentencePiece reader and unigram tokenizer: hand-written model bytes
// for the wire format's corners, and tiny models trained at build time held
// against the SentencePiece library itself.

#include "Korvane/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"
#include "Korvane/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"
#include "platform/coreml/testing/ProtobufWriter.h"

#include <gtest/gtest.h>
#include <sentencepiece_processor.h>

#include <fstream>
#include <sstream>

namespace korvane {
namespace {

using platform::coreml::testing::ProtobufWriter;
using SentencePieceProto::ParseError;
using SentencePieceProto::PieceType;
using Ids = std::vector<std::int32_t>;

// The span borrows the string's memory. A temporary may be passed only where the span is used up
// within the same full expression, as in the constructor calls below.
std::span<const std::uint8_t> bytesOf(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// The writer takes a fixed32 as an integer, so the score is passed by its bit pattern, not by its
// numeric value.
std::uint32_t floatBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Writes all three fields, even those equal to the default. Tests of absent fields build their
// message by hand instead.
ProtobufWriter piece(std::string_view text, float score, PieceType type = PieceType::normal) {
    return ProtobufWriter().bytes(1, text).fixed32(2, floatBits(score)).varint(3, std::uint64_t(type));
}

// A piece's position in the list becomes its id, so the expected ids in the tokenizer tests are
// indices into these vectors. The fallback flag is written even when false.
std::string model(const std::vector<ProtobufWriter>& pieces, bool byteFallback = false) {
    ProtobufWriter writer;
    for (const auto& entry : pieces) writer.message(1, entry);
    return writer.message(2, ProtobufWriter().varint(35, byteFallback ? 1 : 0)).data();
}

// Returns the kind of the error thrown. If parsing succeeds the returned kind is only a filler and
// may equal the expected one, so it is the recorded failure that makes the test fail.
ParseError::Kind parseFailure(const std::string& data) {
    try {
        (void)SentencePieceProto::parseModel(bytesOf(data));
    } catch (const ParseError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "parsed";
    return ParseError::Kind::invalidData;
}

TEST(SentencePieceProtoTest, ReadsPiecesWithDefaultsAndSkipsOtherFields) {
    // The first piece has neither score nor type and the third has a type number outside the
    // enumeration; both must read as normal, with score 0 where none is given. Fields inside the
    // second piece that the reader does not use have fixed widths and must be stepped over by
    // exactly that width.
    const std::string data = ProtobufWriter()
                                 .varint(7, 42) // an unknown varint field
                                 .message(1, ProtobufWriter().bytes(1, "▁a"))
                                 .message(1, piece("b", -2.5f, PieceType::byte).fixed64(9, 1).fixed32(8, 0))
                                 .message(1, ProtobufWriter().bytes(1, "c").varint(3, 9))
                                 .message(2, ProtobufWriter().varint(35, 1).bytes(4, "x"))
                                 // A negative number as written for a skipped field.
                                 .message(2, ProtobufWriter().varint(40, std::uint64_t(-1)).varint(35, 7))
                                 .bytes(3, "normalizer")
                                 .data();
    const auto parsed = SentencePieceProto::parseModel(bytesOf(data));
    EXPECT_EQ(parsed.pieces,
              (std::vector<SentencePieceProto::Piece>{
                  {"▁a", 0.0f, PieceType::normal}, {"b", -2.5f, PieceType::byte}, {"c", 0.0f, PieceType::normal}}));
    // The second trainer spec holds 7, so any nonzero value counts as true.
    EXPECT_TRUE(parsed.byteFallback);
    // The last trainer spec decides.
    EXPECT_FALSE(SentencePieceProto::parseModel(bytesOf(ProtobufWriter()
                                                            .message(2, ProtobufWriter().varint(35, 1))
                                                            .message(2, ProtobufWriter().varint(35, 0))
                                                            .data()))
                     .byteFallback);
    // No bytes at all is a valid message with nothing set, not an error.
    const auto empty = SentencePieceProto::parseModel({});
    EXPECT_TRUE(empty.pieces.empty());
    EXPECT_FALSE(empty.byteFallback);
}

TEST(SentencePieceProtoTest, MalformedDataFailsWithoutReadingPastIt) {
    // Every byte says that another follows, so the varint is still open after the ten bytes a
    // 64-bit value may take. That makes it invalid data, not an unexpected end.
    const std::string tenBytesOfOnes(10, '\xFF');
    // Nine groups of seven bits fill 63 bits and the last byte sets the 64th. The varint itself is
    // well formed; it is refused as a length or type because it exceeds the largest signed 64-bit
    // value.
    const std::string beyondSigned = std::string(9, '\xFF') + '\x01'; // 2^64 - 1
    struct Case {
        const char* name;
        std::string data;
        ParseError::Kind kind;
    };
    // Data that stops too early gives unexpectedEnd, data that more bytes could not repair gives
    // invalidData. A nested length is held against its own message: the piece that claims nine
    // bytes has two. Literals such as "\x05" "ab" are split because a and b are hex digits and
    // would otherwise join the escape.
    const std::vector<Case> cases = {
        {"inside a tag", "\x80", ParseError::Kind::unexpectedEnd},
        {"inside a length", "\x0A\x85", ParseError::Kind::unexpectedEnd},
        {"inside a body",
         "\x0A\x05"
         "ab",
         ParseError::Kind::unexpectedEnd},
        {"body past its message",
         ProtobufWriter()
             .bytes(1, std::string("\x0A\x09"
                                   "ab",
                                   4))
             .data(),
         ParseError::Kind::unexpectedEnd},
        {"inside a fixed64",
         "\x09"
         "abc",
         ParseError::Kind::unexpectedEnd},
        {"inside a score",
         ProtobufWriter()
             .bytes(1, "\x15"
                       "ab")
             .data(),
         ParseError::Kind::unexpectedEnd},
        {"wire type 3", "\x0B", ParseError::Kind::invalidData},
        {"wire type 4", "\x0C", ParseError::Kind::invalidData},
        {"wire type 7 in a piece", ProtobufWriter().bytes(1, "\x0F").data(), ParseError::Kind::invalidData},
        {"ten bytes of ones", "\x38" + tenBytesOfOnes, ParseError::Kind::invalidData},
        {"eleven-byte tag", std::string(10, '\x80') + '\x01', ParseError::Kind::invalidData},
        {"length beyond the signed range", "\x0A" + beyondSigned + "ab", ParseError::Kind::invalidData},
        {"type beyond the signed range", ProtobufWriter().bytes(1, "\x18" + beyondSigned).data(),
         ParseError::Kind::invalidData},
        {"invalid UTF-8", ProtobufWriter().message(1, ProtobufWriter().bytes(1, "\xC3\x28")).data(),
         ParseError::Kind::invalidUtf8},
        {"cut UTF-8", ProtobufWriter().message(1, ProtobufWriter().bytes(1, "\xE2\x82")).data(),
         ParseError::Kind::invalidUtf8},
    };
    for (const Case& c : cases) {
        // A copy of exactly the bytes, so a read past them is caught by the
        // address sanitizer as well.
        const std::string data(c.data);
        EXPECT_EQ(parseFailure(data), c.kind) << c.name;
    }
    // The tokenizer's constructor lets the reader's error through unchanged.
    EXPECT_THROW(SentencePieceTokenizer(bytesOf("\x0B")), ParseError);
}

// The list mixes all piece types, a repeated text and a malformed byte name, so that each table
// shows what it takes in and what it leaves out. The ids run from 0 to 8 in list order.
TEST(SentencePieceTokenizerTest, BuildsTablesByPieceType) {
    const SentencePieceTokenizer tokenizer(
        bytesOf(model({piece("<unk>", 0, PieceType::unknown), piece("<s>", 0, PieceType::control), piece("▁ab", -1.5f),
                       piece("<0x41>", -3, PieceType::byte), piece("<0xZZ>", -3, PieceType::byte),
                       piece("<x>", -100, PieceType::userDefined), piece("▁ab", -4),
                       piece("<unk2>", -7, PieceType::unknown), piece("gone", -2, PieceType::unused)},
                      true)));
    // Each piece keeps a score slot, even those no lookup table holds, so that an id can index the
    // scores directly.
    EXPECT_EQ(tokenizer.scores.size(), 9u);
    // The written score of -100 is replaced for a user-defined piece. The new one lies above every
    // score in the model, which favours the piece in segmentation.
    EXPECT_FLOAT_EQ(tokenizer.scores[5], 0.2f);
    // Only normal and user-defined pieces can be looked up by text. "▁ab" occurs as id 2 and id 6,
    // and the later one wins.
    EXPECT_EQ(tokenizer.pieceToId, (std::map<std::string, std::int32_t, std::less<>>{{"▁ab", 6}, {"<x>", 5}}));
    // Length counts characters, not bytes: "▁ab" has three characters in five bytes. The longer
    // names of byte and unknown pieces do not count.
    EXPECT_EQ(tokenizer.maxPieceLength, 3u);
    // "<0xZZ>" is no hex byte and is left out without an error.
    EXPECT_EQ(tokenizer.byteToId, (std::map<std::uint8_t, std::int32_t>{{0x41, 3}}));
    // Of the two unknown pieces, ids 0 and 7, the first is used.
    EXPECT_EQ(tokenizer.unknownId, 0);
    // The lowest score among the normal pieces, -4, less 10. The lower -7 and -100 belong to other
    // types and do not count.
    EXPECT_FLOAT_EQ(tokenizer.unknownScore, -14.0f);

    const SentencePieceTokenizer withoutFallback(bytesOf(model({piece("<0x41>", -3, PieceType::byte)}, false)));
    EXPECT_TRUE(withoutFallback.byteToId.empty());
    EXPECT_EQ(withoutFallback.unknownId, std::nullopt);
    // With no normal piece to take a minimum from, the base is 0, which gives -10.
    EXPECT_FLOAT_EQ(withoutFallback.unknownScore, -10.0f);
}

TEST(SentencePieceTokenizerTest, SegmentsByBestScoreWithUnknownRunsAndByteFallback) {
    // The ids follow the order here: 1 to 4 are the text pieces, 5 to 7 the three UTF-8 bytes of
    // the euro sign. The two tokenizers below share the list and differ only in the fallback flag.
    const std::vector<ProtobufWriter> pieces = {piece("<unk>", 0, PieceType::unknown),
                                                piece("▁", -1),
                                                piece("a", -1),
                                                piece("▁a", -2),
                                                piece("▁▁", -1.5f),
                                                piece("<0xE2>", -5, PieceType::byte),
                                                piece("<0x82>", -5, PieceType::byte),
                                                piece("<0xAC>", -5, PieceType::byte)};
    const SentencePieceTokenizer bytes(bytesOf(model(pieces, true)));
    const SentencePieceTokenizer plain(bytesOf(model(pieces, false)));

    // Empty text gets no leading word-start mark either, otherwise id 1 would appear.
    EXPECT_EQ(plain.encode(""), Ids{});
    // "▁a" and "▁" + "a" score alike: the last piece starting earliest wins.
    EXPECT_EQ(plain.encode("a"), (Ids{3}));
    // One space is two word-start marks.
    EXPECT_EQ(plain.encode(" "), (Ids{4}));
    // A three-byte character no piece covers becomes its bytes in order.
    EXPECT_EQ(bytes.encode("a€"), (Ids{3, 5, 6, 7}));
    // Without byte ids, a run of uncovered characters is one unknown token.
    EXPECT_EQ(plain.encode("a€é"), (Ids{3, 0}));
    // A known piece ends the unknown run, so the two uncovered characters give two tokens here.
    // The second a is id 2, not 3, as no word-start mark precedes it.
    EXPECT_EQ(plain.encode("a€aé"), (Ids{3, 0, 2, 0}));
    // "é" has no byte piece for its second byte: unknown even with fallback.
    EXPECT_EQ(bytes.encode("aé"), (Ids{3, 0}));
    // Tabs stay as they are.
    EXPECT_EQ(plain.encode("a\ta"), (Ids{3, 0, 2}));

    const SentencePieceTokenizer noUnknown(bytesOf(model({piece("▁", -1), piece("a", -1)})));
    // With neither an unknown id nor byte ids, the uncovered character leaves no token at all.
    EXPECT_EQ(noUnknown.encode("a€a"), (Ids{0, 1, 1}));
}

class SentencePieceOracleTest : public ::testing::TestWithParam<const char*> {};

// Both sides are given the same serialized bytes, so a mismatch comes from the segmentation and
// not from the model. The texts have single blanks and none at their ends, which keeps differences
// in blank handling out of the comparison.
TEST_P(SentencePieceOracleTest, PlainTextsMatchTheSentencePieceLibrary) {
    const std::string path = std::string(VELMORA_SENTENCEPIECE_TEST_MODELS) + "/" + GetParam();
    std::ifstream stream(path, std::ios::binary);
    // A missing model stops the test here instead of letting an empty string pass as a model
    // without pieces.
    ASSERT_TRUE(stream) << path;
    std::stringstream contents;
    contents << stream.rdbuf();
    const std::string data = contents.str();
    const SentencePieceTokenizer tokenizer(bytesOf(data));
    sentencepiece::SentencePieceProcessor oracle;
    ASSERT_TRUE(oracle.LoadFromSerializedProto(data).ok());
    for (const char* text :
         {"the quick brown fox", "seven lazy dogs read aloud", "a", "tokens and pieces of text",
          "everyone jumps over the small models", "the fox reads \xC3\xA9\xE2\x82\xAC text", "xyz qq", "speech"}) {
        std::vector<int> expected;
        ASSERT_TRUE(oracle.Encode(text, &expected).ok());
        // The library fills a vector of int, so the ids are copied into the tokenizer's element
        // type to compare.
        EXPECT_EQ(tokenizer.encode(text), Ids(expected.begin(), expected.end())) << GetParam() << ": " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(TrainedModels, SentencePieceOracleTest, ::testing::Values("plain.model", "bytes.model"));

} // namespace
} // namespace korvane
