/*
 * Checks the HMM word cutter and the binary tables that drive it. Tables are built in memory or
 * from bytes, encoded, parsed again and loaded from a folder, with the first malformed table
 * reported. The cutter is then run with a three-character table, with unusable scores, and with
 * jieba's full tables against recorded cuts.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinJiebaHmm.h"
#include "Korvane/TTS/tests/MandarinJiebaTables.h"
#include "platform/foundation/MappedData.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Scores = MandarinJiebaHmmTables::Scores;

using testing::jiebaTables;

std::vector<std::byte> zeros(std::size_t count) {
    return std::vector<std::byte>(count);
}

// A record is 20 bytes: the code point, lowest byte first, then four single-precision scores, left
// at zero here. 中 (U+4E2D) starts with 2D 4E 00 00.
std::vector<std::byte> emitRecord(std::uint32_t codePoint) {
    std::vector<std::byte> record = zeros(20);
    for (int index = 0; index < 4; ++index) record[index] = static_cast<std::byte>(codePoint >> (8 * index) & 0xFF);
    return record;
}

// Takes the raw bytes of the three tables, so sizes and contents can be broken independently.
std::string loadError(const std::vector<std::byte>& start, const std::vector<std::byte>& trans,
                      const std::vector<std::byte>& emit) {
    try {
        MandarinJiebaHmmTables tables(start, trans, emit);
    } catch (const MandarinJiebaHmmTables::LoadError& error) {
        return error.localizedDescription();
    }
    return "no error";
}

// The states follow jieba's model in the order begin, middle, end, single. The huge negative value
// marks what can't happen: a word can't start in its middle or end, and begin leads to middle or
// end alone.
MandarinJiebaHmmTables smallTables() {
    return MandarinJiebaHmmTables(
        {-0.26, -3.14e100, -3.14e100, -1.47},
        {{{-3.14e100, -0.92, -0.51, -3.14e100},
          {-3.14e100, -1.26, -0.33, -3.14e100},
          {-0.59, -3.14e100, -3.14e100, -0.81},
          {-0.72, -3.14e100, -3.14e100, -0.67}}},
        {{"中", {-5.1, -9.2, -8.3, -6.4}}, {"一", {-4.25, -7.5, -8.0, -3.9}}, {"𠀀", {-12.5, -13.0, -14.0, -11.0}}});
}

TEST(MandarinJiebaHmmTablesTest, ParsingReportsTheFirstBadTable) {
    const auto emit = emitRecord(U'中');
    struct Case {
        std::vector<std::byte> start, trans, emit;
        std::string description;
    };
    std::vector<std::byte> surrogate = emitRecord(0xD800), tooLarge = emitRecord(0x110000);
    // Four start scores make 16 bytes, and the 4 by 4 transitions make 64. The first row breaks
    // all three tables and the second breaks two, which fixes the reporting order: start, trans,
    // emit. Surrogates and values above U+10FFFF are no characters, while an empty emission table
    // is accepted.
    const std::vector<Case> cases = {
        {zeros(12), zeros(63), zeros(30), "Jieba HMM table start has size 12 bytes, expected 16"},
        {zeros(16), zeros(65), zeros(30), "Jieba HMM table trans has size 65 bytes, expected 64"},
        {zeros(16), zeros(64), zeros(30), "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {zeros(16), zeros(64), surrogate, "Jieba HMM table emit codepoint U+d800 is truncated"},
        {zeros(16), zeros(64), tooLarge, "Jieba HMM table emit codepoint U+110000 is truncated"},
        {zeros(16), zeros(64), zeros(0), "no error"},
        {zeros(16), zeros(64), emit, "no error"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(loadError(cases[index].start, cases[index].trans, cases[index].emit), cases[index].description)
            << index;
}

TEST(MandarinJiebaHmmTablesTest, EncodedTablesParseBackInSinglePrecisionAndCodePointOrder) {
    auto tables = smallTables();
    auto encoded = tables.encoded();
    // Three records of 20 bytes, sorted by code point although 中 comes first in the source. They
    // start at 0, 20 and 40, so byte 42 is the third byte of U+20000.
    ASSERT_EQ(encoded.emit.size(), 60u);
    // 一 U+4E00, 中 U+4E2D, 𠀀 U+20000.
    EXPECT_EQ(encoded.emit[0], std::byte{0x00});
    EXPECT_EQ(encoded.emit[1], std::byte{0x4E});
    EXPECT_EQ(encoded.emit[20], std::byte{0x2D});
    EXPECT_EQ(encoded.emit[42], std::byte{0x02});

    MandarinJiebaHmmTables parsed(encoded.start, encoded.trans, encoded.emit);
    // The files store floats, so a score comes back as the nearest float and not as the original
    // double.
    auto rounded = [](double value) { return static_cast<double>(static_cast<float>(value)); };
    EXPECT_EQ(parsed.start[0], rounded(-0.26));
    // A float ends near 3.4e38, so -3.14e100 turns into minus infinity, which still ranks below
    // any finite score.
    EXPECT_EQ(parsed.start[1], -std::numeric_limits<double>::infinity()) << "beyond the float range";
    EXPECT_EQ(parsed.trans[2][0], rounded(-0.59));
    ASSERT_EQ(parsed.emit.size(), 3u);
    for (const auto& [character, scores] : tables.emit)
        for (int state = 0; state < 4; ++state)
            EXPECT_EQ(parsed.emit.at(character)[state], rounded(scores[state])) << character << state;
}

TEST(MandarinJiebaHmmTablesTest, LoadReadsTheThreeFilesOfAFolder) {
    platform::testing::TemporaryDirectory folder;
    auto encoded = smallTables().encoded();
    auto write = [&](const char* name, const std::vector<std::byte>& bytes) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("jieba_hmm_start.bin", encoded.start);
    write("jieba_hmm_trans.bin", encoded.trans);
    // The emission file is left out on purpose until after this check, so the order of the writes
    // matters.
    EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), platform::foundation::PosixError);
    write("jieba_hmm_emit.bin", encoded.emit);
    EXPECT_EQ(MandarinJiebaHmmTables::load(folder.path()).emit.size(), 3u);
}

TEST(MandarinJiebaHmmTest, RunsOfUnknownCharactersFollowTheTieRules) {
    MandarinJiebaHmm hmm(smallTables());
    // None of these characters is in the small emission table, so their own scores can't tell the
    // states apart. The expected cuts fix how ties fall: two characters form one word, three split
    // after the first.
    EXPECT_EQ(hmm.segment("甲乙"), (std::vector<std::string>{"甲乙"}));
    EXPECT_EQ(hmm.segment("甲乙丙"), (std::vector<std::string>{"甲", "乙丙"}));
    EXPECT_TRUE(hmm.segment("").empty());
}

TEST(MandarinJiebaHmmTest, OneCharacterIsReturnedWithoutConsultingTheTables) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Scoring with these tables would give NaN, so a correct answer shows that the short cut was
    // taken. The input is two code points but one character, which must not be cut.
    MandarinJiebaHmm broken(MandarinJiebaHmmTables({nan, nan, nan, nan}, {}, {}));
    EXPECT_EQ(broken.segment("e\u0301"), std::vector<std::string>{"e\u0301"});
}

TEST(MandarinJiebaHmmTest, JiebasOwnTablesCutSentencesAsJiebaDoes) {
    MandarinJiebaHmm hmm(MandarinJiebaHmmTables::load(jiebaTables));
    // Guards against a truncated table, with which the comparisons below would mean little.
    EXPECT_GT(hmm.tables.emit.size(), 5000u);
    std::ifstream cuts(jiebaTables / "jieba_finalseg_cuts.txt");
    std::string line;
    int sentences = 0;
    // A line holds the sentence, a tab, and the expected words separated by spaces.
    while (std::getline(cuts, line)) {
        auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::vector<std::string> expected;
        std::istringstream words(line.substr(tab + 1));
        for (std::string word; words >> word;) expected.push_back(word);
        EXPECT_EQ(hmm.segment(line.substr(0, tab)), expected) << line;
        ++sentences;
    }
    // If the file were missing or empty, the loop would not run and the test would pass without
    // comparing anything.
    EXPECT_GT(sentences, 0);
}

} // namespace
} // namespace korvane
