// A PocketTTS pack's constants folder, the safetensors index and the shipped
// voice snapshots, all read from files the tests write.

#include "Korvane/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <cstring>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pockettts::testing;
using LoadError = PocketTtsConstantsLoader::LoadError;
using Kind = LoadError::Kind;

// Holds copies of what a LoadError carries, so a test can compare the values after the catch block
// has ended.
struct Failure {
    Kind kind;
    std::string text;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
};

// Runs body and turns the LoadError it throws into a Failure. An exception of another type passes
// through and fails the test in GoogleTest itself. If nothing is thrown, the test is marked failed
// here, and the returned value merely lets the caller go on.
Failure failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const LoadError& error) {
        return {error.kind(), error.text(), error.expected(), error.actual()};
    }
    ADD_FAILURE() << "no LoadError";
    return {Kind::malformed, "", 0, 0};
}

// Compares kind and text in every case, but the two sizes just for invalidSize. A caller that
// expects another kind can leave expected and actual at 0, since they are not looked at then.
void expectFailure(const std::function<void()>& body, Kind kind, const std::string& text, std::int64_t expected = 0,
                   std::int64_t actual = 0) {
    Failure failure = failureOf(body);
    EXPECT_EQ(failure.kind, kind) << failure.text;
    EXPECT_EQ(failure.text, text);
    if (kind == Kind::invalidSize) {
        EXPECT_EQ(failure.expected, expected) << text;
        EXPECT_EQ(failure.actual, actual) << text;
    }
}

class PocketTtsConstantsTest : public ::testing::Test {
protected:
    // Must be declared before constants, whose initializer calls pack.path(); members are
    // initialized in declaration order.
    platform::testing::TemporaryDirectory pack;
    fs::path constants = pack.path() / "constants_bin";

    // Gives every test a complete folder of its own with a text table of 3 rows, so a test can
    // damage or remove single files without affecting the others.
    void SetUp() override { writeConstants(pack.path(), 3); }
    PocketTtsConstantsBundle load() const { return PocketTtsConstantsLoader::load(pack.path()); }
};

TEST_F(PocketTtsConstantsTest, LoadsEveryTableAndTheTokenizer) {
    auto bundle = load();
    EXPECT_EQ(bundle.bosEmbedding, ramp(32, 0.5f));
    ASSERT_EQ(bundle.textEmbedTable.size(), 3u * 1024);
    // Index 2 * 1024 + 7 is column 7 of row 2. The value is the row number, so a table read with
    // the wrong row width would show up here.
    EXPECT_EQ(bundle.textEmbedTable[2 * 1024 + 7], 2.0f);
    ASSERT_NE(bundle.tokenizer, nullptr);
    EXPECT_FALSE(bundle.tokenizer->encode("the quick fox").empty());
    ASSERT_TRUE(bundle.bosBeforeVoice.has_value());
    EXPECT_EQ(*bundle.bosBeforeVoice, ramp(1024, -1.0f));
}

TEST_F(PocketTtsConstantsTest, FloatFilesAreCountedInWholeValues) {
    // 129 bytes: the stray byte is ignored.
    writeBytes(constants / "bos_emb.bin", floatBytes(ramp(32)) + "x");
    EXPECT_EQ(load().bosEmbedding.size(), 32u);
    // One value too many is refused just like a wrong smaller count would be; 33 is the number of
    // whole floats found.
    writeBytes(constants / "bos_emb.bin", floatBytes(ramp(33)));
    expectFailure([&] { load(); }, Kind::invalidSize, "bos_emb", 32, 33);
    // Puts the good file back. The loader looks at bos_emb before the text table, so a bad bos_emb
    // would hide the failures checked next.
    writeBytes(constants / "bos_emb.bin", floatBytes(ramp(32)));

    // Zero values would divide evenly into rows of 1024, yet an empty table is refused, with one
    // row as the expected size.
    writeBytes(constants / "text_embed_table.bin", "");
    expectFailure([&] { load(); }, Kind::invalidSize, "text_embed_table", 1024, 0);
    // 1025 values are one full row and a stray float, so the table is not made of whole rows.
    writeFloats(constants / "text_embed_table.bin", ramp(1025));
    expectFailure([&] { load(); }, Kind::invalidSize, "text_embed_table", 1024, 1025);
}

