#pragma once

#include <cstdint>
#include <filesystem>

namespace velmora::langworker::testing {

// Writes a whisper model file in the library's own format with random
// weights and the hyper-parameters of a very small multilingual model: one
// encoder and one decoder layer of width 8, the full 80-band mel filters
// and a vocabulary of printable tokens. The library loads it, detects
// languages and decodes with it; what it says is noise. Equal seeds give
// equal files.
void writeTinyWhisperModel(const std::filesystem::path& path, std::uint32_t seed = 1);

} // namespace velmora::langworker::testing
