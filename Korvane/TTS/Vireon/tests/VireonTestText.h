#pragma once

#include "platform/unicode/UnicodeText.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvane::vireon_testing {

// Test texts are written as UTF-8 literals; the front end takes scalars.
inline std::u32string scalarsOf(std::string_view text) {
    return platform::unicode::unicodeScalars(text);
}

inline std::string utf8Of(std::u32string_view scalars) {
    return platform::unicode::fromScalars(scalars);
}

// The text cut at single spaces, as the word pass cuts it.
inline std::vector<std::u32string> wordsOf(std::string_view text) {
    std::vector<std::u32string> words(1);
    for (char32_t scalar : scalarsOf(text)) {
        if (scalar == U' ') {
            words.emplace_back();
        } else {
            words.back().push_back(scalar);
        }
    }
    return words;
}

} // namespace korvane::vireon_testing