// The files are removed from the last one loaded to the first and are not put back. Each expected
// name therefore also shows the order of loading: bos_emb is reported although the table and the
// tokenizer are gone too.
TEST_F(PocketTtsConstantsTest, MissingOrBrokenFilesAreNamed) {
    writeBytes(constants / "tokenizer.model", "\xff\xff\xff");
    // Compares the kind alone, leaving the wording of the tokenizer's failure open.
    EXPECT_EQ(failureOf([&] { load(); }).kind, Kind::tokenizerLoadFailed);
    fs::remove(constants / "tokenizer.model");
    expectFailure([&] { load(); }, Kind::fileNotFound, "tokenizer.model");
    fs::remove(constants / "text_embed_table.bin");
    expectFailure([&] { load(); }, Kind::fileNotFound, "text_embed_table");
    fs::remove(constants / "bos_emb.bin");
    expectFailure([&] { load(); }, Kind::fileNotFound, "bos_emb");
}

// An absent file gives an empty optional and a log message, while a present file with a wrong
// count makes the whole load fail.
TEST_F(PocketTtsConstantsTest, TheBeginOfVoiceVectorIsOptionalButMustBeWholeWhenPresent) {
    fs::remove(constants / "bos_before_voice.bin");
    // The expectation sits inside the captured call, so it is checked even where no journal can be
    // captured and the comparison of messages is skipped.
    auto capture = platform::log::testing::captureJournal([&] { EXPECT_FALSE(load().bosBeforeVoice.has_value()); });
    if (capture) {
        EXPECT_EQ(journalMessages(*capture, "PocketTtsConstantsLoader"),
                  (std::vector<std::string>{
                      "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail "
                      "until the language pack is updated",
                      "Loaded PocketTTS constants from " + pack.path().filename().string()}));
    }
    writeFloats(constants / "bos_before_voice.bin", ramp(1023));
    expectFailure([&] { load(); }, Kind::invalidSize, "bos_before_voice", 1024, 1023);
}

// --- safetensors ---------------------------------------------------------

std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor> parse(const std::string& file) {
    // Views the string's bytes in place, so file must outlive the call. "v" is the voice name that
    // the messages show as "v.safetensors".
    return PocketTtsConstantsLoader::parseSafetensors(std::as_bytes(std::span(file.data(), file.size())), "v");
}

// Builds a file of nothing but the 8-byte header length, which can then claim a header that is not
// there. The bytes are copied in the machine's own order, which matches the format's little-endian
// length on little-endian hosts.
std::string lengthOnly(std::uint64_t headerLength) {
    std::string file(8, '\0');
    std::memcpy(file.data(), &headerLength, 8);
    return file;
}

TEST(PocketTtsSafetensorsTest, IndexesEntriesFromTheFileStartWithoutCopyingData) {
    const std::string file = safetensorsFile({{"a", "F32", {2, 3}, floatBytes(ramp(6))}, {"b", "I64", {1}, int64Bytes(9)}});
    auto tensors = parse(file);
    ASSERT_EQ(tensors.size(), 2u);
    // The data after the header is 24 bytes for six floats and 8 for one 64-bit integer, so taking
    // both off the file size gives the place where the data begins.
    const auto headerEnd = static_cast<std::int64_t>(file.size()) - 24 - 8;
    EXPECT_EQ(tensors["a"], (PocketTtsConstantsLoader::SafetensorsTensor{"F32", {2, 3}, headerEnd, 24}));
    // The offsets in the header count from the end of the header, while byteOffset counts from the
    // start of the file. Tensor b therefore lies at headerEnd + 24.
    EXPECT_EQ(tensors["b"], (PocketTtsConstantsLoader::SafetensorsTensor{"I64", {1}, headerEnd + 24, 8}));

    EXPECT_TRUE(parse(safetensorsWithHeader("{}")).empty());
    // Neither the metadata object nor an entry whose value is a plain string becomes a tensor, and
    // neither is an error.
    EXPECT_TRUE(parse(safetensorsWithHeader(R"({"__metadata__": {"x": "y"}, "note": "text"})")).empty());
    // An empty span sits right after the header.
    const std::string emptyHeader = R"({"e": {"dtype": "F32", "shape": [0], "data_offsets": [0, 0]}})";
    auto empty = parse(safetensorsWithHeader(emptyHeader));
    const auto n = static_cast<std::int64_t>(emptyHeader.size());
    // The 8 bytes of the length field come before the n bytes of JSON. The offset equals the file
    // size here, which is allowed for a tensor without bytes.
    EXPECT_EQ(empty["e"].byteOffset, 8 + n);
    EXPECT_EQ(empty["e"].byteCount, 0);
}

