#pragma once

#include "Korvane/Audio/AudioConverter.h"
#include "platform/audio/CaptureSampleBuffer.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/dispatch/DetachedTask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace korvane {

enum class AudioStreamChunkingStrategy {
    // Chunks come from the front of the buffer, which then moves on by the skip.
    useFixedSkip,
    // Each chunk is the newest samples; older ones are dropped.
    useMostRecent,
};

enum class AudioStreamStartupStrategy {
    // The first chunk comes after one skip, its leading part silence.
    startSilent,
    // Chunks grow by one skip per read until they reach the full length.
    rampUpChunkSize,
    // The first chunk comes once a full chunk has been written.
    waitForFullChunk,
};

// Cuts an open-ended flow of audio into fixed-length, overlapping chunks of
// mono 32-bit float samples at one rate, each with the stream time of its
// first sample. Chunks are pulled by the caller or pushed to a bound callback
// as soon as a write makes them available. The buffer has a fixed capacity:
// when writes outrun reads, the oldest samples are dropped. Any thread may
// write and read; every field is guarded by one reader-writer lock.
class AudioStream {
public:
    // Called with a chunk's samples and its start time, on the writing
    // thread, outside the stream's lock (so it may call back into the
    // stream). May throw; the write then fails with that error.
    using Callback = std::function<void(std::vector<float>, double)>;

    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0;
    };

    // Durations become sample counts rounded half away from zero. No skip
    // means one chunk duration; no capacity means skip + duration. Throws
    // AudioStreamError: invalidChunkDuration (under one sample),
    // invalidChunkSkip (under one sample, or longer than a chunk),
    // bufferTooSmall (capacity below one chunk).
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    int64_t chunkSize() const { return chunkSize_; }
    int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

    void bind(Callback callback);
    // The callback takes the chunk as any collection that can be built from
    // a range of floats.
    template <typename Collection>
    void bind(std::function<void(Collection, double)> callback) {
        bind(Callback([callback = std::move(callback)](std::vector<float> samples, double startTime) {
            callback(Collection(samples.begin(), samples.end()), startTime);
        }));
    }
    // Every chunk starts a task of its own at `priority` that runs the
    // callback; the write does not wait for it, and the tasks of successive
    // chunks are not ordered with respect to each other. Nobody receives a
    // failure of the callback.
    void bind(platform::dispatch::TaskPriority priority, Callback callback);
    template <typename Collection>
    void bind(platform::dispatch::TaskPriority priority, std::function<void(Collection, double)> callback) {
        bind(priority, Callback([callback = std::move(callback)](std::vector<float> samples, double startTime) {
                 callback(Collection(samples.begin(), samples.end()), startTime);
             }));
    }
    void unbind();

    // Appends samples; with `atTime`, the samples are placed so that they end
    // at that stream time (a gap is filled with silence, an overlap moves the
    // write position back). Then hands every available chunk to the bound
    // callback. Throws what the callback throws, and conversion errors.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    // Any other range of floats is copied into an array first.
    template <std::ranges::input_range Samples>
    requires(!std::is_convertible_v<const Samples&, std::span<const float>> &&
             std::is_convertible_v<std::ranges::range_value_t<Samples>, float>) void write(const Samples& samples,
                                                                                           std::optional<double>
                                                                                               atTime = std::nullopt) {
        std::vector<float> copied;
        for (auto&& sample : samples) copied.push_back(static_cast<float>(sample));
        write(std::span<const float>(copied), atTime);
    }
    // Used as it is when already mono 32-bit float, not interleaved, at the
    // stream's rate; converted otherwise.
    void write(const platform::audio::PcmBuffer& buffer, std::optional<double> atTime = std::nullopt);
    // Always converted.
    void write(const platform::audio::CaptureSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    std::optional<Chunk> readChunkIfAvailable();
    // Calls `body` with the next chunk as a `Collection` and its start time
    // and gives its result; nothing, without calling it, when no chunk is
    // available. A body that returns nothing makes this give whether it ran.
    template <typename Collection, typename Body>
    auto withChunkIfAvailable(Body&& body) {
        using Result = std::invoke_result_t<Body&, Collection, double>;
        auto next = readChunkIfAvailable();
        if constexpr (std::is_void_v<Result>) {
            if (!next) return false;
            body(Collection(next->chunk.begin(), next->chunk.end()), next->chunkStartTime);
            return true;
        } else {
            if (!next) return std::optional<Result>();
            return std::optional<Result>(
                body(Collection(next->chunk.begin(), next->chunk.end()), next->chunkStartTime));
        }
    }

private:
    void appendLocked(const float* samples, int64_t count, int64_t capacity, int64_t shiftTarget);
    void forgetLocked(int64_t count);
    std::optional<Chunk> takeChunkLocked();
    void deliverChunks();

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    const int64_t chunkSize_;
    const int64_t skipSize_;
    const AudioStreamChunkingStrategy chunkingStrategy_;
    int64_t writeIndex_ = 0;
    std::shared_ptr<const Callback> callback_;
    int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex lock_;
    AudioConverter converter_;
};

} // namespace korvane
