#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioFileError.h"
#include "platform/audio/Mp4AudioDecoder.h"

#include <sndfile.h>

#include <algorithm>
#include <string>

namespace platform::audio {

// One of the two roads: libsndfile for what it reads, FFmpeg for the MP4
// files it refuses.
struct AudioFileReader::Handle {
    SNDFILE* file = nullptr;
    std::unique_ptr<Mp4AudioDecoder> mp4;
    ~Handle() {
        if (file) sf_close(file);
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path) : handle_(std::make_unique<Handle>()) {
    SF_INFO info{};
    handle_->file = sf_open(path.c_str(), SFM_READ, &info);
    if (!handle_->file) {
        const std::string refusal = sf_strerror(nullptr);
        if (!Mp4AudioDecoder::looksLikeMp4(path)) {
            throw AudioFileError("Cannot open audio file " + path.string() + ": " + refusal);
        }
        handle_->mp4 = std::make_unique<Mp4AudioDecoder>(path);
        processingFormat_ = AudioFormat::standard(handle_->mp4->sampleRate(), handle_->mp4->channelCount());
        length_ = handle_->mp4->length();
        return;
    }
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        throw AudioFileError("Audio file " + path.string() + " has no usable audio format");
    }
    processingFormat_ = AudioFormat::standard(info.samplerate, static_cast<uint32_t>(info.channels));
    length_ = info.frames;
}

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::read(PcmBuffer& buffer, uint32_t frameCount) {
    if (buffer.format() != processingFormat_) {
        throw AudioFileError("Buffer format " + buffer.format().description() +
                             " does not match the file's processing format " + processingFormat_.description());
    }
    uint32_t wanted = std::min(frameCount, buffer.frameCapacity());
    uint32_t channels = processingFormat_.channelCount;
    buffer.setFrameLength(0);
    if (wanted == 0) return;
    if (handle_->mp4) {
        channelPointers_.resize(channels);
        for (uint32_t channel = 0; channel < channels; ++channel) {
            channelPointers_[channel] = buffer.floatChannelData(channel);
        }
        const uint32_t got = handle_->mp4->read(channelPointers_.data(), wanted);
        buffer.setFrameLength(got);
        framePosition_ += got;
        return;
    }
    interleaved_.resize(size_t{wanted} * channels);
    sf_count_t got = sf_readf_float(handle_->file, interleaved_.data(), wanted);
    if (got < 0 || (got < static_cast<sf_count_t>(wanted) && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
        throw AudioFileError(std::string("Cannot read audio file: ") + sf_strerror(handle_->file));
    }
    for (uint32_t channel = 0; channel < channels; ++channel) {
        float* destination = buffer.floatChannelData(channel);
        for (sf_count_t frame = 0; frame < got; ++frame) destination[frame] = interleaved_[frame * channels + channel];
    }
    buffer.setFrameLength(static_cast<uint32_t>(got));
    framePosition_ += got;
}

void AudioFileReader::seek(int64_t frame) {
    if (frame < 0 || frame > length_) {
        throw AudioFileError("Frame " + std::to_string(frame) + " lies outside the audio file");
    }
    if (handle_->mp4) {
        handle_->mp4->seek(frame);
    } else if (sf_seek(handle_->file, frame, SEEK_SET) < 0) {
        throw AudioFileError(std::string("Cannot seek in audio file: ") + sf_strerror(handle_->file));
    }
    framePosition_ = frame;
}

} // namespace platform::audio