TEST(PocketTtsSafetensorsTest, RefusesEveryBrokenLayout) {
    const std::string entry = R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]}})";
    // The four data bytes are exactly what the entry spans, so dropping the last one makes the
    // smallest possible overflow.
    const std::string sized = safetensorsWithHeader(entry, "abcd");
    struct Case {
        std::string name;
        std::string file;
        Kind kind;
        std::string text;
        std::int64_t expected = 0;
        std::int64_t actual = 0;
    };
    // What the two sizes mean depends on the check. A header length of 5 in a 10-byte file reports
    // 10 and 5, the file size and the claimed length; offsets [10, 4] report start and end. The
    // offsets [-8, 0] span a positive 8 bytes, so the span check alone would let them through. In
    // the last case the span is a mere 7 bytes, but adding the data's start, at least 8, to
    // 9223372036854775800 passes the largest signed 64-bit value.
    const std::vector<Case> cases = {
        {"seven bytes", std::string(7, '\0'), Kind::invalidSize, "v.safetensors: too small", 8, 7},
        {"header length 2^63", lengthOnly(std::uint64_t(1) << 63), Kind::invalidSize,
         "v.safetensors: header length 9223372036854775808 exceeds Int.max", 9223372036854775807, 8},
        {"header past the file", lengthOnly(5) + "{}", Kind::invalidSize, "v.safetensors: header overflow", 10, 5},
        {"array header", safetensorsWithHeader("[1, 2]"), Kind::malformed, "v.safetensors: header is not a JSON object"},
        {"entry without offsets", safetensorsWithHeader(R"({"t": {"dtype": "F32", "shape": [1]}})"), Kind::malformed,
         "v.safetensors: malformed entry 't'"},
        {"three offsets", safetensorsWithHeader(R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": [0, 1, 2]}})"),
         Kind::malformed, "v.safetensors: malformed entry 't'"},
        {"string in the shape", safetensorsWithHeader(R"({"t": {"dtype": "F32", "shape": ["1"], "data_offsets": [0, 0]}})"),
         Kind::malformed, "v.safetensors: bad shape for 't'"},
        {"string offset", safetensorsWithHeader(R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": ["0", 0]}})"),
         Kind::malformed, "v.safetensors: bad offsets for 't'"},
        {"offsets [10, 4]", safetensorsWithHeader(R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": [10, 4]}})", std::string(16, 'x')),
         Kind::invalidSize, "v.safetensors: negative span for 't'", 10, 4},
        {"one byte past the file", sized.substr(0, sized.size() - 1), Kind::invalidSize,
         "v.safetensors: tensor 't' overflows file", static_cast<std::int64_t>(sized.size()) - 1,
         static_cast<std::int64_t>(sized.size())},
        {"negative first offset", safetensorsWithHeader(R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": [-8, 0]}})"),
         Kind::malformed, "v.safetensors: negative data offset for 't'"},
        {"offsets past 64 bits",
         safetensorsWithHeader(R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": [9223372036854775800, 9223372036854775807]}})"),
         Kind::malformed, "v.safetensors: data offsets for 't' overflow"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure below, since the loop reports the same source line
        // for all cases.
        SCOPED_TRACE(c.name);
        expectFailure([&] { parse(c.file); }, c.kind, c.text, c.expected, c.actual);
    }
    // Header length 0 leaves nothing to parse; a bare number is no header.
    for (const std::string& file : {lengthOnly(0), safetensorsWithHeader("42")}) {
        Failure failure = failureOf([&] { parse(file); });
        EXPECT_EQ(failure.kind, Kind::malformed);
        // Checks the prefix alone, because the rest of the message is the parser's own. The array
        // header above fails differently: it parses, but is not an object.
        EXPECT_TRUE(failure.text.starts_with("v.safetensors: header JSON parse failed: ")) << failure.text;
    }
}

