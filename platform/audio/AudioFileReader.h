#pragma once

#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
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
// AudioFormat.h and reads in pieces of a fixed size in bytes. A NaN or
// infinite sample comes out as 0 (silence), counted, so that one damaged
// sample cannot spread through a resampler into a recognizer's input.
class AudioFileReader {
public:
    // Throws AudioFileError when the file cannot be opened or decoded, or
    // its rate or channel count lies outside the ranges read; of the kind
    // `longerThanAllowed` when its audio lasts longer than
    // `options.maximumDuration`.
    explicit AudioFileReader(const std::filesystem::path& path, AudioFileReadOptions options = {});
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // 32-bit float, one buffer per channel, at the file's rate and channels.
    const AudioFormat& processingFormat() const { return processingFormat_; }
    // Frames in the file. Where the header does not know its length (a FLAC
    // stream written as it went, an Ogg file cut short), the reader has
    // counted them at opening by reading the file once to its end, so this
    // is never a header's placeholder taken for a length.
    int64_t length() const { return length_; }
    // Whether `length()` was counted at opening rather than taken from the
    // header.
    bool lengthWasCounted() const { return lengthWasCounted_; }
    // NaN and infinite samples that `read` has given as 0 so far.
    int64_t nonFiniteSamplesReplaced() const { return nonFiniteSamplesReplaced_; }
    // The next frame `read` returns.
    int64_t framePosition() const { return framePosition_; }

    // Moves the read position to `frame` (0 ... length()). Throws
    // AudioFileError for a position outside the file or a file that cannot seek.
    // In an MP4 file a seek decodes its way there (from the start when going
    // back), so that the frames after it are the ones reading through gives.
    void seek(int64_t frame);

    // Reads up to `frameCount` frames (no more than the buffer holds, and
    // never past `length()`) into `buffer`, which must be in the processing
    // format, and sets its frame length; 0 frames at the end of the file.
    // Throws AudioFileError, also where the audio ends before `length()`
    // (a file cut short after its header was written: "its audio ends at
    // frame N of L") and, at the end, when counting the length met a read
    // error there.
    void read(PcmBuffer& buffer, uint32_t frameCount);

private:
    // Refuses a format outside the ranges read.
    void checkFormat(const std::filesystem::path& path) const;
    // Refuses a length beyond the most frames read.
    void checkLength(const std::filesystem::path& path) const;
    AudioFileError longerThanAllowed(const std::filesystem::path& path) const;
    // Reads the open file to its end, takes the frames read as its length
    // and returns to frame 0 (opening `path` anew where the library cannot
    // seek back); a read error that ends the count is kept for the read
    // that reaches that frame.
    void countLength(const std::filesystem::path& path);
    // Up to `frames` frames into `channels` (room for `frames` floats each)
    // through a bounded interleaved buffer; fewer only at the end.
    uint32_t readLibraryFrames(float* const* channels, uint32_t frames);

    struct Handle;
    std::unique_ptr<Handle> handle_;
    AudioFormat processingFormat_;
    // The most frames read, from the options and the file's rate.
    int64_t maximumFrames_ = 0;
    int64_t length_ = 0;
    int64_t framePosition_ = 0;
    bool lengthWasCounted_ = false;
    int64_t nonFiniteSamplesReplaced_ = 0;
    std::string endError_;
    std::vector<float> interleaved_;
    std::vector<float*> channelPointers_;
};

} // namespace platform::audio
