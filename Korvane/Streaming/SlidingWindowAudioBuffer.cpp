/*
 * Cuts a growing sample stream into overlapping windows whose centre chunks lie end to end, and
 * hands each one to a callback. Positions count from the start of the stream; subtracting
 * bufferStartIndex_ turns them into offsets in the retained samples. Appending cuts windows once
 * their right context is there, and flushing covers what is left.
 */
#include "Korvane/Streaming/SlidingWindowAudioBuffer.h"

#include <algorithm>

namespace korvane {

namespace {

// Truncated toward zero. Durations that validation refuses (negative, not
// finite, beyond a window) are held inside 0 to one window, so that a
// recognizer started without validation cannot make the arithmetic below
// undefined.
std::int64_t samplesOf(double seconds) {
    const double product = seconds * 16000;
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(product >= 0)) return 0;
    if (product >= static_cast<double>(SlidingWindowAsrConfig::maximumWindowSamples))
        return SlidingWindowAsrConfig::maximumWindowSamples;
    return static_cast<std::int64_t>(product);
}

} // namespace

SlidingWindowAudioBuffer::SlidingWindowAudioBuffer(const SlidingWindowAsrConfig& config) : config_(config) {}

SlidingWindowAudioBuffer::Geometry SlidingWindowAudioBuffer::geometry() const {
    return {samplesOf(config_.chunkSeconds), samplesOf(config_.leftContextSeconds),
            samplesOf(config_.rightContextSeconds)};
}

// Takes buffer offsets, not stream positions; callers check the range first.
std::vector<float> SlidingWindowAudioBuffer::copy(std::int64_t first, std::int64_t last) const {
    return std::vector<float>(sampleBuffer_.begin() + first, sampleBuffer_.begin() + last);
}

// Runs after the centre has advanced, so subtracting a chunk and the left context gives the start
// of the window just cut. That chunk is kept because the last flushed window may reach back into
// it.
void SlidingWindowAudioBuffer::trim(const Geometry& g) {
    const std::int64_t target = std::max<std::int64_t>(0, nextWindowCenterStart_ - g.left - g.chunk);
    const std::int64_t drop = target - bufferStartIndex_;
    if (drop > 0 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

void SlidingWindowAudioBuffer::appendSamplesAndProcess(std::span<const float> samples,
                                                       const WindowProcessor& processWindow,
                                                       const CancellationCheck& isCancelled) {
    const Geometry g = geometry();
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    while (endIndex() >= nextWindowCenterStart_ + g.chunk + g.right && !(isCancelled && isCancelled())) {
        // With chunk 160000, left 32000 and right 32000, the first window is 0 to 192000 and the
        // second, cut once 352000 samples have arrived, is 128000 to 352000.
        const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - g.left);
        const std::int64_t windowEnd = nextWindowCenterStart_ + g.chunk + g.right;
        const std::int64_t first = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
        const std::int64_t last = windowEnd - bufferStartIndex_;
        // A chunk of no samples would never advance.
        if (static_cast<std::int64_t>(sampleBuffer_.size()) < last || last - first <= 0 || g.chunk <= 0) break;
        processWindow(copy(first, last), windowStart, false);
        nextWindowCenterStart_ += g.chunk;
        trim(g);
    }
}

void SlidingWindowAudioBuffer::flushRemaining(const WindowProcessor& processWindow,
                                              const CancellationCheck& isCancelled) {
    const Geometry g = geometry();
    while (nextWindowCenterStart_ < endIndex() && !(isCancelled && isCancelled())) {
        const std::int64_t end = endIndex();
        const std::int64_t remaining = end - nextWindowCenterStart_;
        if (remaining <= 0) break;
        // Without a chunk length the whole rest is one window.
        const std::int64_t length = g.chunk > 0 ? std::min(remaining, g.chunk) : remaining;
        const std::int64_t centerEnd = nextWindowCenterStart_ + length;
        std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - g.left);
        const bool isLast = centerEnd >= end;
        // With the same sizes, a stream ending at 400000 with its next centre at 320000 has 80000
        // samples left. The start moves back from 288000 to 208000, so the window holds 192000
        // samples.
        if (isLast) windowStart = std::min(windowStart, std::max<std::int64_t>(0, centerEnd - g.chunk - g.left));
        const std::int64_t first = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
        const std::int64_t upto = centerEnd - bufferStartIndex_;
        if (first >= upto || static_cast<std::int64_t>(sampleBuffer_.size()) < upto) break;
        processWindow(copy(first, upto), windowStart, isLast);
        nextWindowCenterStart_ += length;
        trim(g);
    }
}

void SlidingWindowAudioBuffer::reset() {
    // All three are cleared together, since endIndex and every offset are derived from them.
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
}

} // namespace korvane
