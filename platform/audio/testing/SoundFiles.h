#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::audio::testing {

// The containers and encodings libsndfile writes that the readers take.
enum class SoundFileKind { wav, wavFloat, rf64, caf, cafFloat, aiff, flac, oggVorbis, oggOpus, mp3 };

// The usual extension of a kind, with its dot (".wav", ".ogg", ".opus", ...).
std::string extensionOf(SoundFileKind kind);

// Writes `channels` (all the same length) with libsndfile as a file of
// `kind` at `sampleRate`; throws std::runtime_error when it refuses.
void writeSoundFile(const std::filesystem::path& path, SoundFileKind kind, int sampleRate,
                    const std::vector<std::vector<float>>& channels);

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Header surgery on files the library wrote, for headers no writer makes.
// Each throws std::runtime_error when the file lacks the field.
//
// The rate (and byte rate) of a WAV file's "fmt " chunk, of a CAF file's
// "desc" chunk, of an AIFF file's COMM chunk or of a FLAC file's STREAMINFO.
void setHeaderSampleRate(const std::filesystem::path& path, SoundFileKind kind, uint32_t sampleRate);
// The channel count of a WAV file's "fmt " chunk (its block alignment and
// byte rate to match) or of a CAF file's "desc" chunk (its bytes per packet
// to match).
void setHeaderChannelCount(const std::filesystem::path& path, SoundFileKind kind, uint32_t channels);
// A FLAC file's STREAMINFO total sample count (0: unknown).
void setFlacTotalSamples(const std::filesystem::path& path, uint64_t totalSamples);
// The data size of an RF64 file's ds64 chunk.
void setRf64DataSize(const std::filesystem::path& path, uint64_t dataSize);

// Where the four bytes `tag` occur for the `occurrence`-th time (0 the
// first) in `bytes`; throws std::runtime_error when they don't.
size_t findTag(const std::vector<uint8_t>& bytes, const std::string& tag, int occurrence = 0);
void putBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

} // namespace platform::audio::testing
