#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform::audio {

// What goes into a new file: the stored sample encoding, rate and channels.
struct AudioFileSettings {
    CommonFormat sampleFormat = CommonFormat::pcmInt16;
    double sampleRate = 16000;
    uint32_t channelCount = 1;
};

// Writes a new audio file; the container follows the extension: ".caf",
// ".wav", ".aif"/".aiff" or ".flac". The header is brought up to date after
// every write, so a file cut short by a crash still opens with every frame
// of its completed writes.
class AudioFileWriter {
public:
    // Creates (or replaces) the file, private to its owner. The processing
    // format, in which buffers are handed in, is `commonFormat` at the
    // settings' rate and channels with the given interleaving. Throws
    // AudioFileError.
    AudioFileWriter(const std::filesystem::path& path, const AudioFileSettings& settings, CommonFormat commonFormat,
                    bool interleaved);
    // Closes the file.
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    const AudioFormat& processingFormat() const { return processingFormat_; }
    // Frames written so far.
    int64_t length() const { return length_; }

    // Appends the buffer's valid frames; its format must be the processing
    // format. Throws platform::foundation::PosixError when the system refused
    // the bytes (ENOSPC for a full volume), AudioFileError otherwise.
    void write(const PcmBuffer& buffer);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::filesystem::path path_;
    AudioFormat processingFormat_;
    int64_t length_ = 0;
    std::vector<std::byte> interleaved_;
};

} // namespace platform::audio
