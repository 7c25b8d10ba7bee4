/*
 * Makes MP4 and WAV files for tests by running ffmpeg and espeak-ng, then falsifies chosen fields
 * in finished MP4 files. The encoders build an argument list, hand it to runCommand, which throws
 * unless the program succeeds, and return the target path. The editors read the whole file into
 * memory, find a box by its four-letter tag, overwrite bytes at fixed distances from that tag and
 * write the file back. They insert and remove nothing, so box sizes and other offsets stay as they
 * were. A check that throws does so before the write, which leaves the file on disk untouched.
 */
#include "platform/audio/testing/Mp4TestFiles.h"

#include "platform/audio/testing/SoundFiles.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

// POSIX leaves it to the program to declare this; it hands the child the same environment as the
// test.
extern char** environ;

namespace platform::audio::testing {

// Starts the program directly, with no shell between, so spaces and quotes in paths need no
// escaping. The list must hold at least the program's name, which is looked up in PATH.
void runCommand(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    std::string shown;
    for (const std::string& argument : command) {
        // posix_spawnp wants non-const pointers. They point into the strings of `command`, which
        // outlive the call.
        arguments.push_back(const_cast<char*>(argument.c_str()));
        shown += (shown.empty() ? "" : " ") + argument;
    }
    // The argument array has no count; a null pointer ends it.
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + shown);
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + shown);
    }
    // The exit status means something only after a normal exit; a child killed by a signal counts
    // as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + shown);
}

std::filesystem::path encodeMp4(const std::filesystem::path& source, const std::filesystem::path& target,
                                Mp4Codec codec, Mp4Layout layout, const std::vector<std::string>& extraArguments) {
    // With -nostdin ffmpeg cannot ask whether to overwrite, so -y answers beforehand. The source's
    // tags are dropped.
    std::vector<std::string> command{
        "ffmpeg", "-nostdin",      "-hide_banner",  "-loglevel", "error", "-y",
        "-i",     source.string(), "-map_metadata", "-1",        "-c:a",  codec == Mp4Codec::aac ? "aac" : "alac"};
    // ALAC is lossless and takes no target bit rate.
    if (codec == Mp4Codec::aac) command.insert(command.end(), {"-b:a", "128k"});
    if (layout == Mp4Layout::sampleTableFirst) command.insert(command.end(), {"-movflags", "+faststart"});
    // The opening moov then describes no samples; the fragments that follow carry their own
    // tables.
    if (layout == Mp4Layout::fragmented) command.insert(command.end(), {"-movflags", "+frag_keyframe+empty_moov"});
    // Options placed after the input and before the target apply to the output, and a later one
    // overrides an earlier one, such as the bit rate above.
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    command.push_back(target.string());
    runCommand(command);
    return target;
}

// Copies the packets without encoding them again. ffmpeg counts the repeats after the first pass,
// so 3 times becomes -stream_loop 2. `times` must be at least 1: 0 would become -1, which loops
// without end.
std::filesystem::path repeatMp4(const std::filesystem::path& source, const std::filesystem::path& target,
                                int times, Mp4Layout layout) {
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",       "error",
                                     "-y",     "-stream_loop", std::to_string(times - 1), "-i", source.string(),
                                     "-map_metadata", "-1", "-c", "copy"};
    if (layout == Mp4Layout::sampleTableFirst) command.insert(command.end(), {"-movflags", "+faststart"});
    if (layout == Mp4Layout::fragmented) command.insert(command.end(), {"-movflags", "+frag_keyframe+empty_moov"});
    command.push_back(target.string());
    runCommand(command);
    return target;
}

std::filesystem::path speak(const std::string& text, const std::filesystem::path& target) {
    runCommand({"espeak-ng", "-v", "en-us", "-w", target.string(), text});
    return target;
}

// One second at five frames a second, with no audio track.
std::filesystem::path writeVideoOnlyMp4(const std::filesystem::path& target) {
    runCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=32x32:rate=5:duration=1", "-c:v", "mpeg4", target.string()});
    return target;
}

void damageMp4AudioData(const std::filesystem::path& path) {
    auto bytes = readFileBytes(path);
    const size_t data = findTag(bytes, "mdat");
    if (bytes.size() <= data + 9000) throw std::runtime_error("too little audio in " + path.string());
    // Starts 4000 bytes past the tag, so the audio before that stays intact. The pattern depends
    // only on the position, so repeated runs give the same damage, and the remainder is at most
    // 250, which fits a byte.
    for (size_t i = data + 4000; i < data + 9000; ++i) bytes[i] = static_cast<uint8_t>(i * 7919 % 251);
    writeFileBytes(path, bytes);
}

