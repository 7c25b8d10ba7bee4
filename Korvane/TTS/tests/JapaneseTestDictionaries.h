#pragma once

#include <filesystem>

namespace korvane::testing {

// The system's IPA dictionary and the tiny dictionary the build compiles for
// the Japanese tests.
inline const std::filesystem::path ipadic = VELMORA_IPADIC_DIR;
inline const std::filesystem::path tinyDictionary = VELMORA_JAPANESE_TEST_DICTIONARY;

} // namespace korvane::testing
