#pragma once

#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

// The longest audio a file is read to unless the caller says otherwise, in
// seconds: well past any dictation or an ordinary long recording, while a
// file of a few kilobytes that decodes to days of audio is refused before
// it costs gigabytes.
inline constexpr double defaultMaximumAudioFileDuration = 6 * 3600.0;

struct AudioFileReadOptions {
    // The longest audio the file is read to, in seconds at its own rate.
    double maximumDuration = defaultMaximumAudioFileDuration;
};

// Reads an audio file of any container and encoding the audio library
// knows (CAF, WAV, AIFF, FLAC, Ogg, …), and AAC or ALAC audio in MP4/M4A
// files, as 32-bit float samples.
//
// Whatever its header claims, a file costs a bounded amount of memory: the
// reader refuses rates and channel counts outside the ranges in
// AudioFormat.h, reads in pieces of a fixed size in bytes and never reads
// past the duration it may read to. A NaN or infinite sample comes out as 0
// (silence) and a finite one beyond full scale as -1 or 1, each counted, so
// that one damaged sample cannot spread through a resampler into a
// recognizer's input.
//
// Where a header and the audio disagree, the audio is believed: a CAF, WAV,
// RF64 or AIFF data size that says nothing (0, -1 or 0xFFFFFFFF) runs to the
// end of the file however long it is, one that lags behind the samples
// after it is read past (AudioChunkWalk says when a size holds), a FLAC
// total or an MP3 frame count is checked by counting the frames at
// opening, and audio that the library ends cleanly before the header's
// length ends the file there. A chunk header that cannot be true (a rate of
// NaN or 0, no channels, two format or data chunks, samples that start past
// the end) is refused in the reader's own words before the library reads it.
class AudioFileReader {
public:
    // Throws AudioFileError when the file cannot be opened or decoded, its
    // rate or channel count lies outside the ranges read, a chunk header
    // cannot be true, or a FLAC file's frames are coded at another rate than
    // its header's; of the kind
    // `longerThanAllowed` when its header or its counted frames last longer
    // than `options.maximumDuration` (a count stops there).
    explicit AudioFileReader(const std::filesystem::path& path, AudioFileReadOptions options = {});
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // 32-bit float, one buffer per channel, at the file's rate and channels.
    const AudioFormat& processingFormat() const { return processingFormat_; }
    // Frames in the file. Where the header does not know its length (a FLAC
    // stream written as it went, an Ogg file cut short, an MP3 file without
    // a Xing count) or may misstate it (any FLAC total or MP3 frame count),
    // the reader has counted them at opening by reading the file once to its
    // end, so this is never a header's placeholder taken for a length. Where the audio ends cleanly before it, `read` lowers it
    // to the frames there were.
    int64_t length() const { return length_; }
    // Whether `length()` was counted at opening rather than taken from the
    // header.
    bool lengthWasCounted() const { return lengthWasCounted_; }
    // The length the header claimed, where the audio has shown it wrong
    // (counted at opening, ended before it, or read past a chunk size that
    // lagged behind it); the caller says so once.
    std::optional<int64_t> headerLengthOverruled() const { return headerLengthOverruled_; }
    // NaN and infinite samples that `read` has given as 0 so far.
    int64_t nonFiniteSamplesReplaced() const { return nonFiniteSamplesReplaced_; }
    // Finite samples beyond full scale that `read` has given as -1 or 1.
    int64_t outOfRangeSamplesClipped() const { return outOfRangeSamplesClipped_; }
    // The next frame `read` returns.
    int64_t framePosition() const { return framePosition_; }
    // A new descriptor (close-on-exec, the caller's to close) of the very
    // file the reader opened, whatever stands under its name by now; -1 for
    // a file the reader no longer holds open (MP4, which FFmpeg reads).
    int duplicateFileDescriptor() const;

    // Moves the read position to `frame` (0 ... length()). Throws
    // AudioFileError for a position outside the file or a file that cannot seek.
    // In an MP4 file a seek decodes its way there (from the start when going
    // back), so that the frames after it are the ones reading through gives.
    void seek(int64_t frame);

    // Reads up to `frameCount` frames (no more than the buffer holds, and
    // never past `length()`) into `buffer`, which must be in the processing
    // format, and sets its frame length; 0 frames at the end of the file.
    // Throws AudioFileError where the library reports a read error (after
    // giving the frames it decoded before it), also at the end when
    // counting the length met one there. Audio the library
    // ends cleanly before `length()` (a file cut short, an overstated
    // header) ends the file: `length()` becomes the frames read.
    void read(PcmBuffer& buffer, uint32_t frameCount);

private:
    // Refuses a format outside the ranges read.
    void checkFormat(const std::filesystem::path& path) const;
    // Refuses a length beyond the most frames read.
    void checkLength(const std::filesystem::path& path) const;
    AudioFileError longerThanAllowed(const std::filesystem::path& path) const;
    struct Handle;
    struct FrameCount {
        int64_t frames = 0;
        // Empty where the frames ended cleanly.
        std::string error;
    };
    // Reads `handle` to its end; throws `longerThanAllowed` as soon as the
    // frames pass the most read.
    FrameCount countFrames(Handle& handle, const std::filesystem::path& path);
    void setMaximumFrames();
    // Counts an MP3 file's frames in a view that hides its frame count and
    // length, bounded by the most read, and takes them for its length;
    // false where the file is left to be read as it opened. `opened`: the
    // file opened as it stands, with `headerLength` where it knew one.
    bool countMp3Length(const std::filesystem::path& path, bool opened, std::optional<int64_t> headerLength);
    // Why the library refused to open the view.
    static std::string openRefusal(const Handle& handle);
    // Back to frame 0, opening the view anew where the library cannot seek.
    bool returnToStart(Handle& handle) const;
    // Counts the open file, takes the frames read as its length and returns
    // to frame 0; a read error that ends the count is kept for the read
    // that reaches that frame.
    void countLength(const std::filesystem::path& path);
    // Decodes the next piece of a fixed number of frames into `decoded_`;
    // false when none came. The decoders are always asked for the same
    // pieces, so that where damage stops them, the frames given before it
    // do not depend on how much a caller asks for at a time.
    bool decodePiece();

    std::unique_ptr<Handle> handle_;
    AudioFormat processingFormat_;
    double maximumDuration_ = defaultMaximumAudioFileDuration;
    // The most frames read, from the options and the file's rate.
    int64_t maximumFrames_ = 0;
    int64_t length_ = 0;
    int64_t framePosition_ = 0;
    bool lengthWasCounted_ = false;
    std::optional<int64_t> headerLengthOverruled_;
    int64_t nonFiniteSamplesReplaced_ = 0;
    int64_t outOfRangeSamplesClipped_ = 0;
    std::string endError_;
    // The decoded piece, one run of `decodedCapacity_` floats per channel,
    // of which `decodedFrames_` from `decodedStart_` are still to be given.
    std::vector<float> decoded_;
    uint32_t decodedCapacity_ = 0;
    uint32_t decodedStart_ = 0;
    uint32_t decodedFrames_ = 0;
    // A read error met while decoding: the frames before it are given
    // first, and the error with the read after them.
    std::optional<std::string> pendingError_;
    std::vector<float> interleaved_;
    std::vector<float*> channelPointers_;
};

} // namespace platform::audio