// --- voices --------------------------------------------------------------

class PocketTtsVoiceTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory pack;

    // Writes a voice where loadVoice looks for it. No other constants are written for these tests,
    // so loading a voice depends on this one file.
    void voiceFile(const std::string& name, const std::string& bytes) const {
        writeBytes(pack.path() / "constants_bin" / (name + ".safetensors"), bytes);
    }
    PocketTtsVoiceData load(std::string_view name) const { return PocketTtsConstantsLoader::loadVoice(name, pack.path()); }

    // Makes a cache entry whose data is seqLen * 2048 floats whatever dtype and shape say; 2 * 1 *
    // seqLen * 16 * 64 is the same count. A test can thus falsify one property of the header while
    // the byte span stays valid. The layer is a string so that names such as "x" and "01" can be
    // written.
    static SafetensorsEntry cache(std::string layer, std::int64_t seqLen = 1, std::string dtype = "F32",
                                  std::vector<std::int64_t> shape = {}) {
        if (shape.empty()) shape = {2, 1, seqLen, 16, 64};
        return {"transformer.layers." + layer + ".self_attn/cache", dtype, shape,
                floatBytes(ramp(static_cast<std::size_t>(seqLen * 2048)))};
    }
    // Makes the offset entry that pairs with cache() for the same layer. Shape, dtype and data are
    // set independently, so each can contradict the others.
    static SafetensorsEntry offset(std::string layer, std::string dtype = "I64", std::vector<std::int64_t> shape = {1},
                                   std::string data = int64Bytes(1)) {
        return {"transformer.layers." + layer + ".self_attn/offset", dtype, shape, data};
    }
};

TEST_F(PocketTtsVoiceTest, LoadsASnapshotVoiceByItsCleanedName) {
    voiceFile("alba", voiceSnapshotFile(3, 2, {5, 6, 7}));
    // Loads once by itself, because the exact comparison of messages allows for a single load.
    auto capture = platform::log::testing::captureJournal([&] { load("alba"); });
    if (capture) {
        EXPECT_EQ(journalMessages(*capture, "PocketTtsConstantsLoader"),
                  (std::vector<std::string>{"Loaded PocketTTS voice 'alba' from safetensors (3 layers, seq=2)"}));
    }
    // Dots, slashes and spaces are dropped from the name, so all three spellings open
    // alba.safetensors.
    for (const char* name : {"alba", "../alba", "al ba"}) {
        auto voice = load(name);
        EXPECT_TRUE(voice.audioPrompt.empty());
        EXPECT_EQ(voice.promptLength, 0);
        ASSERT_NE(voice.cacheSnapshot, nullptr) << name;
        EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 2);
        ASSERT_EQ(voice.cacheSnapshot->layers.size(), 3u);
        EXPECT_EQ(voice.cacheSnapshot->layers[2].offset, 7);
        // Two positions make 2 * 1 * 2 * 16 * 64 = 4096 values. The ramp's start of 2000 tells
        // layer 2's data from another layer's.
        EXPECT_EQ(voice.cacheSnapshot->layers[2].cache, ramp(4096, 2000));
    }
    // Non-ASCII letters and "_" stay; the space and "!" go.
    voiceFile("stimme_é1", voiceSnapshotFile(1, 1));
    EXPECT_EQ(load("stimme_ é1!").cacheSnapshot->layers.size(), 1u);
    // Nothing is left of "!!" after cleaning, and the message shows the name as it was given.
    for (const char* name : {"!!", ""})
        expectFailure([&] { load(name); }, Kind::fileNotFound, std::string("invalid voice name: ") + name);
    expectFailure([&] { load("marius"); }, Kind::fileNotFound, "marius.safetensors");
}

