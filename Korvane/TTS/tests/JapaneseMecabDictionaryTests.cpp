/*
 * Checks how MeCab dictionary files are validated, loaded and searched. Most inputs are built with
 * JapaneseDictionaryWriter, valid at first and then wrong in one chosen place, so each expected
 * message belongs to a single check. The tiny dictionary and ipadic stand for complete ones.
 * Validation errors come back as strings through failure(), while a missing file raises
 * PosixError, which passes through it.
 */
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseMecabDictionary.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/tests/JapaneseDictionaryWriter.h"
#include "Korvane/TTS/tests/JapaneseTestDictionaries.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvane {
namespace {

using testing::JapaneseDictionaryWriter;
using Writer = JapaneseDictionaryWriter;

using testing::ipadic;
using testing::tinyDictionary;

// Returns the message of a validation error, or "passed" if the action does not throw. Other
// exceptions are not caught, so the missing-file checks use EXPECT_THROW instead.
std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const RaruraVavError& error) {
        EXPECT_EQ(error.kind(), RaruraVavError::Kind::modelNotLoaded);
        return std::get<RaruraVavError::ModelNotLoaded>(error.errorCase()).name;
    }
    return "passed";
}

// A view, not a copy: the text has to outlive the span.
std::span<const std::uint8_t> utf8(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A small lexicon that passes: the key "a", one token and one feature string. The trie value 1
// means one token starting at index 0. The file has 72 + 8 * 101 + 16 + 5 = 901 bytes, and a test
// overrides only the header field it is about.
Writer::Bytes validLexicon(Writer::Header header = {}) {
    return Writer::lexicon(header, Writer::chainTrie("a", {{1, 0x001}}), {{}}, "h,p,k");
}

TEST(JapaneseMecabDictionaryTest, LexiconSizesAreCheckedAgainstTheHeader) {
    const auto lexicon = [](Writer::Bytes bytes) {
        return failure([&] { JapaneseMecabDictionary::validateLexicon(bytes, "sys.dic"); });
    };
    auto valid = validLexicon();
    EXPECT_EQ(lexicon(valid), "passed");
    // One byte less than the fixed header.
    EXPECT_EQ(lexicon(Writer::Bytes(valid.begin(), valid.begin() + 71)), "MeCab dictionary sys.dic is truncated");
    EXPECT_EQ(lexicon(validLexicon({.version = 101})), "MeCab dictionary sys.dic has version 101, expected 102");
    EXPECT_EQ(lexicon(validLexicon({.right = 0})), "MeCab dictionary sys.dic has an empty section");
    auto oddTokens = valid;
    // Byte 28 is the low byte of the token section's size. Changing 16 to 24 makes it no multiple
    // of 16. The total length no longer fits either, so the message also shows that the sections
    // are checked before the length.
    oddTokens[28] = std::byte{24};
    EXPECT_EQ(lexicon(oddTokens), "MeCab dictionary sys.dic has an empty section");
    auto longer = valid;
    longer.push_back(std::byte{0});
    EXPECT_EQ(lexicon(longer), "MeCab dictionary sys.dic is " + std::to_string(longer.size()) +
                                   " bytes, header implies " + std::to_string(valid.size()));
}

TEST(JapaneseMecabDictionaryTest, CharCategoriesAndMatrixSizesAreChecked) {
    const auto chars = [](const Writer::Bytes& bytes) {
        return failure([&] { JapaneseMecabDictionary::validateCharCategories(bytes); });
    };
    const auto matrix = [](const Writer::Bytes& bytes) {
        return failure([&] { JapaneseMecabDictionary::validateConnectionMatrix(bytes); });
    };
    auto two = Writer::charCategories(2);
    ASSERT_EQ(two.size(), 262208u);
    EXPECT_EQ(chars(two), "passed");
    two.push_back(std::byte{0});
    EXPECT_EQ(chars(two), "MeCab char.bin is 262209 bytes with 2 categories");
    // With no categories, 4 + 4 * 65535 = 262144 bytes is exactly the length the count implies.
    // The file is therefore refused for the zero itself and not for its size.
    auto none = Writer::charCategories(0);
    none.resize(262144);
    EXPECT_EQ(chars(none), "MeCab char.bin is 262144 bytes with 0 categories");
    EXPECT_EQ(chars(Writer::Bytes(3)), "MeCab char.bin is truncated");

    auto threeByTwo = Writer::matrix(3, 2);
    EXPECT_EQ(matrix(threeByTwo), "passed");
    threeByTwo.push_back(std::byte{0});
    EXPECT_EQ(matrix(threeByTwo), "MeCab matrix.bin is 17 bytes for 3×2 contexts");
    // Here too the length fits, as a 0×2 matrix is just its 4-byte header, and only the zero
    // context count is wrong.
    EXPECT_EQ(matrix(Writer::matrix(0, 2)), "MeCab matrix.bin is 4 bytes for 0×2 contexts");
    EXPECT_EQ(matrix(Writer::Bytes(2)), "MeCab matrix.bin is truncated");
}

TEST(JapaneseMecabDictionaryTest, ContextCountsMustMatchTheMatrixSystemDictionaryFirst) {
    platform::testing::TemporaryDirectory folder;
    // Both dictionaries disagree with the matrix at first, and sys.dic has to be the one reported.
    // Each later step repairs one file so that the next mismatch comes to light.
    Writer::write(folder / "sys.dic", validLexicon({.left = 3, .right = 3}));
    Writer::write(folder / "unk.dic", validLexicon({.left = 4, .right = 4}));
    Writer::write(folder / "char.bin", Writer::charCategories(1));
    Writer::write(folder / "matrix.bin", Writer::matrix(3, 2));
    EXPECT_EQ(failure([&] { JapaneseMecabDictionary dictionary(folder.path()); }),
              "MeCab dictionary contexts 3×3 do not match matrix.bin 3×2");

    Writer::write(folder / "sys.dic", validLexicon({.left = 3, .right = 2}));
    EXPECT_EQ(failure([&] { JapaneseMecabDictionary dictionary(folder.path()); }),
              "MeCab dictionary contexts 4×4 do not match matrix.bin 3×2");

    // 0x80000002 is 2147483650. Cut to 16 bits it would be 2 and match the matrix, and read as
    // signed it would be negative, so the full unsigned value has to be compared and printed.
    Writer::write(folder / "unk.dic", validLexicon({.left = 3, .right = 0x80000002u}));
    EXPECT_EQ(failure([&] { JapaneseMecabDictionary dictionary(folder.path()); }),
              "MeCab dictionary contexts 3×2147483650 do not match matrix.bin 3×2");

    Writer::write(folder / "unk.dic", validLexicon({.left = 3, .right = 2}));
    EXPECT_EQ(failure([&] { JapaneseMecabDictionary dictionary(folder.path()); }), "passed");
    std::filesystem::remove(folder / "matrix.bin");
    EXPECT_THROW(JapaneseMecabDictionary dictionary(folder.path()), platform::foundation::PosixError);
}

TEST(JapaneseMecabDictionaryTest, AssetsAreValidatedByName) {
    platform::testing::TemporaryDirectory folder;
    // Stores the bytes under the asset's real name, since the name decides which check is applied.
    const auto asset = [&](const std::string& name, const Writer::Bytes& bytes) {
        Writer::write(folder / name, bytes);
        return failure([&] { JapaneseMecabDictionary::validateAsset(name, folder / name); });
    };
    EXPECT_EQ(asset("ja_words.txt", {}), "Japanese G2P asset ja_words.txt is empty");
    // A single byte is enough for the word list to pass.
    EXPECT_EQ(asset("ja_words.txt", {std::byte{'x'}}), "passed");
    EXPECT_EQ(asset("unk.dic", Writer::Bytes(71)), "MeCab dictionary unk.dic is truncated");
    EXPECT_EQ(asset("char.bin", Writer::charCategories(1)), "passed");
    // Five zero bytes declare a 0×0 matrix, which would take only 4.
    EXPECT_EQ(asset("matrix.bin", Writer::Bytes(5)), "MeCab matrix.bin is 5 bytes for 0×0 contexts");
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
        EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateAsset(name, ipadic / name); }), "passed") << name;
    EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", folder / "missing"),
                 platform::foundation::PosixError);
}