// The value counts in units of the track's time scale. The distance of 20 is the tag (4) plus four
// 32-bit fields, as in a version 0 box.
void setTrackDuration(const std::filesystem::path& path, uint32_t duration) {
    auto bytes = readFileBytes(path);
    // Version and flags, creation and modification times, time scale.
    putBigEndian32(bytes, findTag(bytes, "mdhd") + 20, duration);
    writeFileBytes(path, bytes);
}

void dropFragmentDurations(const std::filesystem::path& path) {
    auto bytes = readFileBytes(path);
    int fragments = 0;
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        // Comparing one byte first spares building a string at nearly every position.
        if (bytes[at] != 't' || std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)) != "tfhd") {
            continue;
        }
        // Flags: base data offset (0x01) and default sample duration (0x08),
        // as ffmpeg writes them; the duration follows the track and offset.
        const uint32_t flags = uint32_t{bytes.at(at + 5)} << 16 | uint32_t{bytes.at(at + 6)} << 8 | bytes.at(at + 7);
        // The mask also covers 0x02, a sample description index, which would lie before the
        // duration and shift it by four bytes. Without it the duration is at 4 (tag) + 4 (flags) +
        // 4 (track) + 8 (offset) = 20.
        if ((flags & 0x0B) != 0x09) throw std::runtime_error("a fragment header of another layout");
        putBigEndian32(bytes, at + 20, 0);
        ++fragments;
    }
    if (fragments == 0) throw std::runtime_error("no fragments in " + path.string());
    writeFileBytes(path, bytes);
}

// Changes the count alone; the run keeps its size and its entries, so the two can disagree.
void setFirstFragmentSampleCount(const std::filesystem::path& path, uint32_t count) {
    auto bytes = readFileBytes(path);
    // After the version and flags.
    putBigEndian32(bytes, findTag(bytes, "trun") + 8, count);
    writeFileBytes(path, bytes);
}

// Gives the same time to each fragment, whatever its place in the file.
void setFragmentDecodeTime(const std::filesystem::path& path, uint64_t time) {
    auto bytes = readFileBytes(path);
    int fragments = 0;
    for (int occurrence = 0;; ++occurrence) {
        size_t at = 0;
        try {
            // The search throws once there is no further occurrence, which ends the loop.
            at = findTag(bytes, "tfdt", occurrence);
        } catch (const std::runtime_error&) {
            break;
        }
        // Version 1: a 64-bit time after version and flags; version 0: 32.
        if (bytes.at(at + 4) == 1) {
            putBigEndian32(bytes, at + 8, static_cast<uint32_t>(time >> 32));
            putBigEndian32(bytes, at + 12, static_cast<uint32_t>(time));
        } else {
            // Only the low 32 bits fit here: 0x100000005 is stored as 5.
            putBigEndian32(bytes, at + 8, static_cast<uint32_t>(time));
        }
        ++fragments;
    }
    if (fragments == 0) throw std::runtime_error("no fragments in " + path.string());
    writeFileBytes(path, bytes);
}

// The sample entry around the box keeps its own rate.
void setAlacConfigurationSampleRate(const std::filesystem::path& path, uint32_t sampleRate) {
    auto bytes = readFileBytes(path);
    // The sample entry is the first "alac", the box inside it the second:
    // version and flags, then frame length (4), six one-byte fields,
    // maximum run (2), maximum frame bytes (4), average bit rate (4), rate.
    putBigEndian32(bytes, findTag(bytes, "alac", 1) + 4 + 4 + 20, sampleRate);
    writeFileBytes(path, bytes);
}

namespace {

// Widening before the shift keeps a high first byte out of the sign bit of an int; at() throws
// past the end.
uint32_t readBigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes.at(at)} << 24 | uint32_t{bytes.at(at + 1)} << 16 | uint32_t{bytes.at(at + 2)} << 8 |
           bytes.at(at + 3);
}

} // namespace

