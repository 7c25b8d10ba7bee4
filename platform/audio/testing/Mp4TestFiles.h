#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::audio::testing {

enum class Mp4Codec { aac, alac };

// Where the file's sample table goes: after the audio (ffmpeg's own way, and
// a recorder's that writes as it goes), before it (as phones mostly write),
// or spread over fragments written along with the audio.
enum class Mp4Layout { sampleTableLast, sampleTableFirst, fragmented };

// Runs `command` (the program, found on PATH, then its arguments) and waits
// for it; throws std::runtime_error naming the command unless it exits with 0.
void runCommand(const std::vector<std::string>& command);

// Encodes `source` (any audio file ffmpeg reads) as an M4A file at `target`
// with the ffmpeg command; `target`.
std::filesystem::path encodeMp4(const std::filesystem::path& source, const std::filesystem::path& target,
                                Mp4Codec codec, Mp4Layout layout = Mp4Layout::sampleTableLast,
                                const std::vector<std::string>& extraArguments = {});

// The audio of the MP4 file `source` `times` over, its packets copied as
// they are (nothing encoded again, so that hours take a moment), laid out
// as `layout` says; `target`.
std::filesystem::path repeatMp4(const std::filesystem::path& source, const std::filesystem::path& target,
                                int times, Mp4Layout layout = Mp4Layout::sampleTableLast);

// Speaks `text` with espeak-ng into a WAV file (22050 Hz, mono, 16 bits);
// `target`.
std::filesystem::path speak(const std::string& text, const std::filesystem::path& target);

// An MP4 file of one second of a small test picture and no audio; `target`.
std::filesystem::path writeVideoOnlyMp4(const std::filesystem::path& target);

// Box surgery on files ffmpeg wrote, for what no muxer writes; each throws
// std::runtime_error when the file lacks the box.
//
// Overwrites bytes 4000 to 9000 of the "mdat" box's audio with noise, so
// that the audio before them decodes and the packets there do not.
void damageMp4AudioData(const std::filesystem::path& path);
// The duration in the audio track's "mdhd" box (version 0).
void setTrackDuration(const std::filesystem::path& path, uint32_t duration);
// Sets every fragment's default sample duration ("tfhd") to 0, so that the
// packets of a file fragmented at every frame carry timestamps but no
// durations.
void dropFragmentDurations(const std::filesystem::path& path);
// The sample count the first fragment's run ("trun") claims.
void setFirstFragmentSampleCount(const std::filesystem::path& path, uint32_t count);
// Every fragment's base media decode time ("tfdt"), where the packets'
// timestamps start.
void setFragmentDecodeTime(const std::filesystem::path& path, uint64_t time);
// The rate in an ALAC track's codec configuration (the "alac" box inside its
// sample entry), which the track's own timing does not repeat.
void setAlacConfigurationSampleRate(const std::filesystem::path& path, uint32_t sampleRate);

// Every sample duration in the track's time-to-sample table ("stts").
void setSampleDurations(const std::filesystem::path& path, uint32_t duration);
// Empties the track's sample table: no durations ("stts"), sample sizes
// ("stsz"), chunks ("stsc") or chunk offsets ("stco"); the audio stays in
// the file.
void emptySampleTable(const std::filesystem::path& path);
// Every fragment's base data offset ("tfhd"), from which the positions of
// its samples count.
void setFragmentBaseDataOffset(const std::filesystem::path& path, uint64_t offset);

// The samples per chunk of every entry in the track's sample-to-chunk table
// ("stsc").
void setSamplesPerChunk(const std::filesystem::path& path, uint32_t samples);
// The media time at which the track's first edit ("elst", version 0) starts
// presenting its samples.
void setEditMediaTime(const std::filesystem::path& path, uint32_t mediaTime);
// The first edit's duration, in seconds of the movie's time scale ("mvhd").
void setEditDuration(const std::filesystem::path& path, double seconds);

// Cuts the file down to `fraction` of its bytes.
void truncateFile(const std::filesystem::path& path, double fraction);

} // namespace platform::audio::testing
