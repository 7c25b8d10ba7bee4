/*
 * Feeds tests a sine tone in consecutive buffers and reads finished files back through libsndfile,
 * independently of the platform's own reader.
 */
#pragma once

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/testing/AudioSignals.h"

#include <sndfile.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace velmora::testing {

// Input buffers cut from one long signal, as a microphone tap delivers them;
// every channel carries the same signal.
class SignalSource {
public:
    SignalSource(double frequency, double sampleRate, size_t frames, uint32_t channels = 1)
        : rate_(sampleRate), channels_(channels), samples_(platform::testing::sine(frequency, sampleRate, frames)) {}

    std::unique_ptr<platform::audio::PcmBuffer> next(uint32_t frames) {
        auto buffer =
            platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(rate_, channels_), frames);
        for (uint32_t channel = 0; channel < channels_; ++channel) {
            for (uint32_t i = 0; i < frames; ++i) {
                // Past the last sample the signal starts over, so it must not be empty: with 4800
                // samples, position 4096 and i = 704 read sample 0. The tone joins smoothly when
                // whole periods fit, as 440 Hz does here at 48 kHz (44 periods).
                buffer->floatChannelData(channel)[i] = samples_[(position_ + i) % samples_.size()];
            }
        }
        buffer->setFrameLength(frames);
        // Moves on only after the channel loop, so that each channel gets the same stretch.
        position_ += frames;
        return buffer;
    }

private:
    double rate_;
    uint32_t channels_;
    std::vector<float> samples_;
    size_t position_ = 0;
};

// How libsndfile itself sees a file.
struct StoredAudio {
    int format = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;
};

inline StoredAudio readStored(const std::filesystem::path& path) {
    StoredAudio stored;
    // libsndfile wants the format zeroed before opening for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // A file that cannot be opened yields zeros and no samples, not an exception.
    if (!file) return stored;
    stored.format = info.format;
    stored.sampleRate = info.samplerate;
    stored.channels = info.channels;
    stored.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    // Counts single samples, interleaved across channels, and drops the tail if fewer could be
    // read than the header states.
    stored.samples.resize(static_cast<size_t>(sf_read_float(file, stored.samples.data(), stored.samples.size())));
    sf_close(file);
    return stored;
}

} // namespace velmora::testing
