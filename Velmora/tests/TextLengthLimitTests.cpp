#include "Velmora/Cleanup/TextLengthLimit.h"

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Cleanup/TextSnippets.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

std::string repeated(std::string_view text, std::size_t times) {
    std::string result;
    for (std::size_t index = 0; index < times; ++index) result += text;
    return result;
}

// Where the settings take a text the user keeps, a character counts as the
// user sees it and carries at most a few code points on average: "e" under
// 5,000 combining marks is one character, yet far too long.
TEST(TextLengthLimit, CharactersCountAsSeenAndTheirCodePointsAreBounded) {
    const std::string acute = "\u0301";
    const std::string heavy = "e" + repeated(acute, 5000);
    // Four code points a character on average, eighty characters.
    const std::string fourEach = repeated("e" + repeated(acute, 3), 80);
    const std::string fiveOnce = "e" + repeated(acute, 4) + repeated("x", 79);
    const std::string fiveTooMany = "e" + repeated(acute, 4) + repeated("e" + repeated(acute, 3), 79);
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one character, five code points

    using Accepts = std::function<bool(const std::string&)>;
    const struct Reader {
        std::string name;
        std::size_t maximumCharacters;
        Accepts accepts;
    } readers[] = {
        {"a vocabulary entry added", 80,
         [](const std::string& text) {
             return std::holds_alternative<CustomVocabulary::AdditionResult::Added>(
                 CustomVocabulary::adding(text, {}).value);
         }},
        {"a stored vocabulary entry used", 80,
         [](const std::string& text) {
             std::vector<std::string> unused;
             const bool used = CustomVocabulary::entriesInUse({text}, &unused).size() == 1;
             // What is not used is named as unused, never dropped.
             EXPECT_EQ(unused.size(), used ? 0u : 1u);
             return used;
         }},
        {"a spoken form", 80,
         [](const std::string& text) { return CustomVocabulary::normalizedPronunciation(text).has_value(); }},
        {"a snippet shortcut", 80,
         [](const std::string& text) { return TextSnippets::normalizedShortcut(text).has_value(); }},
        {"a snippet replacement", 500,
         [](const std::string& text) { return TextSnippets::normalizedReplacement(text).has_value(); }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        const struct {
            std::string name;
            std::string text;
            bool accepted;
        } cases[] = {
            {"the limit in plain letters", repeated("x", reader.maximumCharacters), true},
            {"one character more", repeated("x", reader.maximumCharacters + 1), false},
            {"e under 5000 marks", heavy, false},
            {"four code points each", fourEach + repeated("x", reader.maximumCharacters - 80), true},
            {"one of five code points", fiveOnce + repeated("x", reader.maximumCharacters - 80), true},
            {"more than four on average",
             fiveTooMany + repeated("e" + repeated(acute, 3), reader.maximumCharacters - 80), false},
            {"a family emoji", family, true},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(TextLengthLimit::fits(c.text, reader.maximumCharacters), c.accepted) << c.name;
            EXPECT_EQ(reader.accepts(c.text), c.accepted) << c.name;
        }
    }
}

} // namespace
} // namespace velmora
