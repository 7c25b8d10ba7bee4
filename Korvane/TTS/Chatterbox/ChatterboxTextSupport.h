#pragma once

#include "platform/unicode/RegularExpression.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::foundation {
class JsonValue;
}

namespace korvane {

// What the two Chatterbox tokenizers share: the BPE merge loop, the
// added-token split, the pieces of the punctuation normaliser and the
// reading of integer ids.
namespace ChatterboxTextSupport {

// Merge pair ("left right") to its rank.
using MergeRanks = std::unordered_map<std::string, std::int64_t>;

// Joins, one pair per pass, the adjacent pair of lowest rank (the leftmost
// among equal ranks) until no pair has a rank.
std::vector<std::string> mergePairs(std::vector<std::string> symbols, const MergeRanks& ranks);

// An added token with its content cut into user-perceived characters.
struct AddedToken {
    std::string content;
    std::int64_t id = 0;
    std::vector<std::string> characters;
};
// Tokens sorted longest first (by characters); ties keep their order.
std::vector<AddedToken> sortedAddedTokens(std::vector<std::pair<std::string, std::int64_t>> tokens);

// A run of text or an added token's id.
struct Segment {
    bool added = false;
    std::int64_t id = 0;
    std::string text;
};
// Walks `text` a character at a time, trying the added tokens longest
// first where `startsToken` allows (the multilingual tokenizer only at
// "["); the first whose content follows exactly becomes a segment of its
// own, everything between becomes text runs.
std::vector<Segment> splitAddedTokens(std::string_view text, const std::vector<AddedToken>& tokens,
                                      bool onlyAtOpeningBracket);

// The texts of every match of `expression` in `text`, left to right.
std::vector<std::string> matchTexts(const platform::unicode::RegularExpression& expression, std::string_view text);

// The first character in upper case when it is a lower-case letter.
std::string capitalizedFirstCharacter(std::string_view text);
// The pieces between white space joined by one space.
std::string collapsedWhitespace(std::string_view text);
void replaceAll(std::string& text, std::string_view from, std::string_view to);
void dropTrailingSpaces(std::string& text);

// A JSON integer id that fits a signed 64-bit value.
bool integerId(const platform::foundation::JsonValue& value, std::int64_t& id);

// The GPT-2 table from each byte to the one-character text standing for it.
std::vector<std::string> byteCharacters();

} // namespace ChatterboxTextSupport

} // namespace korvane
