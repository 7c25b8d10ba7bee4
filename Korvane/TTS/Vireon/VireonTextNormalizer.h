#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The English text front end of the small Vireon synthesis model. One
// pass over the scalars folds typographic quotes, dashes and rare accented
// letters to plain forms and speaks symbols, Greek letters, powers, star
// ratings, degrees and the number sign as words; the word rules then read
// numbers, money, codes and addresses. Pure; never fails.
namespace VireonTextNormalizer {

// The full front end. Ill-formed UTF-8 is read with U+FFFD in place of the
// bad bytes.
std::string normalize(std::string_view text);

struct PreparedTextPrompt {
    std::string text;
    // Frames to generate after the model marks the end of speech: a short
    // prompt gets a little more room to finish.
    int framesAfterEos = 3;

    bool operator==(const PreparedTextPrompt&) const = default;
};

// A light tidy-up of normalised text: trimmed, single spaces, a capital
// first letter and a full stop after a final letter or digit.
PreparedTextPrompt prepareTextPrompt(std::string_view text);

// A superscript spoken after a letter, a digit or ')': "squared", "cubed",
// else "to the power of " and the digits.
std::string power(std::string_view bases);

// Drops closing double quotes, and an apostrophe that closes a sentence,
// which the model would otherwise voice as a click.
std::string stripClosingQuote(std::string_view text);

} // namespace VireonTextNormalizer

} // namespace korvane
