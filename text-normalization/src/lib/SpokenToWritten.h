#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Spoken English as a recognizer writes it out, in its written form: one
// whole expression, or every expression found inside a sentence.
namespace textnorm {

// The written form of one expression; the trimmed text when no class
// converts it.
std::string normalizeInner(std::string_view text);

// The sentence with the longest convertible runs of tokens (up to
// `maxSpanTokens`, at least one) written out. `aviation` reads "one twenty
// three" as 123; `keepLoneSecond` leaves the word "second" on its own alone.
std::string normalizeSentenceInner(std::string_view text, std::size_t maxSpanTokens, bool aviation,
                                   bool keepLoneSecond);

} // namespace textnorm
