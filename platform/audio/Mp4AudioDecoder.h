#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>

namespace platform::audio {

// The audio track of an MP4/M4A file (AAC or ALAC), decoded through FFmpeg
// for the audio-file reader; FFmpeg's headers stay in the source file.
//
// The track's extent is the one its edit list gives as FFmpeg's demuxer
// applies it, ending no later than its sample table: the encoder's priming
// before the first presented sample is dropped, and so is the padding after
// the last, so that the length known at opening is exactly the number of
// frames reading gives and frame 0 is the first sample of the recorded audio.
// Opening reads the packets once (not decoding them) to find that extent
// and to refuse a file cut short, encrypted or without samples before
// anything is read; it stops as soon as they show more audio than may be
// read, so that a long file costs no more to refuse than a short one. An AAC track whose timing cannot hold its packets (a
// sample table of one tick a packet) is read as it decodes instead: every
// frame whole, the length what decodes, the encoder's priming included.
class Mp4AudioDecoder {
public:
    // Whether the file starts like an ISO media file (MP4, M4A, MOV), the
    // files this decoder is for.
    static bool looksLikeMp4(const std::filesystem::path& path);

    // Throws AudioFileError when the file is not a complete MP4 file with a
    // readable, unprotected AAC or ALAC track that presents some of its
    // audio; of the kind `longerThanAllowed` when that audio lasts longer
    // than `maximumDuration` seconds.
    explicit Mp4AudioDecoder(const std::filesystem::path& path,
                             double maximumDuration = std::numeric_limits<double>::infinity());
    ~Mp4AudioDecoder();
    Mp4AudioDecoder(const Mp4AudioDecoder&) = delete;
    Mp4AudioDecoder& operator=(const Mp4AudioDecoder&) = delete;

    double sampleRate() const;
    uint32_t channelCount() const;
    int64_t length() const;

    // Decodes up to `frameCount` frames into `channels` (one array per
    // channel, each with room for `frameCount` floats) and gives how many;
    // fewer only at the end, or where the audio ends cleanly before its
    // length (0 once it has). Throws AudioFileError when decoding fails.
    uint32_t read(float* const* channels, uint32_t frameCount);

    // Moves to `frame` (0 ... length()). Frames are not presented
    // independently of the ones before them (AAC overlaps its blocks), so
    // the decoder goes forward from where it is, or from the start when
    // `frame` lies behind: what follows is to the bit what reading from the
    // start gives.
    void seek(int64_t frame);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::audio
