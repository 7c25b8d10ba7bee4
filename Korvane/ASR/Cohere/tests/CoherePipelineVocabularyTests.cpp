/*
 * Checks how vocab.json becomes a map from ids to pieces, and how ids become text again. The
 * fixture rewrites one vocab.json for each input and hands its folder to loadVocabulary, while the
 * byte and text tests use no files. Keys that aren't valid ids are skipped, but a value of the
 * wrong type or an unreadable file fails the whole load.
 */
#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CoherePipeline.h"

#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using korvane::CohereAsrError;
using korvane::CoherePipeline;
using platform::log::testing::captureJournal;
using Vocabulary = CoherePipeline::Vocabulary;

class CohereVocabularyFile : public ::testing::Test {
protected:
    // Replaces any earlier file and returns the folder, because loadVocabulary adds the file name
    // itself.
    const std::filesystem::path& write(std::string_view content) {
        std::ofstream(folder_ / "vocab.json", std::ios::binary | std::ios::trunc) << content;
        return folder_.path();
    }

    platform::testing::TemporaryDirectory folder_;
};

TEST_F(CohereVocabularyFile, LoadsDecimalKeysAndSkipsOthers) {
    const auto& folder = write(R"({"5": "\u2581the", "abc": "x", "-3": "<|en|>"})");
    // The vocabulary is loaded again below, because the result of the captured run stays in the
    // child process.
    auto capture = captureJournal([&] { CoherePipeline::loadVocabulary(folder); });
    EXPECT_EQ(CoherePipeline::loadVocabulary(folder), (Vocabulary{{5, "\u2581the"}, {-3, "<|en|>"}}));
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    ASSERT_EQ(capture->entries.size(), 1u);
    auto entry = capture->entries[0];
    EXPECT_EQ(entry["MESSAGE"], "Loaded vocabulary with 2 tokens");
    EXPECT_EQ(entry["LOG_CATEGORY"], "CoherePipeline");
    EXPECT_EQ(entry["PRIORITY"], "6");
    EXPECT_EQ(capture->standardError, "");
}

// A sign and leading zeros are accepted, so 05 and 5 both name id 5; 05 sorts first as text, so
// "late" wins. One past the 64-bit maximum is skipped, not clamped.
TEST_F(CohereVocabularyFile, KeysAreSignedDecimalSixtyFourBitIds) {
    const auto& folder = write(R"({
        "+7": "plus", "05": "early", "5": "late", "-9223372036854775808": "lowest",
        "9223372036854775807": "highest", "9223372036854775808": "over", "+-1": "x", "1.0": "x",
        " 1": "x", "1 ": "x", "": "x", "-": "x", "0x10": "x", "\u0661": "x"})");
    // Of two keys naming one id the later in text order wins.
    EXPECT_EQ(CoherePipeline::loadVocabulary(folder),
              (Vocabulary{{7, "plus"}, {5, "late"}, {INT64_MIN, "lowest"}, {INT64_MAX, "highest"}}));
}

// One bad value spoils the file, even beside a good entry or under a key such as x that would
// otherwise be skipped. An empty object is valid and gives an empty vocabulary.
TEST_F(CohereVocabularyFile, AnythingButAnObjectOfStringsIsMalformed) {
    for (const std::string_view content :
         {R"({"5": 5, "6": 6})", R"({"5": "a", "6": null})", R"(["a", "b"])", R"("a")", R"({"x": {"5": "a"}})"}) {
        SCOPED_TRACE(content);
        try {
            CoherePipeline::loadVocabulary(write(content));
            ADD_FAILURE() << "loaded";
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::modelNotFound);
            EXPECT_EQ(error.errorDescription(), "Model not found: Invalid vocab.json format");
        }
    }
    EXPECT_EQ(CoherePipeline::loadVocabulary(write("{}")), Vocabulary{});
}

