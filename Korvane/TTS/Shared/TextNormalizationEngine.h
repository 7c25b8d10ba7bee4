#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The binding to the grammar-based written-to-spoken normaliser of the text
// normalization engine. Its two C functions are held here so that tests can
// put a scripted engine in their place. Until the engine's C interface is
// linked in, the functions in place answer NULL for every text, which the
// callers treat like an unchanged text.
namespace TextNormalizationEngine {

struct Functions {
    // Returns a newly allocated NUL-terminated UTF-8 text, or NULL.
    char* (*normalize)(const char* text, const char* language);
    // Releases what `normalize` returned; NULL is ignored.
    void (*freeString)(char* text);
};

Functions current();
// Puts `functions` in place for every later call; returns those it replaced.
Functions replace(Functions functions);

// The engine's spoken form of `text` in `language` (a two-letter code);
// nothing when the engine gives none. A text holding a NUL character is
// never passed on, as the engine would only see the part before it.
std::optional<std::string> normalize(std::string_view text, const char* language);

} // namespace TextNormalizationEngine

} // namespace korvane
