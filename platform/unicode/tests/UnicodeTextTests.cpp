#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

namespace platform::unicode {
namespace {

TEST(UnicodeText, ScalarsOfWellFormedTextOnly) {
    EXPECT_EQ(scalars("a\u00e4\u20ac\U0001F600"), std::u32string(U"a\u00e4\u20ac\U0001F600"));
    EXPECT_EQ(scalars(""), std::u32string());
    for (std::string_view broken :
         {std::string_view("\xC3"), std::string_view("\xC0\xAF"), std::string_view("\xED\xA0\x80"),
          std::string_view("\xF4\x90\x80\x80"), std::string_view("ok\xFF")}) {
        EXPECT_FALSE(scalars(broken)) << broken;
    }
}

TEST(UnicodeText, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\u00e4\u00f6\u00fc", 3},
        {"e\u0301", 1},                                  // letter and combining accent
        {"\U0001F469\u200D\U0001F4BB", 1},               // joined emoji sequence
        {"\U0001F1E9\U0001F1EA\U0001F1E8\U0001F1ED", 2}, // two flags
        {"\r\n", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
    EXPECT_FALSE(graphemeCount("\xC3"));
}

TEST(UnicodeText, ClassifiesSeparatorsControlsAndFormatCharacters) {
    for (char32_t scalar : {U' ', U'\u00A0', U'\u2003', U'\u2028', U'\u2029', U'\u3000'}) {
        EXPECT_TRUE(isSeparator(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'a', U'\t', U'\n', U'\u200D', U'_'}) {
        EXPECT_FALSE(isSeparator(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'\0', U'\t', U'\n', U'\u0085', U'\u007F', U'\u200B', U'\u200D', U'\uFEFF', U'\u00AD'}) {
        EXPECT_TRUE(isControlOrFormat(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'a', U' ', U'\u00E4', U'\u2028'}) {
        EXPECT_FALSE(isControlOrFormat(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U' ', U'\t', U'\n', U'\r', U'\u000B', U'\u0085', U'\u00A0', U'\u2028', U'\u3000'}) {
        EXPECT_TRUE(isWhiteSpace(scalar)) << static_cast<unsigned>(scalar);
    }
    // Zero-width characters separate nothing.
    for (char32_t scalar : {U'a', U'\u200B', U'\u200D', U'\uFEFF', U'_'}) {
        EXPECT_FALSE(isWhiteSpace(scalar)) << static_cast<unsigned>(scalar);
    }
}

TEST(UnicodeText, LowerCasesWithoutLocale) {
    EXPECT_EQ(lowercased("E3B0C442ABCdef"), "e3b0c442abcdef");
    EXPECT_EQ(lowercased("\u00C4RGER"), "\u00E4rger");
    EXPECT_EQ(lowercased("\u212A"), "k"); // Kelvin sign
    EXPECT_EQ(lowercased("I"), "i");      // no Turkish dotless i
    EXPECT_EQ(lowercased("A\xFF"), "A\xFF");
}

TEST(UnicodeText, ComparesIgnoringCase) {
    EXPECT_TRUE(caseInsensitiveEquals("velmora-auto", "VELMORA-AUTO"));
    EXPECT_TRUE(caseInsensitiveEquals("Velmora-Auto", "velmora-auto"));
    EXPECT_TRUE(caseInsensitiveEquals("STRASSE", "straße"));
    EXPECT_FALSE(caseInsensitiveEquals("velmora_auto", "velmora-auto"));
    EXPECT_FALSE(caseInsensitiveEquals("velmora-auto ", "velmora-auto"));
    EXPECT_TRUE(caseInsensitiveEquals("", ""));
}

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksOnly) {
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {" \n ", ""},
        {"\t\r\n\v\f", ""},
        {"\u00A0\u2003\u3000\u2028\u2029\u0085", ""}, // no-break, em and ideographic spaces, separators, NEL
        {" hi ", "hi"},
        {"\u00A0a b\u3000", "a b"},
        {"\u200B", "\u200B"}, // a zero-width space is a format character, not white space
        {"x", "x"},
        {"", ""},
        {" \xFF ", "\xFF"}, // ill-formed bytes are text, and nothing crashes
        {"\xC3", "\xC3"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmingWhitespacesAndNewlines(c.text), c.expected) << c.text;
}

TEST(UnicodeText, TrimsWhiteSpaceButKeepsLineBreaks) {
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {" \t hello world\t ", "hello world"},
        {"\u00A0\u3000a\u2003", "a"},       // space separators of every width
        {"\nline\n", "\nline\n"},           // line breaks stay
        {" \r\n", "\r\n"},                  // trimming stops at the first line break
        {"\u2028x\u0085", "\u2028x\u0085"}, // line separator and NEL are not spaces
        {"\u200B", "\u200B"},
        {" \t ", ""},
        {"", ""},
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmingWhitespaces(c.text), c.expected) << c.text;
}

TEST(UnicodeText, FirstAndLastCharactersAreWholeGraphemeClusters) {
    struct Case {
        std::string text, first, last;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"a", "a", "a"},
        {"\u2581the", "\u2581", "e"},
        {"\u2581\u0301x", "\u2581\u0301", "x"}, // a combining mark joins the mark before it
        {"Paris.", "P", "."},
        {"e\u0301", "e\u0301", "e\u0301"},
        {"ok\U0001F469\u200D\U0001F4BB", "o", "\U0001F469\u200D\U0001F4BB"},
        {"\r\nx\r\n", "\r\n", "\r\n"},
        {std::string("\xFF") + "a", "\xFF", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstGraphemeCluster(c.text), c.first) << c.text;
        EXPECT_EQ(lastGraphemeCluster(c.text), c.last) << c.text;
    }
}

// The walk hands out whole characters and stops where its visitor does.
TEST(UnicodeText, WalksCharactersUntilTheVisitorStops) {
    std::string marks = "a";
    for (int i = 0; i < 10'000; ++i) marks += "\u0301";
    struct Case {
        std::string text;
        std::size_t wanted;
        std::vector<std::string> visited;
    };
    const std::vector<Case> cases = {
        {"", 3, {}},
        {"abc", 2, {"a", "b"}},
        {"abc", 9, {"a", "b", "c"}},
        {"e\u0301\r\nx", 9, {"e\u0301", "\r\n", "x"}},
        {"\U0001F469\u200D\U0001F4BBok", 1, {"\U0001F469\u200D\U0001F4BB"}},
        {marks + "bc", 2, {marks, "b"}},
        {std::string("a\xFF") + "b", 9, {"a", "\xFF", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> visited;
        forEachGraphemeCluster(c.text, [&](std::string_view character) {
            visited.emplace_back(character);
            return visited.size() < c.wanted;
        });
        EXPECT_EQ(visited, c.visited) << c.text.substr(0, 20);
    }
}

TEST(UnicodeText, EncodesScalarsAsUtf8) {
    EXPECT_EQ(fromScalars(U"a\u00e4\u20ac\U0001F600"), "a\u00e4\u20ac\U0001F600");
    EXPECT_EQ(fromScalars(U""), "");
    const char32_t broken[] = {U'a', char32_t{0xD800}, char32_t{0x110000}};
    EXPECT_EQ(fromScalars(std::u32string_view(broken, 3)), "a\uFFFD\uFFFD");
}

TEST(UnicodeText, AlphabeticProperty) {
    for (char32_t scalar : {U'a', U'Z', U'\u00E9', U'\u0416', U'\u4E2D', U'\u2160', U'\u0345'}) {
        EXPECT_TRUE(isAlphabetic(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'5', U'.', U' ', U'\u2581', U'\u0301', U'_', char32_t{0x110000}}) {
        EXPECT_FALSE(isAlphabetic(scalar)) << static_cast<unsigned>(scalar);
    }
}

TEST(UnicodeText, UppercaseAndLowercaseProperties) {
    for (char32_t scalar : {U'A', U'\u00C9', U'\u0391', U'\u2160', U'\U0001D400'}) {
        EXPECT_TRUE(isUppercase(scalar)) << static_cast<unsigned>(scalar);
        EXPECT_FALSE(isLowercase(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'a', U'\u00E9', U'\u00DF', U'\u00AA', U'\u2170'}) {
        EXPECT_TRUE(isLowercase(scalar)) << static_cast<unsigned>(scalar);
        EXPECT_FALSE(isUppercase(scalar)) << static_cast<unsigned>(scalar);
    }
    // Title case, caseless letters, digits and marks are neither.
    for (char32_t scalar : {U'\u01C5', U'\u4E2D', U'1', U'-', U'\u0301', char32_t{0x110000}}) {
        EXPECT_FALSE(isUppercase(scalar)) << static_cast<unsigned>(scalar);
        EXPECT_FALSE(isLowercase(scalar)) << static_cast<unsigned>(scalar);
    }
}

TEST(UnicodeText, DiacriticProperty) {
    for (char32_t scalar : {U'\u0301', U'\u0308', U'\u0327', U'\u00B4', U'\u02C6', U'\u0303'}) {
        EXPECT_TRUE(isDiacritic(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'a', U'\u00E9', U'\u00DF', U'\u00F8', U'\'', char32_t{0x110000}}) {
        EXPECT_FALSE(isDiacritic(scalar)) << static_cast<unsigned>(scalar);
    }
}

TEST(UnicodeText, EmojiProperty) {
    for (char32_t scalar : {U'\U0001F600', U'\u2764', U'\U0001F44D', U'5', U'#'}) {
        EXPECT_TRUE(isEmoji(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'a', U'\u00E9', U'.', U'\uFE0F', char32_t{0x110000}}) {
        EXPECT_FALSE(isEmoji(scalar)) << static_cast<unsigned>(scalar);
    }
}

TEST(UnicodeText, FoldsCaseDiacriticsAndWidthAsAsked) {
    const FoldingOptions all{true, true, true};
    struct Case {
        std::string text;
        FoldingOptions options;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Caf\u00E9", all, "cafe"},
        {"Cafe\u0301", all, "cafe"},                       // decomposed input folds the same
        {"Caf\u00E9", {true, false, false}, "caf\u00E9"},  // case only
        {"Cafe\u0301", {true, false, false}, "caf\u00E9"}, // composed on the way out
        {"Caf\u00E9", {false, true, false}, "Cafe"},       // diacritics only
        {"\uFF21\uFF42\uFF43", all, "abc"},                // fullwidth Latin
        {"\uFF21\uFF42\uFF43", {true, true, false}, "\uFF41\uFF42\uFF43"},
        {"\uFF76", {false, false, true}, "\u30AB"}, // halfwidth katakana
        {"\uFB01", all, "fi"},                      // ligature only by case folding
        {"\uFB01", {false, true, true}, "\uFB01"},  // not a width form
        {"x\u00B2", all, "x\u00B2"},                // superscripts stay
        {"Stra\u00DFe", all, "strasse"},
        {"\u00C5ngstr\u00F6m", all, "angstrom"},
        {"\u00F8", all, "\u00F8"}, // no decomposition, no mark to drop
        {"a b", all, "a b"},
        {"", all, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(folded(c.text, c.options), c.expected) << c.text;
}

TEST(UnicodeText, CountsCharactersAndUtf16Units) {
    struct Case {
        std::string text;
        std::size_t characters;
        std::size_t utf16Units;
    };
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"e\u0301", 1, 2},              // e + combining acute is one character
        {"ab\U0001F600", 3, 4},         // the emoji needs a surrogate pair
        {"\r\n", 1, 2},                 // CR LF is one character
        {"\U0001F1E9\U0001F1EA", 1, 4}, // a flag of two regional indicators
        {"caf\u00E9 ok", 7, 7},
        {std::string("a\xFF"
                     "b"),
         3, 3}, // an ill-formed byte is one character, one unit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graphemeClusterCount(c.text), c.characters) << c.text;
        EXPECT_EQ(graphemeClusters(c.text).size(), c.characters) << c.text;
        EXPECT_EQ(utf16Length(c.text), c.utf16Units) << c.text;
    }
    EXPECT_EQ(graphemeClusters("ab\U0001F600"), (std::vector<std::string>{"a", "b", "\U0001F600"}));
    EXPECT_EQ(graphemeClusters("a\r\nb"), (std::vector<std::string>{"a", "\r\n", "b"}));
}

TEST(UnicodeText, FoldsCaseWithoutTouchingAccentsOrWidthUnlessAsked) {
    const FoldingOptions caseOnly{true, false, false};
    EXPECT_NE(folded("Caf\u00E9", caseOnly), folded("cafe", caseOnly));
    EXPECT_EQ(folded("CAF\u00C9", caseOnly), folded("caf\u00E9", caseOnly));
    EXPECT_EQ(folded("\uFF21", {true, false, true}), "a");
    EXPECT_NE(folded("\uFF21", caseOnly), "a");
}

TEST(UnicodeText, ClassifiesLettersMarksDigitsAndUpperCase) {
    for (char32_t scalar : {U'a', U'\u00DF', U'\u0301', U'\u0903', U'\u4E2D'}) {
        EXPECT_TRUE(isLetterOrMark(scalar)) << static_cast<unsigned>(scalar);
        EXPECT_TRUE(isAlphanumeric(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'1', U'-', U'\'', U' ', U'_', U'\u00B2', char32_t{0x110000}}) {
        EXPECT_FALSE(isLetterOrMark(scalar)) << static_cast<unsigned>(scalar);
    }
    EXPECT_TRUE(isMark(U'\u0301'));
    EXPECT_FALSE(isMark(U'e'));
    EXPECT_TRUE(isDecimalDigit(U'7'));
    EXPECT_TRUE(isDecimalDigit(U'\u0663')); // Arabic-Indic three
    EXPECT_FALSE(isDecimalDigit(U'\u00B2'));
    EXPECT_TRUE(isAlphanumeric(U'\u00B2')); // other numbers are alphanumeric
    EXPECT_FALSE(isAlphanumeric(U'&'));

    struct Case {
        std::string character;
        bool upper;
    };
    const std::vector<Case> cases = {
        {"A", true},      {"\u00C9", true},  {"E\u0301", true}, {"\u0391", true}, // Greek capital alpha
        {"a", false},     {"\u00E9", false}, {"1", false},      {"'", false},     {"\u01C5", false}, // title-case Dž
        {"\u2160", true}, // Roman numeral one
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUppercaseCharacter(c.character), c.upper) << c.character;
    struct LowerCase {
        std::string character;
        bool lower;
    };
    const std::vector<LowerCase> lowerCases = {
        {"a", true},  {"\u00E9", true},  {"e\u0301", true}, {"\u00DF", true}, // sharp s has no one-letter capital
        {"A", false}, {"\u00C9", false}, {"1", false},      {"'", false},     {"\u01C5", false}, {"", false},
    };
    for (const LowerCase& c : lowerCases) EXPECT_EQ(isLowercaseCharacter(c.character), c.lower) << c.character;
    EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
}

TEST(UnicodeText, SplitsAtRunsOfWhiteSpaceAndLineBreaks) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(splitAtWhitespacesAndNewlines("  My \t Address\r\n"), (Pieces{"My", "Address"}));
    EXPECT_EQ(splitAtWhitespacesAndNewlines("a\u00A0b\u2028c\u0085d"), (Pieces{"a", "b", "c", "d"}));
    EXPECT_EQ(splitAtWhitespacesAndNewlines(" \n\r\t "), Pieces{});
    EXPECT_EQ(splitAtWhitespacesAndNewlines("one"), Pieces{"one"});
    // Zero-width space is a format character, not white space.
    EXPECT_EQ(splitAtWhitespacesAndNewlines("a\u200Bb"), Pieces{"a\u200Bb"});
}

// ASCII is answered without ICU; the answers must stay Unicode's: of the
// ASCII characters only U+0009 to U+000D and the space are White_Space (the
// separators U+001C to U+001F are not), and only A to Z lowercase.
TEST(UnicodeText, AnswersEveryAsciiCharacterAsUnicodeDoes) {
    std::string all;
    std::string lower;
    for (int code = 1; code < 0x80; ++code) {
        const char c = static_cast<char>(code);
        const bool white = (c >= 0x09 && c <= 0x0D) || c == ' ';
        const std::string text = std::string("a") + c + "b";
        EXPECT_EQ(splitAtWhitespacesAndNewlines(text).size(), white ? 2U : 1U) << code;
        EXPECT_EQ(trimmingWhitespacesAndNewlines(std::string(1, c)).empty(), white) << code;
        EXPECT_EQ(trimmingWhitespaces(std::string(1, c)).empty(), c == '\t' || c == ' ') << code;
        all += c;
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    EXPECT_EQ(lowercased(all), lower);
}

TEST(UnicodeText, ConvertsBetweenUtf8AndUtf16Units) {
    const std::string text = "a\u00E9\U0001F600b";
    EXPECT_EQ(utf16(text), std::u16string(u"a\u00E9\U0001F600b"));
    EXPECT_EQ(utf8(utf16(text)), text);
    EXPECT_EQ(utf16ByteOffsets(text), (std::vector<std::size_t>{0, 1, 3, 3, 7, 8}));
    EXPECT_EQ(utf16ByteOffsets(""), (std::vector<std::size_t>{0}));
    EXPECT_EQ(utf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\uFFFDy");
    const std::string illFormed = "a\xFF"
                                  "b";
    EXPECT_EQ(utf16(illFormed).size(), utf16Length(illFormed));
    EXPECT_EQ(utf16ByteOffsets(illFormed), (std::vector<std::size_t>{0, 1, 2, 3}));
}

} // namespace
} // namespace platform::unicode