TEST(JapaneseMecabDictionaryTest, CharacterWordsPastTheTableShareCodePointZero) {
    const JapaneseMecabDictionary dictionary(ipadic);
    const auto zero = dictionary.charInfo(0);
    // The table's last word is for 0xFFFE, so 0xFFFF is the first code point without one; the
    // other two lie far beyond it. All of them must get the entry of code point 0 rather than read
    // past the table.
    for (char32_t scalar : {char32_t{0xFFFF}, char32_t{0x1F600}, char32_t{0x20000}}) {
        const auto info = dictionary.charInfo(scalar);
        EXPECT_EQ(info.categories, zero.categories);
        EXPECT_EQ(info.defaultCategory, zero.defaultCategory);
        EXPECT_EQ(info.group, zero.group);
    }
    const auto& names = dictionary.categoryNames();
    ASSERT_GT(names.size(), 7u);
    EXPECT_EQ(names[static_cast<std::size_t>(dictionary.charInfo(U'あ').defaultCategory)], "HIRAGANA");
    EXPECT_EQ(names[static_cast<std::size_t>(dictionary.charInfo(U'カ').defaultCategory)], "KATAKANA");
    const auto katakana = dictionary.charInfo(U'カ');
    EXPECT_TRUE(katakana.invoke);
    EXPECT_TRUE(katakana.group);
    EXPECT_EQ(katakana.length, 2);
}

