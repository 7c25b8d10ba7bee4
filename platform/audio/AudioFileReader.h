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

// libsndfile's description of an open file, kept out of this header.
struct SF_INFO;

namespace platform::audio {

// The longest audio a file is read to unless the caller says otherwise, in
// seconds: well past any dictation or an ordinary long recording, while a
// file of a few kilobytes that decodes to days of audio is refused before
// it costs gigabytes.
inline constexpr double defaultMaximumAudioFileDuration = 6 * 3600.0;

// The most samples (frames times channels) a file is decoded to, per second
// of the longest audio it may be read to: that duration at 96 kHz in stereo
// or 48 kHz in four channels. A file of a higher rate or more channels is
// read to a shorter duration, so that no rate or channel count makes reading
// a file, or refusing it, cost more: a few kilobytes of a constant FLAC
// signal decode to hours at hundreds of kilohertz in eight channels, minutes
// of decoding and converting.
inline constexpr double maximumDecodedSamplesPerSecond = 192000;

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
//
// Every check applies to the stream the library reads, past the ID3v2 tags
// it skips. The links of a chained Ogg file are read one after another,
// each by a decoder of its own, and an Ogg stream of audio is read among
// others (a skeleton first, a video); FLAC audio in Ogg is given to the
// library as the FLAC file its packets make. A file whose links, or joined
// MP3 files, change rate or channels is refused, naming the change.
class AudioFileReader {
public:
    // Throws AudioFileError when the file cannot be opened or decoded, its
    // rate or channel count lies outside the ranges read or changes within
    // it, a chunk header cannot be true, or a FLAC file's frames are coded
    // at another rate than its header's; of the kind `longerThanAllowed`
    // when its frames last longer than `options.maximumDuration`, or hold
    // more samples than `maximumDecodedSamplesPerSecond` over it (a count
    // stops there; a header that claims more is counted up to there).
    explicit AudioFileReader(const std::filesystem::path& path, AudioFileReadOptions options = {});
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // 32-bit float, one buffer per channel, at the file's rate and channels.
    const AudioFormat& processingFormat() const { return processingFormat_; }
    // Frames in the file. Where the header does not know its length (a FLAC
    // stream written as it went, an Ogg file cut short, an MP3 file without
    // a Xing count), may misstate it (any FLAC total or MP3 frame count) or
    // claims more than may be read, the reader has counted them at opening
    // by reading the file once to its end, so this is never a header's
    // placeholder taken for a length. Where the audio ends cleanly before
    // it, `read` lowers it to the frames there were.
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
    // file the reader opened, whatever stands under its name by now; -1
    // where it cannot be had.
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
    // header) ends the file: `length()` becomes the frames read; but where
    // the file has lost bytes since it was opened, that end is an
    // AudioFileError saying the file was shortened while it was read.
    void read(PcmBuffer& buffer, uint32_t frameCount);

private:
    struct View;
    struct Part;
    struct Handle;
    struct Measured {
        int64_t frames = 0;
        bool counted = false;
        // What the header said, where the count overruled it.
        std::optional<int64_t> claimed;
        // A read error that ended the count.
        std::string error;
    };
    // Opens the first part of the file (all of it, but in a chained Ogg
    // file) and takes its format and length.
    void openFirstPart(const std::filesystem::path& path);
    // The views of the links of an Ogg file to read; none where the file is
    // read as it stands. Throws where no link holds audio that is read.
    std::vector<View> oggLinks(const std::filesystem::path& path);
    // Opens the links after the first, refusing one of another format, and
    // adds their frames.
    void openLaterParts(const std::filesystem::path& path, const std::vector<View>& links);
    // The frames of the open `handle` (which a counted view may replace),
    // as many as `limit` at most.
    Measured measure(const std::filesystem::path& path, std::unique_ptr<Handle>& handle, const SF_INFO& info,
                     int64_t limit);
    // Makes `part` the one read from; the failure to open it otherwise.
    std::optional<std::string> openPart(size_t part);
    void checkFlacFrameRate(const std::filesystem::path& path, const Handle& handle, const SF_INFO& info) const;
    // Refuses MP3 files of other rates or channels joined end to end.
    void checkMp3Formats(const std::filesystem::path& path) const;
    AudioFileError formatChange(const std::filesystem::path& path, int64_t framesBefore, int sampleRate,
                                int channels) const;
    // `frames` at the file's rate, in seconds to a tenth.
    std::string secondsText(int64_t frames) const;
    // Refuses a format outside the ranges read.
    void checkFormat(const std::filesystem::path& path) const;
    // Refuses a length beyond the most frames read.
    void checkLength(const std::filesystem::path& path) const;
    AudioFileError longerThanAllowed(const std::filesystem::path& path) const;
    struct FrameCount {
        int64_t frames = 0;
        // Empty where the frames ended cleanly.
        std::string error;
    };
    // Reads `handle` to its end; throws `longerThanAllowed` as soon as the
    // frames pass `limit`.
    FrameCount countFrames(Handle& handle, const std::filesystem::path& path, int64_t limit);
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
    // Decodes the next piece of a fixed number of frames into `decoded_`;
    // false when none came. The decoders are always asked for the same
    // pieces, so that where damage stops them, the frames given before it
    // do not depend on how much a caller asks for at a time.
    bool decodePiece();
    // Where the file is shorter now than when it was opened, the error of
    // its audio ending at `frame`; none otherwise.
    std::optional<std::string> shortenedError(int64_t frame) const;

    std::unique_ptr<Handle> handle_;
    std::filesystem::path path_;
    // The parts of a chained Ogg file, each read by a decoder of its own
    // (empty for a file of one part), the one `handle_` reads and the frame
    // it starts at.
    std::vector<Part> parts_;
    size_t currentPart_ = 0;
    int64_t partStart_ = 0;
    // The frame after the last one decoded.
    int64_t decodedUpTo_ = 0;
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
