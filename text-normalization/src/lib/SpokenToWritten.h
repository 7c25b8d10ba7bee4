#pragma once

#include "lib/SpanShape.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Spoken English as a recognizer writes it out, in its written form: one
// whole expression, or every expression found inside a sentence.
namespace textnorm {

// The written form of one expression; the trimmed text when no class
// converts it.
std::string normalizeInner(std::string_view text);

// A span's written form and the score that ranks it against other classes.
struct WrittenSpan {
    std::string text;
    std::uint8_t score = 0;
};

// What the sentence search reads a span as, asking every class in turn;
// `before` and `after` are the tokens beside it, empty at the sentence's
// edges. With the span's shape (the span as the search builds it: tokens
// joined by single spaces) the same answer, found without asking the
// classes the span's text already rules out.
std::optional<WrittenSpan> itnParseSentenceSpan(std::string_view span, std::string_view before, std::string_view after,
                                                bool aviation, bool keepLoneSecond);
std::optional<WrittenSpan> itnParseSentenceSpan(std::string_view span, const SpanShape& shape, std::string_view before,
                                                std::string_view after, bool aviation, bool keepLoneSecond);

// What the sentence search knows of every token of a sentence before it
// tries any span, one byte of marks per token for `SpanRun::reset`; the
// shapes it then builds let the search skip the classes a span's tokens
// rule out.
std::vector<std::uint8_t> spokenSearchMarks(const std::vector<Pretoken>& tokens);

// The mark of the fillers that number readings may begin with ("a", "and",
// "the"): the first token without it decides whether a number may start.
inline constexpr std::uint8_t spokenSearchPassOver = 1;

// The sentence with the longest convertible runs of tokens (up to
// `maxSpanTokens`, at least one) written out. `aviation` reads "one twenty
// three" as 123; `keepLoneSecond` leaves the word "second" on its own alone.
std::string normalizeSentenceInner(std::string_view text, std::size_t maxSpanTokens, bool aviation,
                                   bool keepLoneSecond);

} // namespace textnorm