TEST(JapaneseMecabDictionaryTest, FeaturesGivePronunciationAndKana) {
    const JapaneseMecabDictionary dictionary(tinyDictionary);
    const auto& lexicon = dictionary.system();
    const auto featureOf = [&](std::string_view word) {
        const auto entries = lexicon.entries(word);
        EXPECT_EQ(entries.size(), 1u) << word;
        // EXPECT_EQ does not stop the test, so an empty result must not be indexed here.
        return entries.empty() ? JapaneseMecabDictionary::Feature{} : lexicon.feature(entries[0].featureOffset);
    };
    // The second field is the pronunciation and the third the kana. 雨 has only the first of these
    // and 星 only the second; the missing one is an empty string.
    EXPECT_EQ(featureOf("東京"), (JapaneseMecabDictionary::Feature{"東京", "トウキョウ", "トーキョー"}));
    EXPECT_EQ(featureOf("雨"), (JapaneseMecabDictionary::Feature{"雨", "アメ", ""}));
    EXPECT_EQ(featureOf("星"), (JapaneseMecabDictionary::Feature{"星", "", "ホシ"}));
    // An offset at the very end of the features yields an empty feature, not a read beyond them.
    EXPECT_EQ(lexicon.feature(static_cast<std::int64_t>(lexicon.featuresLength())), JapaneseMecabDictionary::Feature{});

    // A single field, and a last string without its NUL.
    const auto bytes = Writer::lexicon({}, Writer::chainTrie("a", {{1, 0x001}}), {{}}, std::string("h\0x,y", 5));
    platform::testing::TemporaryDirectory folder;
    Writer::write(folder / "sys.dic", bytes);
    const JapaneseMecabDictionary::Lexicon raw(folder / "sys.dic");
    EXPECT_EQ(raw.feature(0), (JapaneseMecabDictionary::Feature{"h", "", ""}));
    EXPECT_EQ(raw.feature(2), (JapaneseMecabDictionary::Feature{"x", "y", ""}));
}

