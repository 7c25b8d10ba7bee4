#pragma once

// Files as tagged collections, chained streams and joined files leave them,
// made from whole files the test wrote: a tag before the audio, files one
// after another, an Ogg stream among others, page and metadata surgery.
// Each throws std::runtime_error when the file lacks what it changes.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform::audio::testing {

// Puts an ID3v2 tag of `bodyBytes` bytes (a text frame, then padding)
// before the file: version 2.3, or 2.4 with the footer that repeats its
// header after it.
void prependId3Tag(const std::filesystem::path& path, uint32_t bodyBytes, bool withFooter = false);

// The bytes of `parts` one after another in `target`: a chained Ogg file of
// Ogg files (each of its own serial number, as libsndfile writes them), or
// MP3 files joined end to end.
void joinFiles(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& target);

// The granule position of an Ogg file's last page, its checksum made anew.
void setLastOggGranule(const std::filesystem::path& path, int64_t granule);

// Puts a skeleton stream before the Ogg file's own, as some muxers write
// them: the skeleton's first page first, the audio's after it, then the
// skeleton's last page, then the rest of the audio.
void addOggSkeleton(const std::filesystem::path& path);

// The FLAC file `flac` as FLAC audio in Ogg pages, by the ffmpeg command;
// `target`.
std::filesystem::path remuxFlacIntoOgg(const std::filesystem::path& flac, const std::filesystem::path& target);

// Puts a block of Vorbis comments after a FLAC file's STREAMINFO holding one
// comment, whose count says `statedCount`.
void addFlacComments(const std::filesystem::path& path, uint32_t statedCount);

} // namespace platform::audio::testing
