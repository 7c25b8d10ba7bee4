/*
 * Checks how a list of characters becomes fixed-length BERT input and how a vocabulary file
 * becomes ids. Encoding is tried on a small vocabulary built in memory, and loading on files in a
 * temporary folder. The result of encoding holds four lists: the ids, a mask with 1 for used
 * places, a list of zeros, and the place in the ids that belongs to each input character.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBertTokenizer.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Encoded = MandarinBertTokenizer::Encoded;

// [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, a 4, b 5, c 6.
MandarinBertTokenizer tokenizer() {
    return MandarinBertTokenizer(
        {{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"a", 4}, {"b", 5}, {"c", 6}});
}

TEST(MandarinBertTokenizerTest, FramesPadsAndCutsAtTheLength) {
    struct Case {
        std::vector<std::string> chars;
        int maxLength;
        Encoded expected;
    };
    // The two frame tokens use up 2 of the 4 places, so "c" is cut and gets no entry in the last
    // list, which may thus be shorter than the input. Whitespace takes no place but is mapped to
    // the next free one: in the last case the space, the line feed and the unknown 好 all point to
    // 2, and "c" to 3.
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, 4, {{2, 4, 5, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2}}},
        {{"a", "b", " ", "c"}, 4, {{2, 4, 5, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2, 3}}},
        {{}, 4, {{2, 3, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {}}},
        {{"a", " ", "\n", "好", "c"},
         8,
         {{2, 4, 1, 6, 3, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 2, 2, 3}}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(tokenizer().encode(cases[index].chars, cases[index].maxLength), cases[index].expected) << index;
}

TEST(MandarinBertTokenizerTest, LoadNumbersLinesFromZero) {
    platform::testing::TemporaryDirectory folder;
    // Ids are line numbers, so the empty second line must still take id 1 or the later ids would
    // shift. A carriage return before the line feed is dropped; if it stayed, "[PAD]" would not be
    // found and loading would fail.
    std::ofstream(folder / "vocab.txt", std::ios::binary) << "[PAD]\r\n\r\n[UNK]\n[CLS]\n[SEP]\na \nb";
    auto loaded = MandarinBertTokenizer::load(folder / "vocab.txt");
    EXPECT_EQ(loaded.vocab.at(""), 1) << "an empty line is the empty token";
    EXPECT_EQ(loaded.unkId, 2);
    EXPECT_EQ(loaded.clsId, 3);
    EXPECT_EQ(loaded.sepId, 4);
    EXPECT_EQ(loaded.vocab.at("a "), 5) << "spaces belong to the token";
    EXPECT_EQ(loaded.vocab.at("b"), 6) << "the last line needs no line feed";
    EXPECT_EQ(loaded.vocab.size(), 7u);
}

TEST(MandarinBertTokenizerTest, MissingSpecialTokensAreReportedInOrder) {
    platform::testing::TemporaryDirectory folder;
    auto failure = [&](const std::string& contents) {
        std::ofstream(folder / "vocab.txt", std::ios::binary | std::ios::trunc) << contents;
        try {
            MandarinBertTokenizer::load(folder / "vocab.txt");
        } catch (const MandarinBertTokenizer::LoadError& error) {
            EXPECT_EQ(error.kind(), MandarinBertTokenizer::LoadError::Kind::missingSpecialToken);
            return error.localizedDescription();
        }
        // Spelled as a std::string because the returns of a lambda without a declared type must
        // all have the same type.
        return std::string("no error");
    };
    // An empty file lacks every special token and names [CLS], so that one is looked for first.
    EXPECT_EQ(failure(""), "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(failure("[SEP]\n[PAD]\n[UNK]\n"), "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(failure("[CLS]\n[SEP]\n[UNK]\n"), "BERT vocab is missing required special token '[PAD]'");

    // This file also lacks special tokens, yet the error is a PosixError: the invalid UTF-8 byte
    // is noticed before the tokens are looked up.
    std::ofstream(folder / "vocab.txt", std::ios::binary | std::ios::trunc) << "[CLS]\n\xFF\n";
    EXPECT_THROW(MandarinBertTokenizer::load(folder / "vocab.txt"), platform::foundation::PosixError);
    EXPECT_THROW(MandarinBertTokenizer::load(folder / "missing.txt"), platform::foundation::PosixError);
}

} // namespace
} // namespace korvane
