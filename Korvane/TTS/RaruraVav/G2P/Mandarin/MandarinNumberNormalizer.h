#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Digits in Mandarin text to Han number words (dates, clock times,
// currencies, percentages, fractions, decimals, integers), so that the
// dictionaries downstream only ever see characters. No state; never fails.
struct MandarinNumberNormalizer {
    using Transform = std::function<std::string(const std::vector<std::string>& groups)>;
    struct Rule {
        std::string pattern;
        Transform transform;
    };

    static const std::array<std::string, 10>& digits();
    static const std::array<std::string, 4>& groupUnits();
    // Run in order, each over the output of the one before.
    static const std::vector<Rule>& pipeline();

    static std::string normalize(std::string_view text);
    // The most negative value has no reading; callers never pass it.
    static std::string cardinal(std::int64_t value);
    // Digits with at most one decimal point.
    static std::string decimal(std::string_view text);
    // Digit by digit; "-" reads 负, "." reads 点, anything else is dropped.
    static std::string digitString(std::string_view text);

private:
    static std::string intToHanzi(std::string_view text);
    static std::string fourDigitChunk(int value, bool isHighest);
    static std::string apply(const std::string& pattern, const Transform& transform, std::string_view text);
};

} // namespace korvane
