#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
// "desc" chunk, of an AIFF file's COMM chunk or of a FLAC file's STREAMINFO;
// only CAF and AIFF keep a rate that is no whole number (NaN, infinity,
// 10^300), the others its whole part.
void setHeaderSampleRate(const std::filesystem::path& path, SoundFileKind kind, double sampleRate);
// The channel count of a WAV file's "fmt " chunk (its block alignment and
// byte rate to match) or of a CAF file's "desc" chunk (its bytes per packet
// to match).
void setHeaderChannelCount(const std::filesystem::path& path, SoundFileKind kind, uint32_t channels);
// A FLAC file's STREAMINFO total sample count (0: unknown).
void setFlacTotalSamples(const std::filesystem::path& path, uint64_t totalSamples);
// The frame count of the Xing (or Info) tag in an MP3 file's first frame.
void setMp3FrameCount(const std::filesystem::path& path, uint32_t frameCount);
// Drops an MP3 file's first frame, its Xing (or Info) tag, as writers that
// write none leave the file: nothing then says how many frames it holds.
void removeMp3XingFrame(const std::filesystem::path& path);
// The data size of an RF64 file's ds64 chunk.
void setRf64DataSize(const std::filesystem::path& path, uint64_t dataSize);

// A FLAC file written frame by frame: 16-bit at `sampleRate` in `channels`
// (1 to 8), `blocks` frames of `blockFrames` samples each holding one
// `value` in every channel (a constant subframe of a few bytes), and
// STREAMINFO saying `statedTotalSamples` (0: unknown). No encoder writes so
// little for so much: 900 KB of it at the largest block decode to four
// billion samples.
void writeConstantFlac(const std::filesystem::path& path, uint32_t sampleRate, uint64_t blocks,
                       uint16_t blockFrames = 65535, int16_t value = 0, uint64_t statedTotalSamples = 0,
                       uint32_t channels = 1);

// A mono WAV file, or RF64 with its ds64 chunk, as writers that died before
// closing leave them (RiffChunks.h builds it): the data chunk's size says
// `statedDataBytes` (nothing: the size of `sampleBytes`; RF64 keeps
// 0xFFFFFFFF in the chunk and says it in ds64), and `trailing` follows the
// samples (chunks, or samples the size did not catch up with).
struct RiffFile {
    bool rf64 = false;
    // 1 integer PCM, 3 float, 7 µ-law.
    uint16_t formatTag = 1;
    uint16_t bitsPerSample = 16;
    uint32_t sampleRate = 16000;
    std::vector<uint8_t> sampleBytes;
    std::optional<uint64_t> statedDataBytes;
    std::vector<uint8_t> trailing;
};
void writeRiffFile(const std::filesystem::path& path, const RiffFile& file);
// `seconds` of a 16-bit mono tone at `sampleRate`, little-endian, as a data
// chunk holds it: the bytes of speech-like audio, which never chain into
// chunks.
std::vector<uint8_t> pcm16ToneBytes(double seconds, uint32_t sampleRate = 16000);

// Where the four bytes `tag` occur for the `occurrence`-th time (0 the
// first) in `bytes`; throws std::runtime_error when they don't.
size_t findTag(const std::vector<uint8_t>& bytes, const std::string& tag, int occurrence = 0);
void putBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

} // namespace platform::audio::testing
