#pragma once

#include "Korvane/TTS/SSML/SSMLProcessingResult.h"

#include <string_view>

namespace korvane {

// Reduces text with a small subset of SSML to plain text: a sub element
// becomes its alias, a say-as element the words its interpretation gives,
// and a phoneme element its content, with the pronunciation recorded as an
// override of that word. Everything else, other markup and entities
// included, passes through as written. Never fails.
namespace SSMLProcessor {

SSMLProcessingResult process(std::string_view text);

} // namespace SSMLProcessor

} // namespace korvane
