#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/CaptureSampleBuffer.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// Turns audio of any decodable format (a file, a PCM buffer, a captured
// sample buffer or mono samples at a known rate) into 32-bit float samples
// of one target format, giving the first output channel. Every call makes
// its own platform converter and buffers; the object keeps only its
// settings, so one converter may serve several threads at once. Failures
// are AudioConverterError, or the audio library's AudioFileError passed on
// unchanged.
//
// NaN and infinite samples are taken as silence wherever audio is read from
// a file or converted (one would otherwise spread over a resampler's whole
// filter length into a recognizer's input), with one warning per call that
// met any; a buffer or array already in the target format is copied as it
// is.
class AudioConverter {
public:
    static constexpr int64_t defaultOutputSliceFrames = 1048576;

    // 32-bit float, 16000 Hz, one channel, not interleaved: what every
    // recognizer of the package takes.
    static platform::audio::AudioFormat defaultTargetFormat();

    // No format means the default target format.
    explicit AudioConverter(std::optional<platform::audio::AudioFormat> targetFormat = std::nullopt,
                            bool debug = false);
    // Mono 32-bit float, not interleaved, at `sampleRate`.
    AudioConverter(double sampleRate, bool debug);

    const AppLogger& logger() const { return logger_; }
    const platform::audio::AudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    // The whole file at the target rate, mono, read to its end and to no
    // more than `readOptions.maximumDuration` (a longer file is the reader's
    // `longerThanAllowed` error, before its audio is converted). A read that
    // fails after the first chunk (a damaged file) ends the audio there with
    // a warning in the log; so does a header whose length the audio does not
    // bear out, and samples clipped to full scale. A result that cannot be
    // allocated is `failedToCreateBuffer`.
    std::vector<float> resampleAudioFile(const std::filesystem::path& url,
                                         platform::audio::AudioFileReadOptions readOptions = {}) const;
    // The same for a path, made absolute against the working folder first.
    std::vector<float> resampleAudioFilePath(const std::string& path) const;

    // A buffer already in the target format is copied out; anything else is
    // converted.
    std::vector<float> resampleBuffer(const platform::audio::PcmBuffer& buffer) const;
    std::vector<float> convertBuffer(const platform::audio::PcmBuffer& buffer,
                                     const platform::audio::AudioFormat& format,
                                     int64_t outputSliceFrames = defaultOutputSliceFrames) const;

    // Mono samples at `sampleRate`, converted to the target rate.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;

    // A PCM buffer in the sample buffer's own format holding a copy of its
    // samples.
    std::unique_ptr<platform::audio::PcmBuffer>
    extractAVAudioPCMBuffer(const platform::audio::CaptureSampleBuffer& sampleBuffer) const;
    // Always converted, even when already in the target format.
    std::vector<float> resampleSampleBuffer(const platform::audio::CaptureSampleBuffer& sampleBuffer) const;

private:
    // The next chunk of mono samples at the source rate, valid until the next
    // call; none at the end of the input. May throw.
    using NextChunk = std::function<std::optional<std::span<const float>>()>;

    bool isTargetFormat(const platform::audio::AudioFormat& format) const;
    // One warning for `count` (> 0) NaN or infinite samples of `source`.
    void warnOfNonFiniteSamples(int64_t count, const std::string& source) const;
    static std::vector<float> extractFloatArray(const platform::audio::PcmBuffer& buffer);
    static std::vector<float> extractMonoFloat32(const platform::audio::PcmBuffer& buffer);
    std::vector<float> linearResample(const platform::audio::PcmBuffer& buffer,
                                      const platform::audio::AudioFormat& format) const;
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double from, double to,
                                           int64_t sliceFrames) const;
    std::vector<float> streamResample(double from, double to, int64_t expectedInputFrames, int64_t maxChunkFrames,
                                      const NextChunk& nextChunk) const;

    AppLogger logger_;
    platform::audio::AudioFormat targetFormat_;
    bool debug_;
};

} // namespace korvane
