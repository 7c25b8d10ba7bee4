/*
 * Loads small JSON lexicon files from a temporary folder and checks what the cache keeps, when it
 * reads again and what a failure leaves behind. A load filters each word's phonemes by the allowed
 * tokens, then publishes a word table and a case-sensitive table together. Whether a later call
 * reads at all hangs on the case-sensitive table, so several tests choose that table's content to
 * force or prevent a second read.
 */
#include "Korvane/TTS/Shared/LexiconAssetCache.h"
#include "Korvane/TTS/Shared/TTSError.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvane {
namespace {

using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;
using Table = LexiconAssetCache::Table;
using Tokens = std::set<std::string, std::less<>>;

// Turns the outcome of a load into text: the error's message, or "(loaded)" when nothing was
// thrown, so a missing failure shows up as a plain mismatch. Other exception types pass through
// and fail the test.
std::string failure(LexiconAssetCache& cache, const std::filesystem::path& folder, const Tokens& tokens,
                    std::string_view name) {
    try {
        cache.ensureLoaded(folder, tokens, name);
    } catch (const TTSError& error) {
        EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
        return error.what();
    }
    return "(loaded)";
}

TEST(LexiconAssetCacheTest, FileNamesOfTheTwoAccents) {
    EXPECT_EQ(LexiconAssetCache::englishFileName(true), "gb_lexicon_cache.json");
    EXPECT_EQ(LexiconAssetCache::englishFileName(false), "us_lexicon_cache.json");
}

// Filtering may empty a word's phoneme list without removing the word: "zz" loses both tokens and
// stays with an empty list.
TEST(LexiconAssetCacheTest, DropsTokensOutsideTheAllowedSetButKeepsEveryKey) {
    TemporaryDirectory folder;
    writeFile(folder / "us_lexicon_cache.json",
              R"({"lower": {"cat": ["k", "æ", "t"], "zz": ["?", "!"]}, "caseSensitive": {"US": ["j", "u", "ɛ", "s"]},
                  "hAspire": ["ignored"]})");
    LexiconAssetCache cache;
    cache.ensureLoaded(folder.path(), {"k", "t", "j", "s"}, "us_lexicon_cache.json");
    EXPECT_TRUE(cache.isLoaded());
    const auto tables = cache.lexicons();
    EXPECT_EQ(tables.word, (Table{{"cat", {"k", "t"}}, {"zz", {}}}));
    EXPECT_EQ(tables.caseSensitive, (Table{{"US", {"j", "s"}}}));

    // Loaded with a non-empty case-sensitive table: another file is not read.
    writeFile(folder / "gb_lexicon_cache.json", R"({"lower": {"dog": ["d"]}, "caseSensitive": {"UK": ["d"]}})");
    cache.ensureLoaded(folder.path(), {"d"}, "gb_lexicon_cache.json");
    EXPECT_EQ(cache.lexicons().word, tables.word);
}

// The allowed "US" entry survives the filter, yet the load fails because "lower" is empty. That
// entry must not become visible afterwards.
TEST(LexiconAssetCacheTest, FailuresThatLeaveTheCacheAsItWas) {
    TemporaryDirectory folder;
    LexiconAssetCache cache;
    EXPECT_EQ(failure(cache, folder.path(), {"a"}, "gb_lexicon_cache.json"),
              "Processing failed: Missing lexicon cache (expected gb_lexicon_cache.json)");
    writeFile(folder / "us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {"US": ["a"]}})");
    EXPECT_EQ(failure(cache, folder.path(), {"a"}, "us_lexicon_cache.json"),
              "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
    EXPECT_FALSE(cache.isLoaded());
    EXPECT_TRUE(cache.lexicons().caseSensitive.empty());
}

// A filled word table is enough for isLoaded(), but not to stop the next read. That read replaces
// the tables instead of merging them, so "a" is gone.
TEST(LexiconAssetCacheTest, AnEmptyCaseSensitiveTableIsReadAgainOnTheNextCall) {
    TemporaryDirectory folder;
    const auto path = folder / "us_lexicon_cache.json";
    writeFile(path, R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    cache.ensureLoaded(folder.path(), {"x", "y"}, "us_lexicon_cache.json");
    EXPECT_TRUE(cache.isLoaded());
    writeFile(path, R"({"lower": {"b": ["y"]}, "caseSensitive": {"B": ["y"]}})");
    cache.ensureLoaded(folder.path(), {"x", "y"}, "us_lexicon_cache.json");
    EXPECT_EQ(cache.lexicons().word, (Table{{"b", {"y"}}}));
    EXPECT_EQ(cache.lexicons().caseSensitive, (Table{{"B", {"y"}}}));
}

TEST(LexiconAssetCacheTest, AFailedDecodeEmptiesALoadedCache) {
    TemporaryDirectory folder;
    const auto path = folder / "us_lexicon_cache.json";
    // The empty case-sensitive table matters: with entries in it, the calls below would return
    // without reading the broken files.
    writeFile(path, R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    cache.ensureLoaded(folder.path(), {"x"}, "us_lexicon_cache.json");
    ASSERT_TRUE(cache.isLoaded());
    // In turn: a missing table, a number where a phoneme string belongs, and truncated JSON. The
    // cache is loaded just before the first of them.
    for (const char* broken : {R"({"lower": {"a": ["x"]}})", R"({"lower": {"a": [1]}, "caseSensitive": {}})", "{"}) {
        writeFile(path, broken);
        const std::string message = failure(cache, folder.path(), {"x"}, "us_lexicon_cache.json");
        EXPECT_EQ(message.rfind("Processing failed: Failed to load lexicon cache: ", 0), 0u) << message;
        EXPECT_FALSE(cache.isLoaded());
        EXPECT_TRUE(cache.lexicons().word.empty());
    }
}

} // namespace
} // namespace korvane
