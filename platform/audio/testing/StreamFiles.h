#pragma once

// Files as tagged collections leave them, made from whole files the test
// wrote: a tag before the audio, page and metadata surgery. Each throws
// std::runtime_error when the file lacks what it changes.

#include <cstdint>
#include <filesystem>

namespace platform::audio::testing {

// Puts an ID3v2 tag of `bodyBytes` bytes (a text frame, then padding)
// before the file: version 2.3, or 2.4 with the footer that repeats its
// header after it.
void prependId3Tag(const std::filesystem::path& path, uint32_t bodyBytes, bool withFooter = false);

// The granule position of an Ogg file's last page, its checksum made anew.
void setLastOggGranule(const std::filesystem::path& path, int64_t granule);

// Puts a block of Vorbis comments after a FLAC file's STREAMINFO holding one
// comment, whose count says `statedCount`.
void addFlacComments(const std::filesystem::path& path, uint32_t statedCount);

} // namespace platform::audio::testing
