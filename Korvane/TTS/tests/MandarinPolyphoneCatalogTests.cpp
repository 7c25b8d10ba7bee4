/*
 * Exercises a parser that turns lines of one character and one bopomofo reading into sorted lists
 * of characters and labels, with each character's candidates held as indexes into the labels. Text
 * is passed to the constructor directly or loaded from a file. Parse errors are compared by
 * message, read errors by exception type.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

std::string catalogLoadError(const std::string& text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError& error) {
        return error.localizedDescription();
    }
    return "no error";
}

TEST(MandarinPolyphoneCatalogTest, ListsAreInCodePointOrderAndCandidatesInFileOrder) {
    MandarinPolyphoneCatalog catalog("行 ㄒㄧㄥ2\n行 ㄏㄤ2\n了 ㄌㄜ5\n");
    EXPECT_EQ(catalog.chars, (std::vector<std::string>{"了", "行"}));
    // ㄌ U+310C, ㄏ U+310F, ㄒ U+3112.
    EXPECT_EQ(catalog.labels, (std::vector<std::string>{"ㄌㄜ5", "ㄏㄤ2", "ㄒㄧㄥ2"}));
    // ASSERT ends the test on a null result, which the next line would dereference.
    ASSERT_NE(catalog.candidates("行"), nullptr);
    // The order follows the file while the numbers follow the sorted labels: ㄒㄧㄥ2 comes first in
    // the text but third in the list, so it gives 2, and ㄏㄤ2 gives 1.
    EXPECT_EQ(*catalog.candidates("行"), (std::vector<int>{2, 1}));
    EXPECT_EQ(catalog.charIndex.at("行"), 1);
    EXPECT_EQ(catalog.candidates("好"), nullptr);
    EXPECT_EQ(catalog.bopomofo(1), "ㄏㄤ2");
    EXPECT_FALSE(catalog.bopomofo(3));
    EXPECT_FALSE(catalog.bopomofo(-1));
}

TEST(MandarinPolyphoneCatalogTest, SeparatorsLineEndsCommentsAndRepeatsParseAlike) {
    const std::string variants[] = {
        "行 ㄒㄧㄥ2\n行 ㄏㄤ2\n了 ㄌㄜ5",
        "行\t   ㄒㄧㄥ2\r\n行 ㄏㄤ2  \r了 ㄌㄜ5\r\n",
        "  # comment\n\n行 ㄒㄧㄥ2\r\r行 ㄏㄤ2\n行 ㄒㄧㄥ2\n了 ㄌㄜ5\n",
    };
    // The first variant is the plain form. Tabs, runs of blanks, lone carriage returns, comments
    // and a repeated pair must yield the same indexes, so a repeat may not add a second candidate.
    MandarinPolyphoneCatalog reference(variants[0]);
    for (const std::string& text : variants) {
        MandarinPolyphoneCatalog catalog(text);
        EXPECT_EQ(catalog.labels, reference.labels) << text;
        EXPECT_EQ(catalog.candidatesByChar, reference.candidatesByChar) << text;
        EXPECT_EQ(catalog.chars, reference.chars) << text;
    }
    EXPECT_TRUE(MandarinPolyphoneCatalog("# only a comment\n").labels.empty());
}

// One valid line before the bad one does not save the catalog: the constructor throws and nothing
// is built. The message quotes the offending text without its line end.
TEST(MandarinPolyphoneCatalogTest, ABadLineStopsTheParse) {
    EXPECT_EQ(catalogLoadError("了 ㄌㄜ5\n行\n"),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(catalogLoadError("行行 ㄒㄧㄥ2"),
              "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '行行'");
}

TEST(MandarinPolyphoneCatalogTest, LoadReadsTheFileAndThrowsItsReadError) {
    platform::testing::TemporaryDirectory folder;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // load opens the file.
    std::ofstream(folder / "POLYPHONIC_CHARS.txt", std::ios::binary) << "了 ㄌㄜ˙\n";
    auto catalog = MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt");
    EXPECT_EQ(catalog.bopomofoDigitForm(0), "ㄌㄜ5");
    EXPECT_FALSE(catalog.bopomofoDigitForm(1));
    EXPECT_THROW(MandarinPolyphoneCatalog::load(folder / "missing.txt"), std::system_error);
    // 0xE9 followed by a blank is not valid UTF-8, and load reports that with the same exception
    // type as a missing file.
    std::ofstream(folder / "latin1.txt", std::ios::binary) << "\xE9 x1\n";
    EXPECT_THROW(MandarinPolyphoneCatalog::load(folder / "latin1.txt"), std::system_error);
}

// A syllable without a mark gets 1, since bopomofo leaves the first tone unwritten. A syllable
// that already ends in a digit is unchanged, and empty text stays empty.
TEST(MandarinPolyphoneCatalogTest, ToneDigitFormWritesTheToneAsATrailingDigit) {
    const std::pair<std::string, std::string> cases[] = {
        {"ㄒㄧㄥˊ", "ㄒㄧㄥ2"}, {"ㄋㄧˇ", "ㄋㄧ3"}, {"ㄍㄨㄟˋ", "ㄍㄨㄟ4"}, {"ㄉㄜ˙", "ㄉㄜ5"}, {"ㄇㄚ", "ㄇㄚ1"},
        {"ㄇㄚ3", "ㄇㄚ3"},     {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(text), expected) << text;
}

} // namespace
} // namespace korvane
