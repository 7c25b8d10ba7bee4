/*
 * Checks both directions of tokenizing: cutting text into tokens that remember the spacing before
 * them, and gluing such tokens back together. Two small helpers run a whole text through one
 * direction or through both, and the tables compare the results. The last test drives the gluing
 * step by step on one growing string.
 */
#include "lib/Pretoken.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace textnorm {
namespace {

using Tokens = std::vector<std::pair<std::string, std::string>>;

// Each pair holds a token's text and then the separator that stood before it, so a first token has
// an empty one.
Tokens tokensOf(std::string_view text) {
    Tokens tokens;
    for (const Pretoken& token : pretokenize(text)) tokens.emplace_back(token.text, std::string(token.separator));
    return tokens;
}

std::string glued(std::string_view text) {
    std::string out;
    for (const Pretoken& token : pretokenize(text)) pushDetokenized(out, token.separator, token.text);
    return out;
}

TEST(Pretokenize, CutsPunctuationAndRemembersSpacing) {
    // A run of white space is remembered as one plain space, whatever it held: the tabs in "a\t\t
    // b" and the ideographic space U+3000 both become " ".
    const std::vector<std::pair<std::string, Tokens>> cases = {
        {"Hello, (world)!", {{"Hello", ""}, {",", ""}, {"(", " "}, {"world", ""}, {")", ""}, {"!", ""}}},
        {"don't", {{"don", ""}, {"'", ""}, {"t", ""}}},
        {"a\t\t b", {{"a", ""}, {"b", " "}}},
        {"a ?!", {{"a", ""}, {"?", " "}, {"!", ""}}},
        {"(5)apples", {{"(", ""}, {"5", ""}, {")", ""}, {"apples", ""}}},
        {"a\u00A7b\u2013c", {{"a", ""}, {"\u00A7", ""}, {"b", ""}, {"\u2013", ""}, {"c", ""}}},
        {"well-known 1/2 50%", {{"well-known", ""}, {"1/2", " "}, {"50%", " "}}},
        // Edge marks stay inside a chunk; only inner marks cut there.
        {"e.g.", {{"e.g", ""}, {".", ""}}},
        {"caf\u00E9\u3000x", {{"caf\u00E9", ""}, {"x", " "}}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(tokensOf(text), expected) << text;
    }
}

TEST(Pretokenize, GluesBackWithSingleSpaces) {
    // The round trip is not exact. White space shrinks to one space, and a word that directly
    // followed ")" or an en dash gains one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello, (world)!", "Hello, (world)!"},
        {"don't", "don't"},
        {"a \t\n b", "a b"},
        {"(5)apples", "(5) apples"},
        {"wait?!yes", "wait?! yes"},
        {"a\u2013b", "a\u2013 b"},
        {"(a)-b", "(a)-b"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(glued(text), expected) << text;
    }
}

TEST(PushDetokenized, SpacesOnlyWhereNeeded) {
    std::string out;
    pushDetokenized(out, "", "5");
    EXPECT_EQ(out, "5");
    pushDetokenized(out, "", ")");
    pushDetokenized(out, "", ".");
    EXPECT_EQ(out, "5).");
    // An empty separator does not always lead to an added space: "x" sticks to "5).", although
    // "(5)apples" above comes back as "(5) apples".
    pushDetokenized(out, "", "x");
    EXPECT_EQ(out, "5).x");
    out = "?";
    pushDetokenized(out, "", "");
    EXPECT_EQ(out, "?");
    pushDetokenized(out, " ", "A");
    EXPECT_EQ(out, "? A");
}

} // namespace
} // namespace textnorm
