#include "platform/unicode/PrintableText.h"

#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

namespace platform::unicode {
namespace {

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += piece;
    return text;
}

TEST(PrintableText, ControlsAndFormatCharactersHaveAVisibleStandIn) {
    struct Case {
        char32_t scalar;
        bool startsCharacter;
        std::optional<char32_t> standIn;
    };
    const Case cases[] = {
        {U'\0', true, U'\u2400'},
        {U'\x1b', true, U'\u241B'},
        {U'\n', true, U'\u240A'},
        {U'\x7f', true, U'\u2421'},
        {U'\u0085', true, U'\uFFFD'},
        {U'\u202E', true, U'\uFFFD'},
        {U'\u202A', true, U'\uFFFD'},
        {U'\u2066', true, U'\uFFFD'},
        {U'\u2069', true, U'\uFFFD'},
        {U'\u200F', true, U'\uFFFD'},
        {U'\u200B', true, U'\uFFFD'},
        {U'\uFEFF', true, U'\uFFFD'},
        // A direction control never joins a character, wherever it is.
        {U'\u202E', false, U'\uFFFD'},
        {U'\u200E', false, U'\uFFFD'},
        // Joiners and tags shape the character they belong to.
        {U'\u200D', false, std::nullopt},
        {U'\u200C', false, std::nullopt},
        {U'\U000E0067', false, std::nullopt},
        {U'\u200D', true, U'\uFFFD'},
        {U'a', true, std::nullopt},
        {U'\u0301', false, std::nullopt},
        {U' ', true, std::nullopt},
        {U'\u2028', true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visibleStandIn(c.scalar, c.startsCharacter), c.standIn)
            << std::hex << static_cast<unsigned>(c.scalar) << " " << c.startsCharacter;
    }
}

TEST(PrintableText, LinesAreOnePrintableLineOfBoundedCodePoints) {
    const std::string marks = repeated("\u0301", 100'000);
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    struct Case {
        const char* name;
        std::string text;
        std::size_t maximum;
        KeptEnd kept;
        std::string line;
    };
    const Case cases[] = {
        {"plain text", "Version 1.0", 300, KeptEnd::start, "Version 1.0"},
        {"white space and line breaks", "  one\r\ntwo\u2029\tthree \n", 300, KeptEnd::start, "one two three"},
        {"escapes and an override", "1.0\x1b]0;owned\x07\u202Eevil", 300, KeptEnd::start,
         "1.0\u241B]0;owned\u2407\uFFFDevil"},
        {"isolates and marks", "\u2067a\u2069\u200Fb\u200B", 300, KeptEnd::start, "\uFFFDa\uFFFD\uFFFDb\uFFFD"},
        {"ill-formed bytes", "a\xC3z", 300, KeptEnd::start, "a\uFFFDz"},
        {"an emoji sequence stays whole", family, 300, KeptEnd::start, family},
        {"exactly the length", "abcde", 5, KeptEnd::start, "abcde"},
        {"one more than fits", "abcdef", 5, KeptEnd::start, "abcd\u2026"},
        {"cut between characters", "ab" + family + "c", 6, KeptEnd::start, "ab\u2026"},
        {"no space before the cut", "abc defgh", 5, KeptEnd::start, "abc\u2026"},
        // However the code points make up characters.
        {"a letter with a hundred thousand marks", "1.0" + marks, 300, KeptEnd::start, "1.\u2026"},
        {"one character longer than the line", "e" + marks, 5, KeptEnd::start, "e\u0301\u0301\u0301\u2026"},
        {"the end of a long text", "first\nsecond third", 8, KeptEnd::end, "\u2026d third"},
        {"the end, whole characters", "ab" + family, 6, KeptEnd::end, "\u2026" + family},
        {"the end of one long character", "e" + marks, 4, KeptEnd::end, "\u2026\u0301\u0301\u0301"},
        {"nothing but space", " \t\r\n ", 10, KeptEnd::start, ""},
    };
    for (const Case& c : cases) {
        const std::string line = printableLine(c.text, c.maximum, c.kept);
        EXPECT_EQ(line, c.line) << c.name;
        EXPECT_LE(unicodeScalars(line).size(), c.maximum) << c.name;
    }
}

} // namespace
} // namespace platform::unicode
