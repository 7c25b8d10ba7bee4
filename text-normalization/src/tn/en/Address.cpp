/*
 * Reads an address in one left-to-right pass over its words: a house number, an optional compass
 * direction, street words up to a suffix, then an optional tail after a comma. parse collects the
 * spoken pieces in a list and gives nothing as soon as a required piece is missing. Each table is
 * consulted at its own place in the address. House numbers borrow the year reading of
 * date::verbalizeYear, so a change there is heard here too.
 */
#include "tn/en/Address.h"

#include "lib/TextUtilities.h"
#include "tn/en/Date.h"
#include "tn/en/NumberWords.h"
#include "tn/en/Ordinal.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace textnorm::tn::en::address {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Keyed by the lower-cased abbreviation: "st", "St" and "ST" all end a street.
const Table& suffixes() {
    static const Table table = {
        {"st", "Street"},   {"ave", "Avenue"},      {"blvd", "Boulevard"}, {"rd", "Road"},
        {"dr", "Drive"},    {"ln", "Lane"},         {"ct", "Court"},       {"pl", "Place"},
        {"ter", "Terrace"}, {"cir", "Circle"},      {"way", "Way"},        {"pkwy", "Parkway"},
        {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"},      {"trl", "Trail"},
    };
    return table;
}

// Upper case only: a lower-case "n" is more likely a word than North.
const Table& directionals() {
    static const Table table = {
        {"N", "North"},      {"S", "South"},      {"E", "East"},       {"W", "West"},
        {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"},
    };
    return table;
}

// Upper case only, so "in", "or" and "me" are not taken for states. "NE" is also a directional:
// right after the house number it is Northeast, past the street it is Nebraska.
const Table& states() {
    static const Table table = {
        {"AL", "Alabama"},        {"AK", "Alaska"},       {"AZ", "Arizona"},      {"AR", "Arkansas"},
        {"CA", "California"},     {"CO", "Colorado"},     {"CT", "Connecticut"},  {"DE", "Delaware"},
        {"FL", "Florida"},        {"GA", "Georgia"},      {"HI", "Hawaii"},       {"ID", "Idaho"},
        {"IL", "Illinois"},       {"IN", "Indiana"},      {"IA", "Iowa"},         {"KS", "Kansas"},
        {"KY", "Kentucky"},       {"LA", "Louisiana"},    {"ME", "Maine"},        {"MD", "Maryland"},
        {"MA", "Massachusetts"},  {"MI", "Michigan"},     {"MN", "Minnesota"},    {"MS", "Mississippi"},
        {"MO", "Missouri"},       {"MT", "Montana"},      {"NE", "Nebraska"},     {"NV", "Nevada"},
        {"NH", "New Hampshire"},  {"NJ", "New Jersey"},   {"NM", "New Mexico"},   {"NY", "New York"},
        {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},         {"OK", "Oklahoma"},
        {"OR", "Oregon"},         {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"},
        {"SD", "South Dakota"},   {"TN", "Tennessee"},    {"TX", "Texas"},        {"UT", "Utah"},
        {"VT", "Vermont"},        {"VA", "Virginia"},     {"WA", "Washington"},   {"WV", "West Virginia"},
        {"WI", "Wisconsin"},      {"WY", "Wyoming"},
    };
    return table;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiAlphanumeric(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Checking the limit after each digit keeps the 64-bit value from overflowing on a long string:
// 4294967295 is accepted, 4294967296 gives nothing.
std::optional<std::uint32_t> readU32(std::string_view digits) {
    if (!allDigits(digits)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The result views a string literal in the table, so it stays valid after a temporary key, such as
// the lower-cased suffix word, is gone.
std::optional<std::string_view> lookUp(const Table& table, std::string_view key) {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::string joinedParts(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        // A comma joins the part before it: "Street", "," and "Springfield" become "Street,
        // Springfield".
        if (part != "," && !text.empty()) text += ' ';
        text += part;
    }
    return text;
}

} // namespace

// 105 comes back from verbalizeYear as "one oh five" and leaves as "one zero five". The split
// words are views into year, so it has to outlive the loop.
std::string readHouseNumber(std::uint32_t number) {
    const std::string year = date::verbalizeYear(number);
    std::string spoken;
    for (std::string_view word : splitWhitespace(year)) {
        if (!spoken.empty()) spoken += ' ';
        spoken += word == "oh" ? std::string_view("zero") : word;
    }
    return spoken;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    // Text ending in punctuation is refused: "12 Main St." gives nothing, "12 Main St" is read.
    if (whole.empty() || !isAsciiAlphanumeric(whole.back())) return std::nullopt;

    std::string spaced;
    for (char c : whole) {
        if (c == ',') {
            // Padding makes the comma a word of its own, even in "St,Springfield".
            spaced += " , ";
        } else {
            spaced += c;
        }
    }
    const std::vector<std::string_view> words = splitWhitespace(spaced);
    if (words.size() < 2) return std::nullopt;
    const auto house = readU32(words[0]);
    if (!house) return std::nullopt;

    std::vector<std::string> parts = {readHouseNumber(*house)};
    std::size_t next = 1;
    // Only the word after the house number may be a direction, and a suffix must still follow: "12
    // N" gives nothing.
    if (const auto direction = lookUp(directionals(), words[1])) {
        parts.emplace_back(*direction);
        next = 2;
    }

    // The street runs up to its suffix word; only the end of the address or
    // a comma may follow it.
    bool streetEnded = false;
    for (; next < words.size() && !streetEnded; ++next) {
        const std::string_view word = words[next];
        if (word == ",") return std::nullopt;
        // The first suffix word ends the street, so "12 Main St Springfield" is refused for want
        // of a comma.
        if (const auto suffix = lookUp(suffixes(), lowercased(word))) {
            parts.emplace_back(*suffix);
            streetEnded = true;
            if (next + 1 < words.size() && words[next + 1] != ",") return std::nullopt;
        } else if (auto ordinal = ordinal::parse(word)) {
            parts.push_back(std::move(*ordinal));
        } else {
            parts.emplace_back(word);
        }
    }
    if (!streetEnded) return std::nullopt;

    for (; next < words.size(); ++next) {
        const std::string_view word = words[next];
        if (word == ",") {
            parts.emplace_back(",");
        } else if (const auto state = lookUp(states(), word)) {
            parts.emplace_back(*state);
        } else if (word.size() == 5 && allDigits(word)) {
            // Five digits are read one by one as a ZIP code; a number of another length stays as
            // written.
            parts.push_back(spellDigits(word));
        } else {
            parts.emplace_back(word);
        }
    }
    return joinedParts(parts);
}

} // namespace textnorm::tn::en::address
