#pragma once

#include "Korvane/Streaming/SlidingWindowAsrConfig.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace korvane {

// The sliding-window recognizer's retained audio and its window cutting:
// windows of left context, centre chunk and right context are cut while
// audio arrives, consecutive centres tile the stream, the retained audio is
// trimmed to the start of the last window, and the tail is flushed in
// windows without right context when the input ends. Positions are sample
// indices at 16 kHz since creation or the last reset. The recognizer owns
// one and calls it from inside its serialised operations.
class SlidingWindowAudioBuffer {
public:
    // Decodes one window: its samples, its first stream sample and whether
    // it is the stream's last. Whatever it does, the next window follows.
    using WindowProcessor =
        std::function<void(std::vector<float> window, std::int64_t windowStartSample, bool isLastChunk)>;
    // Asked before each window; true stops the cutting.
    using CancellationCheck = std::function<bool()>;

    explicit SlidingWindowAudioBuffer(const SlidingWindowAsrConfig& config);

    // Appends the samples and cuts every window whose right context has
    // arrived.
    void appendSamplesAndProcess(std::span<const float> samples, const WindowProcessor& processWindow,
                                 const CancellationCheck& isCancelled = {});

    // Cuts the windows that cover the rest of the stream, the last one
    // reaching back to hold a whole chunk and its left context where the
    // stream is long enough.
    void flushRemaining(const WindowProcessor& processWindow, const CancellationCheck& isCancelled = {});

    // Forgets all audio: the next sample is sample 0 again.
    void reset();

    const std::vector<float>& sampleBuffer() const { return sampleBuffer_; }
    std::int64_t bufferStartIndex() const { return bufferStartIndex_; }
    std::int64_t nextWindowCenterStart() const { return nextWindowCenterStart_; }
    // Samples received since creation or the last reset.
    std::int64_t endIndex() const { return bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size()); }

private:
    struct Geometry {
        std::int64_t chunk;
        std::int64_t left;
        std::int64_t right;
    };

    Geometry geometry() const;
    std::vector<float> copy(std::int64_t first, std::int64_t last) const;
    // Drops the audio before the start of the window just decoded.
    void trim(const Geometry& geometry);

    SlidingWindowAsrConfig config_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
};

} // namespace korvane
