/*
 * Checks the Hunspell-backed spell checker against small dictionaries written into temporary
 * folders, and then the shared checker against the dictionaries installed on the machine. The
 * temporary ones cover which files count as a language, which folder wins and how text is
 * converted to a dictionary's encoding. The last test depends on its environment and fails where
 * one of the languages it names is not installed.
 */
#include "platform/text/HunspellSpellChecker.h"

#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace platform::text {
namespace {

void write(const std::filesystem::path& path, std::string_view content) {
    // Binary mode keeps the bytes as given, which the Latin-1 word list needs. The folder must
    // already exist, since opening a file does not create it.
    std::ofstream file(path, std::ios::binary);
    file << content;
}

// A dictionary of a few words, in UTF-8 unless the affix file names another
// encoding.
void writeDictionary(const std::filesystem::path& folder, const std::string& name, std::string_view affix,
                     std::string_view words) {
    // Succeeds when the folder is already there, so several dictionaries can go into one folder.
    std::filesystem::create_directories(folder);
    write(folder / (name + ".aff"), affix);
    // A Hunspell word list starts with its number of words, hence the leading "1" or "2" in the
    // contents passed here.
    write(folder / (name + ".dic"), words);
}

TEST(HunspellSpellChecker, ListsLanguagesOfCompleteDictionariesFirstFolderFirst) {
    testing::TemporaryDirectory directory;
    writeDictionary(directory / "user", "xx_YY", "SET UTF-8\n", "1\nalpha\n");
    writeDictionary(directory / "system", "xx_YY", "SET UTF-8\n", "1\nbeta\n");
    writeDictionary(directory / "system", "xx", "SET UTF-8\n", "1\ngamma\n");
    writeDictionary(directory / "system", "hyph_xx", "SET UTF-8\n", "1\ndelta\n");
    write(directory / "system" / "zz.dic", "1\nlonely\n"); // no affix file
    std::filesystem::create_directories(directory / "system" / "ww.dic");
    write(directory / "system" / "ww.aff", "SET UTF-8\n"); // a folder is no word list

    // The order of the folders is their precedence, and one that does not exist is passed over.
    HunspellSpellChecker checker({directory / "user", directory / "system", directory / "missing"});
    // "xx_YY" appears once although two folders hold it, and "hyph_xx" is left out although both
    // of its files exist.
    EXPECT_EQ(checker.availableLanguages(), (std::vector<std::string>{"xx", "xx_YY"}));
    EXPECT_FALSE(checker.containsMisspelling("alpha", "xx_YY"));
    // "beta" is only in the system folder's "xx_YY", so the user's dictionary replaces that one
    // and is not merged with it.
    EXPECT_TRUE(checker.containsMisspelling("beta", "xx_YY"));
    EXPECT_FALSE(checker.containsMisspelling("gamma", "xx"));
    EXPECT_TRUE(checker.containsMisspelling("alpha", "zz"));
    // Seen from the system folder this path leads to the user's "xx_YY", which lists "alpha"; the
    // word is still refused because the name is not among the available languages.
    EXPECT_TRUE(checker.containsMisspelling("alpha", "../user/xx_YY"));
}

TEST(HunspellSpellChecker, ChecksEveryWordInTheDictionarysEncoding) {
    testing::TemporaryDirectory directory;
    // "café" and "Zürich" in Latin-1.
    writeDictionary(directory.path(), "la_XX", "SET ISO8859-1\n", "2\ncaf\xE9\nZ\xFCrich\n");
    HunspellSpellChecker checker({directory.path()});
    // The two UTF-8 bytes of "é" must become the single byte E9 to match the list.
    EXPECT_FALSE(checker.containsMisspelling("caf\u00E9", "la_XX"));
    EXPECT_FALSE(checker.containsMisspelling("caf\u00E9 Z\u00FCrich", "la_XX"));
    // The first word is right, so the answer depends on the check going on to the second.
    EXPECT_TRUE(checker.containsMisspelling("caf\u00E9 Zurich", "la_XX"));
    EXPECT_TRUE(checker.containsMisspelling("\u03B1\u03B2", "la_XX")); // no Latin-1 spelling
}

TEST(HunspellSpellChecker, SystemDictionaries) {
    SpellChecker& checker = sharedSpellChecker();
    const std::vector<std::string> languages = checker.availableLanguages();
    for (std::string language : {"en_US", "de_DE", "de_AT", "de_CH"}) {
        EXPECT_NE(std::find(languages.begin(), languages.end(), language), languages.end()) << language;
    }
    EXPECT_FALSE(checker.containsMisspelling("house", "en_US"));
    EXPECT_TRUE(checker.containsMisspelling("hoose", "en_US"));
    EXPECT_FALSE(checker.containsMisspelling("Stra\u00DFe", "de_DE"));
    // Swiss spelling writes "ss" where the German dictionary's "Straße" has "ß", so this also
    // shows that the language asked for is the one used.
    EXPECT_FALSE(checker.containsMisspelling("Strasse", "de_CH"));
}

} // namespace
} // namespace platform::text