void setSampleDurations(const std::filesystem::path& path, uint32_t duration) {
    auto bytes = readFileBytes(path);
    // Version and flags, the entry count, then (count, duration) pairs.
    const size_t table = findTag(bytes, "stts");
    const uint32_t entries = readBigEndian32(bytes, table + 8);
    // The counts of the pairs stay. The second pair's duration, for example, lies at 12 + 8 + 4 =
    // 24 from the tag.
    for (uint32_t entry = 0; entry < entries; ++entry) putBigEndian32(bytes, table + 12 + 8 * entry + 4, duration);
    writeFileBytes(path, bytes);
}

void emptySampleTable(const std::filesystem::path& path) {
    auto bytes = readFileBytes(path);
    // The entry counts follow version and flags; the sample sizes' count
    // follows the size they would share.
    for (const char* box : {"stts", "stsc", "stco"}) putBigEndian32(bytes, findTag(bytes, box) + 8, 0);
    putBigEndian32(bytes, findTag(bytes, "stsz") + 12, 0);
    writeFileBytes(path, bytes);
}

void setFragmentBaseDataOffset(const std::filesystem::path& path, uint64_t offset) {
    auto bytes = readFileBytes(path);
    int fragments = 0;
    for (int occurrence = 0;; ++occurrence) {
        size_t at = 0;
        try {
            at = findTag(bytes, "tfhd", occurrence);
        } catch (const std::runtime_error&) {
            break;
        }
        // The offset (flag 0x01) follows version, flags and the track's id.
        if ((bytes.at(at + 7) & 0x01) == 0) throw std::runtime_error("a fragment header without a base data offset");
        // A 64-bit big-endian field, written as its high half and then its low half.
        putBigEndian32(bytes, at + 12, static_cast<uint32_t>(offset >> 32));
        putBigEndian32(bytes, at + 16, static_cast<uint32_t>(offset));
        ++fragments;
    }
    if (fragments == 0) throw std::runtime_error("no fragments in " + path.string());
    writeFileBytes(path, bytes);
}

void setSamplesPerChunk(const std::filesystem::path& path, uint32_t samples) {
    auto bytes = readFileBytes(path);
    // Version and flags, the entry count, then (first chunk, samples per
    // chunk, sample description) triples.
    const size_t table = findTag(bytes, "stsc");
    const uint32_t entries = readBigEndian32(bytes, table + 8);
    if (entries == 0) throw std::runtime_error("an empty sample-to-chunk table in " + path.string());
    // The first chunk numbers stay; the second triple's count lies at 12 + 12 + 4 = 28 from the
    // tag.
    for (uint32_t entry = 0; entry < entries; ++entry) putBigEndian32(bytes, table + 12 + 12 * entry + 4, samples);
    writeFileBytes(path, bytes);
}

void setEditMediaTime(const std::filesystem::path& path, uint32_t mediaTime) {
    auto bytes = readFileBytes(path);
    // Version and flags, the entry count, then the first entry's duration
    // and media time.
    const size_t edits = findTag(bytes, "elst");
    // Version 1 widens duration and media time to 64 bits, which would move the field from 16.
    if (bytes.at(edits + 4) != 0) throw std::runtime_error("an edit list of another version in " + path.string());
    putBigEndian32(bytes, edits + 16, mediaTime);
    writeFileBytes(path, bytes);
}

void setEditDuration(const std::filesystem::path& path, double seconds) {
    auto bytes = readFileBytes(path);
    // Version and flags, creation and modification times, then the scale
    // the edits are timed in.
    const size_t movie = findTag(bytes, "mvhd");
    if (bytes.at(movie + 4) != 0) throw std::runtime_error("a movie header of another version in " + path.string());
    const uint32_t scale = readBigEndian32(bytes, movie + 16);
    const size_t edits = findTag(bytes, "elst");
    if (bytes.at(edits + 4) != 0) throw std::runtime_error("an edit list of another version in " + path.string());
    // Edit durations use the movie's scale, not the track's: 1.5 seconds at a scale of 1000 is
    // stored as 1500. Fractions of a unit are cut off.
    putBigEndian32(bytes, edits + 12, static_cast<uint32_t>(seconds * scale));
    writeFileBytes(path, bytes);
}

// `fraction` is the part kept: 0.75 of 1000 bytes leaves 750. Above 1 the file would grow, filled
// with zeros.
void truncateFile(const std::filesystem::path& path, double fraction) {
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, static_cast<uintmax_t>(static_cast<double>(size) * fraction));
}

} // namespace platform::audio::testing
