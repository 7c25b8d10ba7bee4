#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Turns written English into spoken English ahead of phonemization: roman
// list markers become numbers in words, then the text normalization engine
// rewrites the text; only when the engine gives nothing or leaves the text
// as it was do our own rewrites spell clock times, decades, decimals,
// ordinals, numbers with leading zeros, years and cardinals.
namespace EnglishTextNormalizer {

// Never fails; returns `text` unchanged when nothing applies.
std::string normalizeForFrontend(std::string_view text);

} // namespace EnglishTextNormalizer

} // namespace korvane
