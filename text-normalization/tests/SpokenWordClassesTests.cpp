/*
 * Checks three small classes of the spoken-to-written direction: fixed phrases, names of
 * punctuation marks, and spelled letters joined with numbers. Each test walks a table of
 * `ClassCase` entries, in which `std::nullopt` means that the class declines the text.
 */
#include "ClassCase.h"
#include "itn/en/Punctuation.h"
#include "itn/en/Whitelist.h"
#include "itn/en/Word.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en {
namespace {

using testing::ClassCase;

TEST(Whitelist, ReplacesPhrasesInTurn) {
    // Replacements build on one another within the same text: "for example doctor smith" gets both
    // "e.g." and "dr.". The result follows the case of the first letter, so "Doctor" gives "Dr."
    // and "doctor" gives "dr.".
    const std::vector<ClassCase> cases = {
        {"Doctor Smith", "Dr. Smith"},
        {"doctor smith", "dr. smith"},
        {"for example doctor smith", "e.g. dr. smith"},
        {"Seven Eleven store", "7-eleven store"},
        {"the l g a eleven fifty socket", "the LGA 1150 socket"},
        {"buy s and p five hundred", "buy S&P 500"},
        {"Mister and Misses Jones", "Mr. and Mrs. Jones"},
        {"r t x", "RTX"},
        {" R T X ", "RTX"},
        {"c u d n n", "cuDNN"},
        {"p c i e x eight", "PCIe x8"},
        {"cat five e", "CAT5e"},
        // Whole-text phrases apply to the whole text only.
        {"an r t x card", std::nullopt},
        // Only the first occurrence of each phrase is replaced.
        {"doctor doctor", "dr. doctor"},
        {"nothing to see", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(whitelist::parse(text), expected) << text;
    }
}

TEST(Whitelist, PhrasesMatchOnlyAsWholeWords) {
    // A phrase inside a longer word is no title; the unchanged text is left
    // to the number classes.
    const std::vector<ClassCase> cases = {
        {"doctorate", std::nullopt},       {"dismisses", std::nullopt},
        {"saintly", std::nullopt},         {"doctor2", std::nullopt},
        {"caf\u00E9doctor", std::nullopt}, {"the doctorate of doctor who", "the doctorate of dr. who"},
        {"(doctor) smith", "(dr.) smith"}, {"saint-tropez", "st.-tropez"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(whitelist::parse(text), expected) << text;
    }
}

TEST(Punctuation, NamesBecomeMarks) {
    // The name must be the whole text apart from outer spaces and letter case, so the plural
    // "question marks" is refused.
    const std::vector<ClassCase> cases = {
        {"Period", "."},
        {"question mark", "?"},
        {" Question Mark ", "?"},
        {"double quote", "\""},
        {"back slash", "\\"},
        {"at sign", "@"},
        {"pipe", "|"},
        {"ellipsis", "..."},
        {"question marks", std::nullopt},
        {"full stop", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(punctuation::parse(text), expected) << text;
    }
}

TEST(Word, JoinsSpelledLettersAndNumbers) {
    const std::vector<ClassCase> cases = {
        {"b two", "b2"},
        {"X five", "X5"},
        {"a b c seven", "abc7"},
        {"b twenty", "b20"},
        {"bb two", std::nullopt},
        {"\u00E9 two", std::nullopt},
        {"twenty one", std::nullopt},
        {"twenty one?", "21 ?"},
        {"minus five!", "-5 !"},
        {"?", std::nullopt},
        {"five blue.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(word::parse(text), expected) << text;
    }
}

} // namespace
} // namespace textnorm::itn::en