// Read and syntax errors keep their own types, so a caller can tell a missing file from one with
// the wrong shape.
TEST_F(CohereVocabularyFile, PassesOnTheReadAndParseErrors) {
    try {
        CoherePipeline::loadVocabulary(folder_ / "nowhere");
        ADD_FAILURE() << "read a missing file";
    } catch (const platform::foundation::PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_THROW(CoherePipeline::loadVocabulary(write(R"({"5": "a",)")), platform::foundation::JsonDecodingError);
    // A folder where the file should be.
    std::filesystem::create_directory(folder_ / "nested");
    std::filesystem::create_directory(folder_ / "nested" / "vocab.json");
    EXPECT_THROW(CoherePipeline::loadVocabulary(folder_ / "nested"), platform::foundation::PosixError);
}

// The x must be lower case, followed by exactly two hex digits of either case. A sign or blank is
// refused although the length fits. The piece with U+00E9 is also six bytes in UTF-8, so a length
// check alone can't decide.
TEST(CohereByteFallback, OnlySixCharacterHexPiecesAreBytes) {
    struct Case {
        std::string_view piece;
        std::optional<std::uint8_t> byte;
    };
    const Case cases[] = {
        {"<0x41>", 0x41}, {"<0xc3>", 0xC3}, {"<0xC3>", 0xC3}, {"<0x00>", 0x00}, {"<0xFF>", 0xFF},
        {"<0x4G>", {}},   {"<0x41", {}},    {"<0x041>", {}},  {"<0X41>", {}},   {"<0x4>", {}},
        {"<0x+4>", {}},   {"<0x 4>", {}},   {"0x41>", {}},    {"", {}},         {"<0x\u00e9>", {}},
    };
    for (const auto& [piece, byte] : cases) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(CoherePipeline::parseByteFallback(piece), byte);
    }
}

// Neighbouring byte pieces are decoded together as UTF-8: C3 A9 gives U+00E9, a lone C3 gives
// U+FFFD. E2 96 81 spells the word mark U+2581, which still turns into a space, so marks must be
// replaced after decoding. Special and unknown ids add nothing, and id 3 doesn't end the text.
// Tabs at both ends and a leading space or U+3000 are trimmed, but a final newline stays.
TEST(CohereTokenText, PiecesBecomeTheTranscript) {
    const Vocabulary vocabulary = {
        {0, "\u2581unk"}, {1, "\u2581nospeech"}, {2, "\u2581pad"},   {3, "\u2581eos"}, {4, "\u2581start"},
        {5, "<|pnc|>"},   {62, "<|en|>"},        {100, "\u2581Hel"}, {101, "lo"},      {102, "\u2581world"},
        {110, "<0xC3>"},  {111, "<0xA9>"},       {112, "<0x41>"},    {113, "\u2581b"}, {114, "<0x4G>"},
        {115, "<0x41"},   {116, "<0x041>"},      {117, ""},          {118, "<|"},      {119, "\t"},
        {120, "\n"},      {121, "<0xE2>"},       {122, "<0x96>"},    {123, "<0x81>"},  {124, "\u3000"},
    };
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    const Case cases[] = {
        {{100, 101, 102}, "Hello world"},
        {{110, 111}, "\u00e9"},
        {{100, 110, 111}, "Hel\u00e9"},
        {{100, 110}, "Hel\uFFFD"},
        {{110, 100}, "\uFFFD Hel"},
        {{112, 113}, "A b"},
        {{114, 115, 116}, "<0x4G><0x41<0x041>"},
        {{0, 1, 2, 3, 4, 5, 62, 100, 3, 101}, "Hello"},
        {{-1, 999, 117, 118, 100}, "Hel"},
        {{}, ""},
        {{119, 102, 119}, "world"},
        {{102, 120}, "world\n"},
        {{121, 122, 123, 101}, "lo"},
        {{124, 101}, "lo"},
    };
    for (const auto& [ids, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CoherePipeline::convertTokensToText(ids, vocabulary), text);
    }
}

} // namespace