TEST(JapaneseMecabDictionaryTest, TrieValuesNameRunsOfTokens) {
    platform::testing::TemporaryDirectory folder;
    std::vector<Writer::Token> tokens;
    // Token i has left i, right 10 + i, cost -i and feature offset i, so an entry shows which
    // token it came from.
    for (int i = 0; i < 8; ++i)
        tokens.push_back({static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(10 + i),
                          static_cast<std::int16_t>(-i), static_cast<std::uint32_t>(i)});
    // The low byte of a value is the number of tokens and the rest is the index of the first. "AB"
    // names tokens 5, 6 and 7, and "ABC" names token 1 alone.
    const auto trie = Writer::chainTrie("ABC", {{2, (5u << 8) | 3}, {3, (1u << 8) | 1}});
    Writer::write(folder / "eight.dic", Writer::lexicon({}, trie, tokens, "f"));
    // The parentheses matter: with braces this would be a vector of two iterators instead of six
    // tokens.
    Writer::write(folder / "six.dic", Writer::lexicon({}, trie, std::vector(tokens.begin(), tokens.begin() + 6), "f"));

    const JapaneseMecabDictionary::Lexicon eight(folder / "eight.dic");
    using Entry = JapaneseMecabDictionary::Entry;
    // The search starts at offset 1, past the "x", and lists the shorter key first. Each entry
    // begins with the length of its key in bytes.
    EXPECT_EQ(eight.entries(utf8("xABCD"), 1),
              (std::vector<Entry>{{2, 5, 15, -5, 5}, {2, 6, 16, -6, 6}, {2, 7, 17, -7, 7}, {3, 1, 11, -1, 1}}));
    EXPECT_EQ(eight.entries("AB").size(), 3u);
    EXPECT_EQ(eight.entries("ABC"), (std::vector<Entry>{{3, 1, 11, -1, 1}}));
    EXPECT_TRUE(eight.entries("A").empty()) << "only a prefix of stored keys";
    EXPECT_TRUE(eight.entries("ABCD").empty()) << "stored keys are only its prefixes";

    const JapaneseMecabDictionary::Lexicon six(folder / "six.dic");
    // The run 5 to 7 extends past a table of six tokens, so only token 5 is left of it.
    EXPECT_EQ(six.entries("AB"), (std::vector<Entry>{{2, 5, 15, -5, 5}}));
}

TEST(JapaneseMecabDictionaryTest, DamagedTriesEndTheSearchInsideTheUnits) {
    platform::testing::TemporaryDirectory folder;
    const std::vector<Writer::Token> tokens(2);
    // Writes the trie, loads it and returns the lengths of the keys found at the start of "ABC".
    // The file is overwritten on each call, which works because the lexicon lives only inside the
    // call.
    const auto searchOf = [&](std::vector<Writer::Unit> units) {
        Writer::write(folder / "sys.dic", Writer::lexicon({}, units, tokens, "f"));
        const JapaneseMecabDictionary::Lexicon lexicon(folder / "sys.dic");
        std::vector<int> lengths;
        for (const auto& hit : lexicon.commonPrefixSearch(utf8("ABC"), 0)) lengths.push_back(hit.length);
        return lengths;
    };
    // The intact trie comes first as a reference. The value 0 names a run of no tokens, but the
    // search reports keys, so "A" still counts as found.
    auto units = Writer::chainTrie("ABC", {{1, 0}, {3, 1}});
    EXPECT_EQ(searchOf(units), (std::vector<int>{1, 3}));

    // A negative root, and a root at the most negative base.
    for (std::int32_t base : {-5, -2147483647 - 1}) {
        auto broken = units;
        broken[0].base = base;
        EXPECT_TRUE(searchOf(broken).empty()) << base;
    }
    // After the first key: a transition to a negative base, one past the
    // array, and one at the largest base.
    const std::int32_t afterA = 1 + 'A' + 1;
    for (std::int32_t base : {-100, static_cast<std::int32_t>(units.size()), 2147483647}) {
        auto broken = units;
        broken[static_cast<std::size_t>(afterA)].base = base;
        EXPECT_EQ(searchOf(broken), (std::vector<int>{})) << base;
    }
    // A trie cut short after the first key: the key found so far is kept.
    auto pastEnd = Writer::chainTrie("ABC", {{1, 0}});
    // "A" keeps its value at index 68, and "B" would lead on to 68 + 66 + 1 = 135. The array is
    // cut to 135 units, so that index is the first one outside it.
    pastEnd.resize(static_cast<std::size_t>(1 + 'A' + 1 + 1 + 'B' + 1));
    EXPECT_EQ(searchOf(pastEnd), (std::vector<int>{1}));
}

} // namespace
} // namespace korvane
