#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct StringUtils {
    // Levenshtein distance over user-perceived characters, canonically
    // equivalent characters counting as equal ("é" and "e" + U+0301).
    static int levenshteinDistance(std::string_view first, std::string_view second);

    // Levenshtein distance over any elements that compare for equality.
    template <class Element>
    static int levenshteinDistance(const std::vector<Element>& first, const std::vector<Element>& second) {
        return levenshteinDistance(first, second, [](const Element& a, const Element& b) { return a == b; });
    }

    template <class Element, class Equal>
    static int levenshteinDistance(const std::vector<Element>& first, const std::vector<Element>& second, Equal equal) {
        const std::size_t m = first.size();
        const std::size_t n = second.size();
        if (m == 0) return static_cast<int>(n);
        if (n == 0) return static_cast<int>(m);
        std::vector<int> table((m + 1) * (n + 1));
        auto cell = [&](std::size_t row, std::size_t column) -> int& { return table[row * (n + 1) + column]; };
        for (std::size_t column = 0; column <= n; ++column) cell(0, column) = static_cast<int>(column);
        for (std::size_t row = 0; row <= m; ++row) cell(row, 0) = static_cast<int>(row);
        for (std::size_t row = 1; row <= m; ++row) {
            for (std::size_t column = 1; column <= n; ++column) {
                const int substitution = equal(first[row - 1], second[column - 1]) ? 0 : 1;
                cell(row, column) = std::min(
                    {cell(row - 1, column) + 1, cell(row, column - 1) + 1, cell(row - 1, column - 1) + substitution});
            }
        }
        return cell(m, n);
    }
};

// The text with every occurrence of `from` replaced by `to`, left to right;
// a replacement is never searched again.
inline std::string replacingEvery(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace korvane
