/*
 * Checks JapaneseG2P as its callers see it: text in, phonemes or an error out, along with the word
 * list parser and the order in which construction checks its files. The phoneme tests use the tiny
 * dictionary in place, while the construction test damages copies in temporary folders. Unusable
 * text and a bad dictionary raise RaruraVavError; a word list that is missing or not UTF-8 raises
 * PosixError.
 */
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseG2P.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/tests/JapaneseTestDictionaries.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace korvane {
namespace {

using testing::tinyDictionary;

// Leaves out ja_words.txt on purpose, so the word list is the only thing the copy lacks.
std::filesystem::path copyOfDictionary(const platform::testing::TemporaryDirectory& folder) {
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
        std::filesystem::copy_file(tinyDictionary / name, folder / name);
    return folder.path();
}

void writeText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the message, or "no error" if nothing was thrown, so a wrongly accepted text shows up in
// the caller's comparison.
std::string inputFailure(JapaneseG2P& g2p, std::string_view text) {
    try {
        g2p.phonemize(text);
    } catch (const RaruraVavError& error) {
        EXPECT_EQ(error.kind(), RaruraVavError::Kind::inputProcessingFailed);
        return error.localizedDescription();
    }
    return "no error";
}

TEST(JapaneseG2PTest, PhonemizesWithTheWordList) {
    JapaneseG2P g2p(tinyDictionary);
    EXPECT_EQ(g2p.phonemize(" 東京都\n"), "toɯkʲoɯto");
    EXPECT_EQ(g2p.phonemize("行った。"), "iʔta.");
}

TEST(JapaneseG2PTest, BlankTextAndTextWithoutPhonemesFail) {
    JapaneseG2P g2p(tinyDictionary);
    EXPECT_EQ(inputFailure(g2p, " \n\r\n\t"), "RaruraVav input processing failed: Japanese G2P received empty text.");
    // The message quotes the text as it was given, with the spaces still around it.
    EXPECT_EQ(inputFailure(g2p, " 森 "),
              "RaruraVav input processing failed: Japanese G2P produced no phonemes for ' 森 '.");
}

TEST(JapaneseG2PTest, WordListLinesEndAtAnyLineBreak) {
    EXPECT_EQ(JapaneseG2P::parseWordList("東京都\r\n\r\n  大阪 \r\nx\u2028y\u0085z\r"),
              (std::unordered_set<std::string>{"東京都", "大阪", "x", "y", "z"}));
    // A line of blanks is trimmed to "" and kept, whereas the empty line between the two breaks
    // above adds no entry.
    EXPECT_EQ(JapaneseG2P::parseWordList("a\n \t\nb"), (std::unordered_set<std::string>{"a", "", "b"}));
}

TEST(JapaneseG2PTest, ConstructionNeedsEveryFileDictionaryFirst) {
    platform::testing::TemporaryDirectory folder;
    const auto path = copyOfDictionary(folder);
    EXPECT_THROW(JapaneseG2P g2p(path), platform::foundation::PosixError) << "no word list";

    // The word list is still missing, so two errors are possible and the dictionary's must win.
    writeText(folder / "sys.dic", "too short");
    try {
        JapaneseG2P g2p(path);
        ADD_FAILURE() << "a corrupt sys.dic was accepted";
    } catch (const RaruraVavError& error) {
        EXPECT_EQ(error.kind(), RaruraVavError::Kind::modelNotLoaded) << "checked before the missing word list";
    }

    // A second copy, because sys.dic in the first one is now damaged.
    platform::testing::TemporaryDirectory other;
    copyOfDictionary(other);
    // Neither byte can occur in UTF-8.
    writeText(other / "ja_words.txt", "\xFF\xFE");
    try {
        JapaneseG2P g2p(other.path());
        ADD_FAILURE() << "a word list that is not UTF-8 was accepted";
    } catch (const platform::foundation::PosixError& error) {
        EXPECT_EQ(error.code(), EILSEQ);
    }
}

} // namespace
} // namespace korvane
