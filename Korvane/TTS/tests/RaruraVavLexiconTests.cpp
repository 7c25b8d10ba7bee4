/*
 * Checks the lexicon that is read from a JSON cache file: how a word is looked up in its two
 * tables, which tables may be left out, and how unusable files are reported. Every test writes its
 * own small files to a temporary folder and builds a lexicon from them. Reading happens in the
 * constructor, so a bad file shows as an exception there and not at the first lookup.
 */
#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvane {
namespace {

using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

TEST(RaruraVavLexiconTest, LooksUpTheExactFormFirstThenTheLowerCasedWord) {
    TemporaryDirectory folder;
    // The number under "other" does no harm: keys that are not known are ignored, whatever their
    // type.
    const RaruraVavLexicon lexicon(
        writeFile(folder, "fr_lexicon_cache.json",
                  R"({"lower": {"paris": ["p", "a", "ʁ", "i"], "nice": ["n", "i", "s"], "Lyon": ["l"], "de": [],
                      "\u00e9t\u00e9": ["e", "t", "e"]},
            "caseSensitive": {"Nice": ["n", "a", "j", "s"]},
            "hAspire": ["haricot", "Héros"], "other": 3})"));
    // "Nice" is found in the case-sensitive table. "NICE" is not, so it is lower-cased and takes
    // the other pronunciation.
    EXPECT_EQ(lexicon.lookup("Nice"), "najs");
    EXPECT_EQ(lexicon.lookup("nice"), "nis");
    EXPECT_EQ(lexicon.lookup("NICE"), "nis");
    EXPECT_EQ(lexicon.lookup("PARIS"), "paʁi");
    // Keys of the lower-case table are never lower-cased themselves.
    EXPECT_EQ(lexicon.lookup("Lyon"), std::nullopt);
    EXPECT_EQ(lexicon.lookup("lyon"), std::nullopt);
    // An entry with an empty list is a hit with empty text, unlike a word that is not found.
    EXPECT_EQ(lexicon.lookup("de"), "");
    EXPECT_EQ(lexicon.lookup("marseille"), std::nullopt);
    // A decomposed spelling is the same word.
    EXPECT_EQ(lexicon.lookup("e\u0301te\u0301"), "ete");
    // Entries that no lookup reaches, such as "Lyon", still count: paris, nice, Lyon, de and été
    // make five.
    EXPECT_EQ(lexicon.lower().size(), 5u);
    EXPECT_EQ(lexicon.hAspireWords(), (std::set<std::string, std::less<>>{"haricot", "Héros"}));
}

TEST(RaruraVavLexiconTest, OptionalTablesMayBeAbsentOrNull) {
    TemporaryDirectory folder;
    // One file leaves the optional tables out and the other sets them to null; both must read as
    // empty.
    for (const char* text : {R"({"lower": {"a": ["x"]}})", R"({"lower": {"a": ["x"]}, "caseSensitive": null,
                                                             "hAspire": null})"}) {
        const RaruraVavLexicon lexicon(writeFile(folder, "es_lexicon_cache.json", text));
        EXPECT_EQ(lexicon.lookup("A"), "x");
        EXPECT_TRUE(lexicon.caseSensitive().empty());
        EXPECT_TRUE(lexicon.hAspireWords().empty());
    }
    EXPECT_EQ(RaruraVavLexicon::empty().lookup("a"), std::nullopt);
    EXPECT_TRUE(RaruraVavLexicon::empty().lower().empty());
}

TEST(RaruraVavLexiconTest, UnusableFilesFailAsOneInputProcessingError) {
    TemporaryDirectory folder;
    // In turn: no "lower" table, a value that is no list, a list with a number in it, two optional
    // tables of the wrong type, text that is not JSON, and JSON that is no object. A null table is
    // accepted, an empty list in its place is not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x.json", R"({"caseSensitive": {}})"},
        {"x.json", R"({"lower": {"a": 3}})"},
        {"x.json", R"({"lower": {"a": ["p", 1]}})"},
        {"x.json", R"({"lower": {}, "caseSensitive": []})"},
        {"x.json", R"({"lower": {}, "hAspire": "h"})"},
        {"x.json", "not json"},
        {"x.json", "[]"},
    };
    for (const auto& [name, text] : cases) {
        try {
            (void)RaruraVavLexicon(writeFile(folder, name, text));
            // Reached only if the constructor accepts the file, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << text;
        } catch (const RaruraVavError& error) {
            EXPECT_EQ(error.kind(), RaruraVavError::Kind::inputProcessingFailed);
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("RaruraVav input processing failed: Failed to load lexicon cache x.json: ", 0), 0u)
                << message;
            // The message must be longer than its fixed start, so some reason has to follow the
            // colon.
            EXPECT_GT(message.size(), std::string("RaruraVav input processing failed: Failed to load lexicon cache "
                                                  "x.json: ")
                                          .size());
        }
    }
    try {
        (void)RaruraVavLexicon(folder / "missing_cache.json");
        ADD_FAILURE();
    } catch (const RaruraVavError& error) {
        // A file that does not exist fails in the same form, and the message gives its bare name
        // and not the folder.
        EXPECT_NE(std::string(error.what()).find("Failed to load lexicon cache missing_cache.json: "),
                  std::string::npos);
    }
}

} // namespace
} // namespace korvane
