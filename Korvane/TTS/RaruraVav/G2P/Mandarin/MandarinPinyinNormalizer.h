#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// One pinyin syllable to its base letters and tone number, from the
// tone-marked spelling of the dictionaries or the tone-digit spelling users
// type. Pure functions over a fixed table; any thread may call them.
struct MandarinPinyinNormalizer {
    // The record the Mandarin stages pass along, one per syllable.
    struct Syllable {
        // Letters without tone marks, "v" for ü.
        std::string base;
        // 1 to 4, or 5 for the neutral tone.
        int tone = 5;
        // Carries the rhotic suffix (set by the erhua pass).
        bool erhua = false;
        // A 儿 that the erhua pass may fold into the syllable before it.
        bool isErhuaSuffix = false;
        bool operator==(const Syllable&) const = default;
    };

    // Never fails: characters without a tone mark pass through unchanged,
    // and the last marked vowel decides the tone.
    static Syllable normalize(std::string_view text);
    // Letters and one trailing tone digit 1 to 5 (hao3, lü4); nothing for
    // anything else.
    static std::optional<Syllable> parseDigitForm(std::string_view text);
};

} // namespace korvane
