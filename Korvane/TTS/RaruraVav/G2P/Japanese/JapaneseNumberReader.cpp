/*
 * Turns a digit string into a hiragana reading by splitting it into groups and joining looked-up
 * pieces. Input with more than nine digits is read one digit at a time; shorter input loses its
 * leading zeros and goes to a helper chosen by its length. From five digits on, the last four are
 * split off and read after まん by the same helper that reads a four-digit number. The helpers join
 * their pieces with spaces, which are removed once at the very end.
 */
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseNumberReader.h"

#include <map>
#include <vector>

namespace korvane {
namespace {

using Digits = std::vector<std::string>;

// Besides digits and units this holds the hundreds and thousands whose sound changes, keyed by the
// whole number. The key "01000" is the form いっせん that 1000 takes inside a longer number.
const std::map<std::string, std::string, std::less<>>& table() {
    static const std::map<std::string, std::string, std::less<>> readings{
        {".", "てん"},         {"0", "ゼロ"},         {"1", "いち"},         {"2", "に"},
        {"3", "さん"},         {"4", "よん"},         {"5", "ご"},           {"6", "ろく"},
        {"7", "なな"},         {"8", "はち"},         {"9", "きゅう"},       {"10", "じゅう"},
        {"100", "ひゃく"},     {"1000", "せん"},      {"10000", "まん"},     {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"},  {"01000", "いっせん"},
    };
    return readings;
}

// A key that is not in the table reads as an empty string, so an unexpected character drops out
// silently instead of failing.
std::string reading(std::string_view key) {
    const auto found = table().find(key);
    return found == table().end() ? std::string() : found->second;
}

std::string spaceJoined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ' ';
        out += parts[i];
    }
    return out;
}

// With a leading zero only the second digit is read, which lets 1005 pass its last two digits here
// as "05" and get ご. Callers keep "00" out, since that would read as ゼロ.
std::string two(const Digits& d) {
    if (d[0] == "0") return reading(d[1]);
    if (d[0] == "1" && d[1] == "0") return reading("10");
    if (d[0] == "1") return spaceJoined({reading("10"), reading(d[1])});
    if (d[1] == "0") return spaceJoined({reading(d[0]), reading("10")});
    return spaceJoined({reading(d[0]), reading("10"), reading(d[1])});
}

// The first digit must not be zero. 305 gives さんびゃく from the table and then ご, while 250 gives に,
// ひゃく and the reading of 50.
std::string three(const Digits& d) {
    std::vector<std::string> parts;
    if (d[0] == "1") {
        parts.push_back(reading("100"));
    } else if (d[0] == "3" || d[0] == "6" || d[0] == "8") {
        parts.push_back(reading(d[0] + "00"));
    } else {
        parts.push_back(reading(d[0]));
        parts.push_back(reading("100"));
    }
    if (d[1] != "0") {
        parts.push_back(two({d[1], d[2]}));
    } else if (d[2] != "0") {
        parts.push_back(reading(d[2]));
    }
    return spaceJoined(parts);
}

// Leading zeros are dropped first, so the last four digits of 20005 read as ご alone.
std::string four(Digits d, bool standalone) {
    std::size_t zeros = 0;
    while (zeros < d.size() && d[zeros] == "0") ++zeros;
    // All zeros (of any length) reads as nothing.
    if (zeros == d.size()) return {};
    d.erase(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(zeros));
    if (d.size() == 1) return reading(d[0]);
    if (d.size() == 2) return two(d);
    if (d.size() == 3) return three(d);
    std::vector<std::string> parts;
    if (d[0] == "1") {
        // 1000 by itself is せん, but 11000 reads its tail as いっせん, giving いちまんいっせん.
        parts.push_back(standalone ? reading("1000") : reading("01000"));
    } else if (d[0] == "3" || d[0] == "8") {
        parts.push_back(reading(d[0] + "000"));
    } else {
        parts.push_back(reading(d[0]));
        parts.push_back(reading("1000"));
    }
    if (d[1] != "0") {
        parts.push_back(three({d[1], d[2], d[3]}));
    } else if (d[2] != "0" || d[3] != "0") {
        parts.push_back(two({d[2], d[3]}));
    }
    return spaceJoined(parts);
}

std::string digitByDigit(const Digits& d) {
    std::string out;
    for (const auto& digit : d) out += reading(digit);
    return out;
}

std::string convert(const Digits& d);

std::string longNumber(const Digits& d) {
    const Digits head(d.begin(), d.end() - 4);
    const Digits tail(d.end() - 4, d.end());
    std::vector<std::string> parts;
    bool withMan = true;
    if (head.size() <= 3) {
        parts.push_back(convert(head));
    } else if (head.size() == 4) {
        parts.push_back(four(head, false));
    } else {
        // Nine digits leave a head of five: its first digit counts おく and the other four count まん.
        // For 100000000 those four are all zero, so まん must be left out and the result is いちおく.
        const Digits rest(head.begin() + 1, head.end());
        parts.push_back(reading(head[0]));
        parts.push_back(reading("100000000"));
        parts.push_back(four(rest, false));
        withMan = !(rest == Digits{"0", "0", "0", "0"});
    }
    if (withMan) parts.push_back(reading("10000"));
    parts.push_back(four(tail, false));
    return spaceJoined(parts);
}

std::string convert(const Digits& d) {
    switch (d.size()) {
    case 0:
        return {};
    case 1:
        return reading(d[0]);
    case 2:
        return two(d);
    case 3:
        return three(d);
    case 4:
        return four(d, true);
    default:
        return d.size() <= 9 ? longNumber(d) : digitByDigit(d);
    }
}

} // namespace

std::string JapaneseNumberReader::hiragana(std::string_view text) {
    Digits digits;
    for (char c : text)
        if (c != ',') digits.emplace_back(1, c);
    if (digits.empty()) return {};
    // The count is taken before leading zeros are dropped, so a ten-digit string starting with 0
    // keeps that zero as ゼロ.
    if (digits.size() > 9) return digitByDigit(digits);
    while (digits.size() > 1 && digits.front() == "0") digits.erase(digits.begin());
    std::string out;
    for (char c : convert(digits))
        if (c != ' ') out += c;
    return out;
}

} // namespace korvane
