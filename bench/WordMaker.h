/*
 * Builds each syllable from a consonant, a vowel and, about one time in three, a closing
 * consonant. Each letter advances the one shared state, so a word depends on all calls made before
 * it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A deterministic stream of pronounceable words, for benchmark vocabularies
// and transcripts that are the same on every run.
class WordMaker {
public:
    std::string word(int syllables) {
        static constexpr std::string_view consonants = "bcdfghklmnprstvwz";
        static constexpr std::string_view vowels = "aeiou";
        std::string text;
        for (int index = 0; index < syllables; ++index) {
            text.push_back(consonants[next() % consonants.size()]);
            text.push_back(vowels[next() % vowels.size()]);
            if (next() % 3 == 0) text.push_back(consonants[next() % consonants.size()]);
        }
        return text;
    }
    std::string capitalised(int syllables) {
        std::string text = word(syllables);
        // Needs at least one syllable, so that a lowercase ASCII letter stands first: k is 107 -
        // 97 + 65 = 75, K.
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        return text;
    }
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat soonest, and callers take small remainders.
        return state_ >> 8;
    }

private:
    std::uint32_t state_ = 2024;
};
