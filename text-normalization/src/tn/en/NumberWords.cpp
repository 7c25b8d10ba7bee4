#include "tn/en/NumberWords.h"

#include <array>
#include <vector>

namespace textnorm::tn::en {

namespace {

constexpr std::array<std::string_view, 20> unitWords = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

// Indices 0 and 1 have no tens word of their own.
constexpr std::array<std::string_view, 10> tensWords = {"",      "",      "twenty",  "thirty", "forty",
                                                        "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value = 0;
    std::string_view word;
};

constexpr std::array<Scale, 6> scales = {{{1'000'000'000'000'000'000ULL, "quintillion"},
                                          {1'000'000'000'000'000ULL, "quadrillion"},
                                          {1'000'000'000'000ULL, "trillion"},
                                          {1'000'000'000ULL, "billion"},
                                          {1'000'000ULL, "million"},
                                          {1'000ULL, "thousand"}}};

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text.push_back(' ');
        text += part;
    }
    return text;
}

std::string countWords(UInt128 count);

// Appends one part per scale the value reaches and returns what is left
// below a thousand.
UInt128 appendScaledGroups(UInt128 value, std::vector<std::string>& parts) {
    for (const Scale& scale : scales) {
        if (value < scale.value) continue;
        parts.push_back(countWords(value / scale.value) + " " + std::string(scale.word));
        value %= scale.value;
    }
    return value;
}

// The count in front of a scale word. Only "quintillion" can be given a
// count past one group (a number of 22 digits or more); that count is then
// written as a number of its own ("two thousand quintillion").
std::string countWords(UInt128 count) {
    if (count < 2000) return chunkToWords(static_cast<std::uint32_t>(count));
    std::vector<std::string> parts;
    const UInt128 rest = appendScaledGroups(count, parts);
    if (rest != 0) parts.push_back(chunkToWords(static_cast<std::uint32_t>(rest)));
    return joined(parts);
}

} // namespace

std::string chunkToWords(std::uint32_t n) {
    std::vector<std::string> words;
    if (n >= 100) {
        const std::uint32_t hundreds = n / 100;
        words.emplace_back(hundreds < unitWords.size() ? std::string(unitWords[hundreds]) : chunkToWords(hundreds));
        words.emplace_back("hundred");
    }
    const std::uint32_t rest = n % 100;
    if (rest >= 20) {
        words.emplace_back(tensWords[rest / 10]);
        if (rest % 10 != 0) words.emplace_back(unitWords[rest % 10]);
    } else if (rest > 0) {
        words.emplace_back(unitWords[rest]);
    }
    return joined(words);
}

std::string numberToWords(std::int64_t n) {
    if (n == 0) return "zero";
    // The magnitude is taken in unsigned arithmetic so that the most
    // negative value is spoken too.
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::vector<std::string> parts;
    const UInt128 rest = appendScaledGroups(magnitude, parts);
    if (rest != 0) parts.push_back(chunkToWords(static_cast<std::uint32_t>(rest)));
    const std::string words = joined(parts);
    return n < 0 ? "minus " + words : words;
}

std::string numberToWordsAnd(UInt128 n) {
    if (n == 0) return "zero";
    std::vector<std::string> parts;
    const auto last = static_cast<std::uint32_t>(appendScaledGroups(n, parts));
    if (last >= 100 && last % 100 != 0) {
        parts.push_back(std::string(unitWords[last / 100]) + " hundred and " + chunkToWords(last % 100));
    } else if (last >= 100) {
        parts.push_back(std::string(unitWords[last / 100]) + " hundred");
    } else if (last != 0) {
        parts.push_back(chunkToWords(last));
    }
    return joined(parts);
}

std::string spellDigits(std::string_view text) {
    std::string words;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        if (!words.empty()) words.push_back(' ');
        words += unitWords[static_cast<std::size_t>(c - '0')];
    }
    return words;
}

} // namespace textnorm::tn::en