TEST_F(PocketTtsVoiceTest, LayerNumbersMustStartAtZeroAndRunWithoutGaps) {
    struct Case {
        std::string name;
        std::vector<SafetensorsEntry> entries;
        Kind kind;
        std::string text;
        std::int64_t expected = 0;
        std::int64_t actual = 0;
    };
    // For a gap the sizes are the layer number wanted and the one found: 0, 1, 3 gives 2 and 3.
    // The shape with eight heads also holds 2048 values, so a check of the count would not catch
    // it; the exact shape is compared. Later layers must match the shape of layer 0. The four-byte
    // offset has a consistent span in the index, but one I64 value needs 8 bytes.
    const std::vector<Case> cases = {
        {"layers 0, 1, 3", {cache("0"), offset("0"), cache("1"), offset("1"), cache("3"), offset("3")},
         Kind::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3},
        {"layers 1, 2", {cache("1"), offset("1"), cache("2"), offset("2")}, Kind::invalidSize,
         "v.safetensors: layer indices not contiguous (gap at 0)", 0, 1},
        {"an offset missing", {cache("0"), offset("0"), cache("1")}, Kind::malformed,
         "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"},
        {"no caches", {offset("0")}, Kind::invalidSize, "v.safetensors: no transformer.layers.*.self_attn/cache entries",
         1, 0},
        {"eight heads", {cache("0", 1, "F32", {2, 1, 1, 8, 128}), offset("0")}, Kind::malformed,
         "v.safetensors: unexpected cache shape [2, 1, 1, 8, 128]"},
        {"another length at layer 1", {cache("0", 1), offset("0"), cache("1", 2), offset("1")}, Kind::malformed,
         "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 2, 16, 64] vs [2, 1, 1, 16, 64])"},
        {"half-precision cache", {cache("0", 1, "F16"), offset("0")}, Kind::malformed,
         "v.safetensors: layer 0 cache dtype F16 (want F32)"},
        {"32-bit offset", {cache("0"), offset("0", "I32", {1}, int64Bytes(1).substr(0, 4))}, Kind::malformed,
         "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"},
        {"two offsets", {cache("0"), offset("0", "I64", {2}, int64Bytes(1) + int64Bytes(2))}, Kind::malformed,
         "v.safetensors: layer 0 offset shape/dtype unexpected ([2], I64)"},
        {"a four-byte offset", {cache("0"), offset("0", "I64", {1}, int64Bytes(1).substr(0, 4))}, Kind::malformed,
         "v.safetensors: layer 0 offset spans 4 bytes (want 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the same file for each case, which is why every expected message begins with
        // "v.safetensors".
        voiceFile("v", safetensorsFile(c.entries));
        expectFailure([&] { load("v"); }, c.kind, c.text, c.expected, c.actual);
    }
}

// Layer numbers are compared as numbers, so the cache of "01" pairs with the offset of "1". Had
// the "cache_extra" entry been taken for layer 2's cache, the missing offset would have failed the
// load.
TEST_F(PocketTtsVoiceTest, OtherNamesAreIgnoredAndALeadingZeroNamesTheSameLayer) {
    voiceFile("v", safetensorsFile({cache("0"), offset("0"), cache("01"), offset("1"),
                                    {"transformer.layers.2.self_attn/cache_extra", "F32", {1}, floatBytes({1})},
                                    {"transformer.layers.x.self_attn/cache", "F32", {1}, floatBytes({1})},
                                    {"other", "F32", {1}, floatBytes({1})}}));
    auto voice = load("v");
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 2u);
    EXPECT_EQ(voice.cacheSnapshot->layers[1].offset, 1);
}

} // namespace
} // namespace korvane
