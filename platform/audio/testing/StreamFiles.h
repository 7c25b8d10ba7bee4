#pragma once

// Files as tagged collections leave them, made from whole files the test
// wrote: a tag before the audio. Each throws std::runtime_error when the
// file lacks what it changes.

#include <cstdint>
#include <filesystem>

namespace platform::audio::testing {

// Puts an ID3v2 tag of `bodyBytes` bytes (a text frame, then padding)
// before the file: version 2.3, or 2.4 with the footer that repeats its
// header after it.
void prependId3Tag(const std::filesystem::path& path, uint32_t bodyBytes, bool withFooter = false);

} // namespace platform::audio::testing
