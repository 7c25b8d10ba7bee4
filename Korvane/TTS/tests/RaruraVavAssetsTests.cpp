/*
 * Checks how phoneme text becomes framed id sequences and how voice packs are loaded, stored and
 * sliced. A pack is 510 rows of 256 floats, read from raw bytes or from JSON, and slice() picks
 * one row by phoneme count and halves it. The limit of 510 phonemes in the vocabulary matches the
 * row count. Failures are collected through caught(), which turns a thrown RaruraVavError into a
 * value whose kind and details can be compared.
 */
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVocab.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace korvane {
namespace {

using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

// Returns a copy of the error, as the caught object does not outlive its handler. Exceptions of
// other types pass through and fail the test. When nothing is thrown, the failure is recorded and
// a stand-by error returned so that the caller can go on.
template <typename Call>
RaruraVavError caught(Call call) {
    try {
        call();
    } catch (const RaruraVavError& error) {
        return error;
    }
    ADD_FAILURE() << "no RaruraVavError thrown";
    return RaruraVavError::downloadFailed("none");
}

// The scalar may take several bytes in UTF-8, so the fill constructor of std::string, which
// repeats a single char, would not do.
std::string repeated(std::string_view scalar, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += scalar;
    return text;
}

// Each sequence starts and ends with 0, even when nothing in between is known. Unknown scalars
// leave no gap or marker in the ids, yet phonemeLength still counts them.
TEST(RaruraVavVocabTest, FramesKnownScalarsAndSkipsUnknownOnes) {
    const RaruraVavVocab onlyB({{"b", 7}});
    EXPECT_EQ(onlyB.encode(""), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(onlyB.encode("ab"), (std::vector<std::int32_t>{0, 7, 0}));
    EXPECT_EQ(onlyB.encode("xyz"), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(RaruraVavVocab::phonemeLength("ab"), 2u);
    // A letter with a combining mark is two scalars, matched one by one.
    const RaruraVavVocab ipa({{"ə", 3}, {"\u0303", 9}, {"e\u0303", 11}});
    // The entry for the combined letter is never matched: the plain e is unknown and skipped, and
    // the mark is found by itself as 9.
    EXPECT_EQ(ipa.encode("əe\u0303"), (std::vector<std::int32_t>{0, 3, 9, 0}));
    EXPECT_EQ(RaruraVavVocab::phonemeLength("əe\u0303"), 3u);
}

TEST(RaruraVavVocabTest, AcceptsFiveHundredTenScalarsAndRejectsOneMoreWhateverTheMapHolds) {
    const RaruraVavVocab vocab({{"ʃ", 5}});
    // The 510 scalars plus the two framing zeros make 512 ids. Each scalar is two bytes long, so a
    // limit counted in bytes would refuse this text.
    EXPECT_EQ(vocab.encode(repeated("ʃ", 510)).size(), 512u);
    // With the empty map no id would be produced, yet the text is still refused: the limit is
    // applied to the input and not to what is left after skipping.
    for (const RaruraVavVocab& map : {vocab, RaruraVavVocab({})}) {
        const RaruraVavError error = caught([&] { map.encode(repeated("ʃ", 511)); });
        EXPECT_EQ(error.kind(), RaruraVavError::Kind::phonemeSequenceTooLong);
        EXPECT_EQ(std::string(error.what()), "RaruraVav phoneme sequence has 511 characters (max 510).");
    }
}

TEST(RaruraVavVocabTest, LoadsOneCharacterIntegralMembersOnly) {
    TemporaryDirectory folder;
    // Members that do not fit are dropped without failing the load: keys that are empty or longer
    // than one character, and values that are not whole numbers or exceed 32 bits, as 4294967296
    // does. 9.0 counts as whole. A letter with its combining mark is one character here, although
    // encode() sees two scalars.
    const RaruraVavVocab vocab = RaruraVavVocab::load(writeFile(
        folder, "vocab.json",
        R"({"a": 1, "ab": 2, "b": "3", "c": 4.5, "d": [1], "": 6, "ʃ": 7, "e\u0303": 8, "f": 9.0, "g": 4294967296})"));
    EXPECT_EQ(vocab.map(), (RaruraVavVocab::Map{{"a", 1}, {"ʃ", 7}, {"e\u0303", 8}, {"f", 9}}));
}

TEST(RaruraVavVocabTest, ReportsAMissingFileAndANonObjectTopLevel) {
    TemporaryDirectory folder;
    const auto missing = caught([&] { RaruraVavVocab::load(folder / "vocab.json"); });
    EXPECT_EQ(missing.kind(), RaruraVavError::Kind::vocabMissing);
    const auto path = writeFile(folder, "vocab.json", R"([{"a": 1}])");
    const auto error = caught([&] { RaruraVavVocab::load(path); });
    ASSERT_EQ(error.kind(), RaruraVavError::Kind::vocabParseFailed);
    EXPECT_EQ(std::get<RaruraVavError::VocabParseFailed>(error.errorCase()).reason, "expected top-level JSON object");
    EXPECT_EQ(std::get<RaruraVavError::VocabParseFailed>(error.errorCase()).location, path);
    // A syntax fault of the parser passes through as the parser's own error.
    const auto broken = writeFile(folder, "broken.json", "{\"a\": ");
    // caught() is not used because the expected exception is of another type. The vocabulary's own
    // error is handled first, which leaves the last handler to accept the rest.
    try {
        RaruraVavVocab::load(broken);
        FAIL() << "a truncated file must not load";
    } catch (const RaruraVavError&) {
        FAIL() << "a parser fault must not become a vocabulary error";
    } catch (const std::exception&) {
    }
}

// Each value is half its index, exact in a float, so a misplaced element can be told by its value.
std::vector<float> countingStorage() {
    std::vector<float> storage(510 * 256);
    for (std::size_t index = 0; index < storage.size(); ++index) storage[index] = static_cast<float>(index) * 0.5f;
    return storage;
}

std::string invalidReason(const RaruraVavError& error) {
    EXPECT_EQ(error.kind(), RaruraVavError::Kind::invalidVoicePack);
    // The failure is already recorded above; returning here keeps std::get from throwing on an
    // error of another kind.
    if (error.kind() != RaruraVavError::Kind::invalidVoicePack) return {};
    return std::get<RaruraVavError::InvalidVoicePack>(error.errorCase()).reason;
}

TEST(RaruraVavVoicePackTest, BinaryFilesRoundTripByteForByteAndBadSizesFail) {
    TemporaryDirectory folder;
    const std::string bytes = RaruraVavVoicePack(countingStorage()).binaryData();
    // 510 rows of 256 floats at 4 bytes each.
    ASSERT_EQ(bytes.size(), 522240u);
    float first;
    // The fourth float starts at byte 12 and must be 3 * 0.5 = 1.5. Copying the bytes avoids
    // reading a float through a char pointer.
    std::memcpy(&first, bytes.data() + 4 * 3, 4);
    EXPECT_EQ(first, 1.5f);
    const auto path = writeFile(folder, "af_heart.bin", bytes);
    const RaruraVavVoicePack pack = RaruraVavVoicePack::load(path);
    EXPECT_EQ(pack.binaryData(), platform::testing::readFile(path));

    // Two checks run in order: first whole floats, then the exact count. One extra byte fails the
    // first, while four bytes and an empty file pass it and fail the second.
    EXPECT_EQ(invalidReason(caught([&] { RaruraVavVoicePack::load(writeFile(folder, "long.bin", bytes + "x")); })),
              "file size 522241 is not a multiple of sizeof(Float)=4");
    EXPECT_EQ(invalidReason(caught([&] { RaruraVavVoicePack::load(writeFile(folder, "one.bin", "abcd")); })),
              "expected 130560 fp32 elements, got 1");
    EXPECT_EQ(invalidReason(caught([&] { RaruraVavVoicePack::load(writeFile(folder, "empty.bin", "")); })),
              "expected 130560 fp32 elements, got 0");
    EXPECT_EQ(caught([&] { RaruraVavVoicePack::load(folder / "none.bin"); }).kind(),
              RaruraVavError::Kind::voicePackMissing);
}

// Writes rows firstRow to lastRow, where column c of row r holds r + c, and gives shortRow one
// number too few. A shortRow outside the range leaves each row complete. The leading "extra"
// member lets every row begin with a comma and shows that unknown keys are ignored.
std::string jsonPackRows(int firstRow, int lastRow, int shortRow) {
    std::string text = "{\"extra\": 1";
    for (int row = firstRow; row <= lastRow; ++row) {
        text += ", \"" + std::to_string(row) + "\": [";
        const int count = row == shortRow ? 255 : 256;
        for (int column = 0; column < count; ++column) text += (column ? "," : "") + std::to_string(row + column);
        text += "]";
    }
    return text + "}";
}

// JSON rows are numbered from 1 but stored from 0, so index 256 * 2 + 5 is row "3", column 5, with
// the value 3 + 5 = 8.
TEST(RaruraVavVoicePackTest, JsonRowsBecomeRowsAndTheFirstFaultyRowIsNamed) {
    const RaruraVavVoicePack pack = RaruraVavVoicePack::loadFromJSON(jsonPackRows(1, 510, 0));
    EXPECT_EQ(pack.storage()[0], 1.0f);
    EXPECT_EQ(pack.storage()[256 * 2 + 5], 8.0f);
    EXPECT_EQ(invalidReason(caught([] { RaruraVavVoicePack::loadFromJSON(jsonPackRows(1, 510, 37)); })),
              "JSON voice pack row 37 missing or not 256 numbers");
    // Shifting the keys to 0 through 509 leaves row 510 missing. Row 0 is also short here but is
    // not the one reported, because it is not looked up.
    EXPECT_EQ(invalidReason(caught([] { RaruraVavVoicePack::loadFromJSON(jsonPackRows(0, 509, 0)); })),
              "JSON voice pack row 510 missing or not 256 numbers");
    EXPECT_EQ(invalidReason(caught([] { RaruraVavVoicePack::loadFromJSON("[1, 2]"); })),
              "JSON voice pack is not an object");
}

// A count of n selects row n - 1, kept within 0 and 509. Zero needs care, since subtracting one
// from an unsigned zero would wrap to a huge index.
TEST(RaruraVavVoicePackTest, SliceClampsTheRowAndSplitsItIntoTimbreThenStyle) {
    const RaruraVavVoicePack pack(countingStorage());
    // Rebuilds 128 expected values from the index rule of countingStorage(): for a count of 2, row
    // 1 gives a timbre half starting at 128.0 and a style half starting at 192.0.
    const auto row = [](std::size_t index, std::size_t from) {
        std::vector<float> values;
        for (std::size_t column = from; column < from + 128; ++column)
            values.push_back(static_cast<float>(index * 256 + column) * 0.5f);
        return values;
    };
    for (const auto& [count, expectedRow] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 0}, {2, 1}, {510, 509}, {5000, 509}}) {
        const auto slice = pack.slice(count);
        EXPECT_EQ(slice.styleTimbre, row(expectedRow, 0)) << count;
        EXPECT_EQ(slice.styleS, row(expectedRow, 128)) << count;
    }
}

} // namespace
} // namespace korvane
