#pragma once

#include "lib/SpanShape.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written English as a speech synthesizer needs it, spoken out: one whole
// expression, or every expression found inside a sentence.
namespace textnorm {

// The spoken form of one expression; the trimmed text when no class
// converts it. Street addresses, codes and symbol-bearing words are read
// only inside sentences.
std::string tnNormalize(std::string_view text);

// A span's spoken form and the score that ranks it against other classes.
struct SpokenSpan {
    std::string text;
    std::uint8_t score = 0;
};

// The first class that converts the whole span, with that class's score;
// nothing for an empty span or when no class converts it.
std::optional<SpokenSpan> tnParseSpan(std::string_view span);

// What the sentence search asks of a span it built (tokens joined by single
// spaces, nothing around them): the same answer as tnParseSpan, found
// without asking the classes the span's bytes already rule out.
std::optional<SpokenSpan> tnParseSentenceSpan(std::string_view span, const SpanShape& shape);

// The sentence with the longest convertible runs of tokens (up to
// `maxSpanTokens`, at least one) spoken out. Two backticks become one double
// quote first.
std::string tnNormalizeSentenceWithMaxSpan(std::string_view text, std::size_t maxSpanTokens);

} // namespace textnorm
