#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The binding to the grammar-based written-to-spoken normaliser of the text
// normalization engine: its C functions nemo_tn_fst and nemo_free_string.
// They are held here so that tests can put a scripted engine in their place;
// functions replaced by null ones answer NULL for every text, which the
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
