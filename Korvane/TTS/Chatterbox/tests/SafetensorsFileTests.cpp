/*
 * Checks the safetensors reader and the voice and table loading built on it, from raw header bytes
 * up to whole dimensions. Most files are put together in memory by SafetensorsWriter, written to a
 * temporary folder and opened from there, and failure turns the resulting error into its text. The
 * cases show where each fault surfaces: form and bounds of an entry on opening, type and byte
 * count on reading values, shape against data on making a table, and agreement between tensors
 * only in the validate calls.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTables.h"
#include "Korvane/TTS/Chatterbox/SafetensorsFile.h"
#include "Korvane/TTS/Chatterbox/testing/SafetensorsWriter.h"
#include "platform/coreml/Float16.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::SafetensorsWriter;

// Returns the error's text for comparison. The kind is checked with a non-fatal expectation, so a
// ChatterboxError of another kind fails the test even when its text matches. Errors of other
// classes come back marked "other: " and so cannot pass for a malformed asset.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
        return error.text();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no failure";
}

class SafetensorsFileTest : public ::testing::Test {
protected:
    // Binary mode keeps the bytes as given on each platform. The stream is a temporary, so it is
    // flushed and closed before the path is returned. Writing again under the same name, which is
    // the default, replaces the earlier file.
    fs::path write(const std::string& bytes, const std::string& name = "t.safetensors") {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path write(const SafetensorsWriter& writer, const std::string& name = "t.safetensors") {
        return write(writer.bytes(), name);
    }
    platform::testing::TemporaryDirectory folder;
};

TEST_F(SafetensorsFileTest, HeaderEdges) {
    // The prefix names exactly what follows and the data section is empty.
    const std::string header = R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[0,0]}})";
    // The layout is an 8-byte length, the JSON header, then the data, so data starts at 8 + header
    // size. Entry offsets count from there and not from the start of the file, which is why an
    // empty tensor has 0 and 0.
    const SafetensorsFile file(write(SafetensorsWriter::file(header, "")));
    EXPECT_EQ(file.entry("a"), (SafetensorsFile::Entry{"F32", {0}, 0, 0}));
    EXPECT_TRUE(file.floatValues("a").empty());
    EXPECT_EQ(file.dataStart(), static_cast<std::int64_t>(8 + header.size()));
    // Offsets past the empty data section are refused.
    EXPECT_EQ(failure([&] {
                  SafetensorsFile(write(
                      SafetensorsWriter::file(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", "")));
              }),
              "t.safetensors: entry a");

    // Only metadata: no entries, and a later lookup names the tensor.
    const SafetensorsFile metadataOnly(write(SafetensorsWriter::file(R"({"__metadata__":{"format":"pt"}})", "")));
    EXPECT_TRUE(metadataOnly.entries().empty());
    EXPECT_EQ(failure([&] { metadataOnly.entry("x"); }), "missing tensor 'x'");

    // Seven bytes cannot hold the 8-byte length itself, which gives a message of its own.
    EXPECT_EQ(failure([&] { SafetensorsFile(write(std::string(7, '\0'), "short.safetensors")); }),
              "short.safetensors: truncated header");
    // A prefix announcing more than there is, and a negative one.
    std::string tooLong = SafetensorsWriter::file("{}", "");
    // The length is little-endian, so byte 0 is its lowest: 3 is announced where the header "{}"
    // has only 2 bytes.
    tooLong[0] = 3;
    EXPECT_EQ(failure([&] { SafetensorsFile(write(tooLong, "long.safetensors")); }), "long.safetensors: bad JSON header");
    std::string negative = SafetensorsWriter::file("{}", "");
    // Byte 7 holds the highest bits, and 0x80 sets the sign of the 64-bit length. A check only for
    // lengths that are too large would let such a negative value through.
    negative[7] = static_cast<char>(0x80);
    EXPECT_EQ(failure([&] { SafetensorsFile(write(negative)); }), "t.safetensors: bad JSON header");
    // An array is valid JSON, so the parser accepts it and the reader itself has to refuse it for
    // not being an object. The two headers below do not get past the parser.
    EXPECT_EQ(failure([&] { SafetensorsFile(write(SafetensorsWriter::file("[1]", ""))); }),
              "t.safetensors: bad JSON header");
    // What the JSON parser refuses passes through as its own error.
    EXPECT_THROW(SafetensorsFile(write(SafetensorsWriter::file("", ""))), platform::foundation::JsonDecodingError);
    EXPECT_THROW(SafetensorsFile(write(SafetensorsWriter::file("7", ""))), platform::foundation::JsonDecodingError);
    EXPECT_THROW(SafetensorsFile(folder / "absent.safetensors"), platform::foundation::PosixError);
}

TEST_F(SafetensorsFileTest, EntriesOfTheWrongFormNameTheirKey) {
    // A 4-byte data section lets the offsets reach its end exactly.
    const auto withEntry = [&](const std::string& entry) {
        // Metadata is a bare 7 here and is still ignored, so the only entry that can be blamed is
        // "w".
        return write(SafetensorsWriter::file(R"({"__metadata__":7,"w":)" + entry + "}", "abcd"));
    };
    const SafetensorsFile atEnd(withEntry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4]})"));
    EXPECT_EQ(atEnd.entry("w").end, 4);

    // In turn: an end past the data, a negative dimension, three offsets, a dimension as text, a
    // fractional one, an end before its start, a negative start, a dtype that is no string, a
    // missing dtype, and an entry that is no object. They share one message, so the streamed entry
    // tells which case failed.
    for (const std::string entry : {
             R"({"dtype":"F32","shape":[1],"data_offsets":[0,5]})",
             R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})",
             R"({"dtype":"F32","shape":[1],"data_offsets":[0,2,4]})",
             R"({"dtype":"F32","shape":["1"],"data_offsets":[0,4]})",
             R"({"dtype":"F32","shape":[1.5],"data_offsets":[0,4]})",
             R"({"dtype":"F32","shape":[1],"data_offsets":[3,2]})",
             R"({"dtype":"F32","shape":[1],"data_offsets":[-1,2]})",
             R"({"dtype":7,"shape":[1],"data_offsets":[0,4]})",
             R"({"shape":[1],"data_offsets":[0,4]})",
             R"([1])",
         })
        EXPECT_EQ(failure([&] { SafetensorsFile(withEntry(entry)); }), "t.safetensors: entry w") << entry;
}

TEST_F(SafetensorsFileTest, FloatAndIntegerReads) {
    // All three values are exact in half precision, so the comparison below needs no tolerance;
    // 65504 is the largest finite half.
    const float halves[] = {1.5f, -2.0f, 65504.0f};
    std::string f16;
    for (float value : halves) {
        const std::uint16_t bits = platform::coreml::floatToHalfBits(value);
        // Low byte first, as the format stores it: 1.5 is 0x3E00 and is written as 00 3E.
        f16 += static_cast<char>(bits & 0xFF);
        f16 += static_cast<char>(bits >> 8);
    }
    SafetensorsWriter writer;
    // Several of these tensors have byte counts that do not fit their shape or dtype, such as 5
    // bytes for three BF16 values. The file still opens, because sizes are checked only when a
    // tensor is read.
    writer.addBytes("half", "F16", {3}, f16)
        .addFloat32("single", {2}, {0.25f, -7.0f})
        .addBytes("bf6", "BF16", {3}, std::string(6, '\0'))
        .addBytes("bf5", "BF16", {3}, std::string(5, '\0'))
        .addBytes("f32odd", "F32", {2}, std::string(6, '\0'))
        .addInt32("prompt_token", {3}, {1, -2, 6560})
        .addBytes("ids64", "I64", {1}, std::string(8, '\0'))
        .addBytes("i32odd", "I32", {1}, std::string(5, '\0'))
        .addBytes("none", "I32", {0}, "");
    const SafetensorsFile file(write(writer));
    EXPECT_EQ(file.floatValues("half"), (std::vector<float>{1.5f, -2.0f, 65504.0f}));
    EXPECT_EQ(file.floatValues("single"), (std::vector<float>{0.25f, -7.0f}));
    EXPECT_EQ(file.int32Values("prompt_token"), (std::vector<std::int32_t>{1, -2, 6560}));
    EXPECT_TRUE(file.int32Values("none").empty());

    // The two BF16 tensors fix the order of the checks: 6 bytes pass the alignment test and fail
    // on the dtype, while 5 bytes fail on alignment first.
    EXPECT_EQ(failure([&] { file.floatValues("bf6"); }), "tensor 'bf6': unsupported dtype BF16");
    EXPECT_EQ(failure([&] { file.floatValues("bf5"); }), "tensor 'bf5': 5 bytes not 2-aligned");
    EXPECT_EQ(failure([&] { file.floatValues("f32odd"); }), "tensor 'f32odd': 6 bytes not 4-aligned");
    EXPECT_EQ(failure([&] { file.floatValues("prompt_token"); }), "tensor 'prompt_token': unsupported dtype I32");
    // Integer reads take I32 alone. 64-bit ids are refused, not narrowed.
    EXPECT_EQ(failure([&] { file.int32Values("ids64"); }), "tensor 'ids64': expected I32, got I64");
    EXPECT_EQ(failure([&] { file.int32Values("i32odd"); }), "tensor 'i32odd': 5 bytes not 4-aligned");
    EXPECT_EQ(failure([&] { file.int32Values("absent"); }), "missing tensor 'absent'");
}

TEST_F(SafetensorsFileTest, TablesTakeTheLastDimensionAsColumns) {
    SafetensorsWriter writer;
    // All dimensions but the last are multiplied into rows: {2, 3, 4} becomes 6 x 4 and {1, 1, 80}
    // becomes 1 x 80. A vector is one row, and a tensor without dimensions is a single cell.
    writer.addFloat32("vector", {5}, std::vector<float>(5, 1.0f))
        .addFloat16("feat", {1, 1, 80}, std::vector<float>(80, 0.5f))
        .addFloat32("cube", {2, 3, 4}, std::vector<float>(24, 2.0f))
        .addFloat32("scalar", {}, {3.0f})
        .addFloat32("ones", {1, 1}, {4.0f})
        .addFloat32("short", {1, 4}, std::vector<float>(3, 0.0f))
        .addRawEntry("huge", R"({"dtype":"F32","shape":[4294967296,4294967296,2],"data_offsets":[0,0]})");
    const SafetensorsFile file(write(writer));
    struct Case {
        std::string name;
        std::int64_t rows;
        std::int64_t cols;
    };
    for (const auto& c : {Case{"vector", 1, 5}, Case{"feat", 1, 80}, Case{"cube", 6, 4}, Case{"scalar", 1, 1},
                          Case{"ones", 1, 1}}) {
        const auto table = file.table(c.name);
        EXPECT_EQ(table.rows, c.rows) << c.name;
        EXPECT_EQ(table.cols, c.cols) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(table.values.size()), c.rows * c.cols) << c.name;
    }
    EXPECT_EQ(file.table("feat").values[79], 0.5f);
    // The shape asks for 1 * 4 = 4 values and the data holds 3. Without this check an index taken
    // from rows and cols would run past the values.
    EXPECT_EQ(failure([&] { file.table("short"); }), "tensor 'short' shape/data mismatch");
    // 4294967296 squared is 2^64, which wraps to 0 in 64 bits and would then agree with the empty
    // data. The overflow has to be caught while multiplying, because the later size comparison
    // would accept it.
    EXPECT_EQ(failure([&] { file.table("huge"); }), "tensor 'huge': shape overflow");
}

// Voices and tables of the real widths, the tables as zero half floats.
class ChatterboxTablesTest : public SafetensorsFileTest {
protected:
    // Builds a voice whose prompt length, feature rows, width and token type can each be wrong on
    // its own. Every call writes the same file name, so load one voice before making the next.
    fs::path voice(std::int64_t promptTokens, std::int64_t featureRows, std::int64_t width = 1024,
                   const std::string& tokenType = "I32") {
        SafetensorsWriter writer;
        writer.addZeroFloat16("t3_cond_emb", 34, width)
            .addZeroFloat16("prompt_feat", featureRows, 80)
            .addBytes("prompt_token", tokenType, {promptTokens},
                      std::string(static_cast<std::size_t>(promptTokens) * (tokenType == "I32" ? 4 : 8), '\0'))
            .addFloat32("embedding", {1, 192}, std::vector<float>(192, 0.1f));
        return write(writer, "voice.safetensors");
    }
    // Only the number of text rows varies; the other three tables keep fixed sizes, so a dimension
    // failure comes from the text table.
    fs::path tables(std::int64_t textRows) {
        SafetensorsWriter writer;
        writer.addZeroFloat16("text_emb", textRows, 1024)
            .addZeroFloat16("speech_emb", 8194, 1024)
            .addZeroFloat16("text_pos_emb", 256, 1024)
            .addZeroFloat16("speech_pos_emb", 1024, 1024);
        return write(writer, "tables.safetensors");
    }
};

TEST_F(ChatterboxTablesTest, VoiceDimensions) {
    // Loading checks presence and type; whether the sizes belong together is left to
    // validateVoice. A voice needs two feature rows for each prompt token, here 300 for 150.
    const auto good = ChatterboxTables::loadVoice(voice(150, 300));
    EXPECT_EQ(good.promptTokens.size(), 150u);
    EXPECT_EQ(good.promptFeat.rows, 300);
    EXPECT_EQ(good.embedding.size(), 192u);
    EXPECT_NO_THROW(ChatterboxTables::validateVoice(good, 1024));
    struct Case {
        std::int64_t tokens;
        std::int64_t rows;
    };
    // 501 tokens with 1002 rows keep the ratio and fail on the limit of 500 alone. 301 and 298
    // rows for 150 tokens miss the ratio from above and from below.
    for (const auto& c : {Case{501, 1002}, Case{150, 301}, Case{150, 298}})
        EXPECT_EQ(failure([&] { ChatterboxTables::validateVoice(ChatterboxTables::loadVoice(voice(c.tokens, c.rows)), 1024); }),
                  "voice dimensions mismatch")
            << c.tokens;
    // A wrong token type already ends the load, before any dimensions are compared. The helper
    // writes 8 bytes per token for it, so the entry itself is well formed.
    EXPECT_EQ(failure([&] { ChatterboxTables::loadVoice(voice(3, 6, 1024, "I64")); }),
              "tensor 'prompt_token': expected I32, got I64");
}

TEST_F(ChatterboxTablesTest, TablesDimensions) {
    // The real sizes, as zero half floats.
    const auto voiceValue = ChatterboxTables::loadVoice(voice(150, 300));
    // This voice passes on its own, so the message can only come from the tables.
    EXPECT_EQ(failure([&] { ChatterboxTables::validate(ChatterboxTables::load(tables(2453)), voiceValue); }),
              "tables dimensions mismatch");
    const auto loaded = ChatterboxTables::load(tables(2455));
    EXPECT_EQ(loaded.speechEmb.rows, 8194);
    EXPECT_EQ(loaded.textPos.rows, 256);
    EXPECT_NO_THROW(ChatterboxTables::validate(loaded, voiceValue));
    // The voice is held at the tables' width.
    auto narrowVoice = voiceValue;
    // 34 rows as before but 768 columns against tables of 1024. The message names the voice
    // because the tables themselves are in order.
    narrowVoice.condEmb = {34, 768, std::vector<float>(34 * 768, 0.0f)};
    EXPECT_EQ(failure([&] { ChatterboxTables::validate(loaded, narrowVoice); }), "voice dimensions mismatch");
    // Any table of another width fails, checked against a small record.
    const ChatterboxDimensions small{4, 1, 1, 2, 3, 1, 1};
    // Both tables have three rows and differ only in width, so a failure with the second can only
    // be about the columns.
    const ChatterboxTables::Table fits{3, 4, std::vector<float>(12, 0.0f)};
    const ChatterboxTables::Table wide{3, 5, std::vector<float>(15, 0.0f)};
    // The copy keeps the real prompt and embedding and shrinks only the conditioning to one row of
    // width 4, to match the small tables.
    auto smallVoice = voiceValue;
    smallVoice.condEmb = {1, 4, std::vector<float>(4, 0.0f)};
    EXPECT_NO_THROW(ChatterboxTables::validate({fits, fits, fits, fits}, smallVoice, small));
    for (int which = 0; which < 4; ++which) {
        // A fresh set each round, so exactly one table is too wide at a time. With a shared set
        // the first bad table would hide whether the others are checked.
        ChatterboxTables tablesValue{fits, fits, fits, fits};
        (which == 0 ? tablesValue.textEmb : which == 1 ? tablesValue.speechEmb
                                        : which == 2 ? tablesValue.textPos
                                                     : tablesValue.speechPos) = wide;
        EXPECT_EQ(failure([&] { ChatterboxTables::validate(tablesValue, smallVoice, small); }),
                  "tables dimensions mismatch")
            << which;
    }
    // The first missing tensor ends the load.
    SafetensorsWriter partial;
    // 24 rows would not pass validation, yet the complaint is about the next tensor: load looks at
    // text_emb first and does not judge its size.
    partial.addZeroFloat16("text_emb", 24, 1024);
    EXPECT_EQ(failure([&] { ChatterboxTables::load(write(partial, "partial.safetensors")); }),
              "missing tensor 'speech_emb'");
}

TEST_F(ChatterboxTablesTest, VoiceTestAtAGivenWidth) {
    // A multilingual voice is 1024 wide and so no Nano voice.
    const auto multilingual = ChatterboxTables::loadVoice(voice(150, 300));
    EXPECT_NO_THROW(ChatterboxTables::validateVoice(multilingual, 1024));
    // The same voice passes at 1024 and fails at 768, so the width comes from the caller and is
    // not read off the voice itself.
    EXPECT_EQ(failure([&] { ChatterboxTables::validateVoice(multilingual, 768); }), "voice dimensions mismatch");
    EXPECT_NO_THROW(ChatterboxTables::validateVoice(ChatterboxTables::loadVoice(voice(150, 300, 768)), 768));
    // Five hundred prompt tokens would need 1000 rows, which is the limit.
    EXPECT_NO_THROW(ChatterboxTables::validateVoice(ChatterboxTables::loadVoice(voice(500, 1000, 768)), 768));
}

} // namespace
} // namespace korvane
