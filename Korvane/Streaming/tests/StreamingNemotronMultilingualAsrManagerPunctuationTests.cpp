/*
 * Table test of the static function that turns a finished transcript into a sentence; it needs no
 * manager object and no models.
 */
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using korvane::StreamingNemotronMultilingualAsrManager;

namespace {

TEST(TidyTerminalPunctuationTest, MakesASentenceOfTheFinalText) {
    struct Case {
        const char* text;
        std::optional<std::string_view> language;
        const char* tidied;
    };
    // The rows show outer whitespace trimmed, the first character upper-cased (which may lengthen
    // it, as "ß" becomes "SS") and a mark added unless the text already ends in one. The mark is
    // "。" for "zh", "zh-Hant" and "ja", and "." for the other codes here and for none. Empty or
    // all-whitespace text comes back untouched.
    for (const Case& c : std::vector<Case>{
             {"hello world", std::nullopt, "Hello world."},
             {"hello world", "en", "Hello world."},
             {"  hello\n", "en", "Hello."},
             {"\u00BFQu\u00E9 tal?", "es", "\u00BFQu\u00E9 tal?"},
             {"\u4F60\u597D", "zh", "\u4F60\u597D\u3002"},
             {"\u4F60\u597D", "zh-Hant", "\u4F60\u597D\u3002"},
             {"\u3053\u3093\u306B\u3061\u306F", "ja", "\u3053\u3093\u306B\u3061\u306F\u3002"},
             // The language code is compared as written.
             {"\u4F60\u597D", "ZH", "\u4F60\u597D."},
             {"\u00DFa", "de", "SSa."},
             {"wait\u2026", "en", "Wait\u2026"},
             {"\u4F60\u597D\uFF1F", "zh", "\u4F60\u597D\uFF1F"},
             {"ok!", std::nullopt, "Ok!"},
             // A decomposed first character is upper-cased whole.
             {"e\u0301t\u00E9", "fr", "E\u0301t\u00E9."},
             {"", "en", ""},
             {" \n\t", "en", " \n\t"},
         })
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(c.text, c.language), c.tidied)
            << c.text;
}

} // namespace
