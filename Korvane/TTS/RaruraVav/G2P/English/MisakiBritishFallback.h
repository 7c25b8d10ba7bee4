#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Rewrites American phonemes into British ones by fixed character rules:
// non-rhotic "ɹ", the British vowel symbols, and "t" for the flap and the
// glottal stop. Used for words that only the grapheme-to-phoneme model
// knows, whose output is American.
namespace MisakiBritishFallback {

// Never fails; characters that no rule names pass unchanged.
std::string fromAmerican(std::string_view phonemes);

} // namespace MisakiBritishFallback

} // namespace korvane
