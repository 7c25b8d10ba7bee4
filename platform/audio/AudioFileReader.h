#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform::audio {

// Reads an audio file of any container and encoding the audio library
// knows (CAF, WAV, AIFF, FLAC, Ogg, …), and AAC or ALAC audio in MP4/M4A
// files, as 32-bit float samples.
class AudioFileReader {
public:
    // Throws AudioFileError when the file cannot be opened or decoded.
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // 32-bit float, one buffer per channel, at the file's rate and channels.
    const AudioFormat& processingFormat() const { return processingFormat_; }
    // Frames in the file.
    int64_t length() const { return length_; }
    // The next frame `read` returns.
    int64_t framePosition() const { return framePosition_; }

    // Moves the read position to `frame` (0 ... length()). Throws
    // AudioFileError for a position outside the file or a file that cannot seek.
    // In an MP4 file a seek decodes its way there (from the start when going
    // back), so that the frames after it are the ones reading through gives.
    void seek(int64_t frame);

    // Reads up to `frameCount` frames (no more than the buffer holds) into
    // `buffer`, which must be in the processing format, and sets its frame
    // length; 0 frames at the end of the file. Throws AudioFileError.
    void read(PcmBuffer& buffer, uint32_t frameCount);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    AudioFormat processingFormat_;
    int64_t length_ = 0;
    int64_t framePosition_ = 0;
    std::vector<float> interleaved_;
    std::vector<float*> channelPointers_;
};

} // namespace platform::audio
