/*
 * Cuts incoming mono audio into chunks of fixed length that may overlap. Samples lie in a flat
 * buffer whose first entry has the time `bufferStartTime_` and whose first `writeIndex_` entries
 * are filled; the two must move together, or chunk times drift. write() appends under the
 * exclusive lock and then passes due chunks to the bound callback outside it. With no callback
 * bound, chunks wait for readChunkIfAvailable(), as far as the buffer has room. Methods ending in
 * Locked expect the caller to hold `lock_` exclusively.
 */
#include "Korvane/Audio/AudioStream.h"

#include "Korvane/Audio/AudioStreamError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace korvane {

using platform::audio::AudioFormat;
using platform::audio::CommonFormat;

namespace {

// Durations become sample counts by rounding half away from zero.
int64_t sampleCount(double seconds, double sampleRate) {
    return static_cast<int64_t>(std::round(seconds * sampleRate));
}

} // namespace

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate), chunkDuration_(chunkDuration), chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(sampleCount(chunkDuration_, sampleRate)), skipSize_(sampleCount(chunkSkip_, sampleRate)),
      chunkingStrategy_(chunkingStrategy), converter_(sampleRate, false) {
    if (chunkSize_ < 1) throw AudioStreamError::invalidChunkDuration();
    // A skip longer than the chunk would leave samples between two chunks that no chunk holds.
    if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError::invalidChunkSkip();
    // By default one chunk plus one skip: 1 s chunks with a 0.25 s skip at 16000 Hz give 16000 +
    // 4000 = 20000 samples.
    const int64_t capacity = sampleCount(bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration_), sampleRate);
    if (capacity < chunkSize_) throw AudioStreamError::bufferTooSmall();
    buffer_.assign(static_cast<size_t>(capacity), 0.0f);

    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // The zeros already in the buffer count as audio before the start.
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        // With 1 s chunks and a 0.25 s skip, 12000 zeros count as held and the buffer starts 0.75
        // s before the stream, so the first full chunk is due after 4000 real samples.
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        writeIndex_ = 0;
        // The first chunk is one skip long, and takeChunkLocked() lengthens the next ones up to
        // the full size, for example 4000, 8000, 12000, then 16000 samples.
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        writeIndex_ = 0;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock guard(lock_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::bind(Callback callback) {
    // Shared so that deliverChunks() can hold its own reference and call it without the lock; a
    // callback unbound meanwhile lives until its call returns.
    auto stored = std::make_shared<const Callback>(std::move(callback));
    std::unique_lock guard(lock_);
    callback_ = std::move(stored);
}

void AudioStream::bind(platform::dispatch::TaskPriority priority, Callback callback) {
    auto shared = std::make_shared<const Callback>(std::move(callback));
    bind(Callback([priority, shared](std::vector<float> samples, double startTime) {
        // Each chunk gets a task of its own, and nothing here makes one wait for the one before. A
        // callback that needs chunks in order must sort them by start time.
        platform::dispatch::startDetachedTask(priority, [shared, samples = std::move(samples), startTime]() mutable {
            (*shared)(std::move(samples), startTime);
        });
    }));
}

void AudioStream::unbind() {
    std::unique_lock guard(lock_);
    callback_.reset();
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    if (samples.empty()) return;
    {
        std::unique_lock guard(lock_);
        const auto count = static_cast<int64_t>(samples.size());
        const auto capacity = static_cast<int64_t>(buffer_.size());
        // How many samples may remain once an overflow has pushed old ones out: just the next
        // chunk when only recent audio matters, otherwise a full buffer.
        const int64_t shiftTarget =
            chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity;
        if (atTime) {
            // `atTime` is taken as the time at which these samples end. With a start of 0, 16000
            // samples held, 1600 arriving and 1.2 s at 16000 Hz, the gap is 19200 - 17600 = 1600
            // samples of silence.
            const int64_t gap =
                sampleCount(*atTime, sampleRate_) - (sampleCount(bufferStartTime_, sampleRate_) + writeIndex_ + count);
            if (gap > 0) {
                // Leave room for the samples that follow the silence.
                appendLocked(nullptr, gap, capacity - count, shiftTarget - count);
            } else if (gap < 0) {
                // The write overlaps audio already held, so the index steps back and the new
                // samples replace the newest old ones. Stepping back past the first entry moves
                // the buffer's start time earlier instead.
                writeIndex_ += gap;
                if (writeIndex_ < 0) {
                    bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        appendLocked(samples.data(), count, capacity, shiftTarget);
    }
    // Called after the lock is released, because it locks again itself and the callback may call
    // into this stream.
    deliverChunks();
}

void AudioStream::write(const platform::audio::PcmBuffer& buffer, std::optional<double> atTime) {
    const AudioFormat& format = buffer.format();
    if (format.commonFormat == CommonFormat::pcmFloat32 && format.channelCount == 1 && !format.interleaved &&
        format.sampleRate == sampleRate_) {
        write(std::span<const float>(buffer.floatChannelData(0), buffer.frameLength()), atTime);
        return;
    }
    const auto converted =
        converter_.convertBuffer(buffer, converter_.targetFormat(), AudioConverter::defaultOutputSliceFrames);
    write(std::span<const float>(converted), atTime);
}

void AudioStream::write(const platform::audio::CaptureSampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const auto buffer = converter_.extractAVAudioPCMBuffer(sampleBuffer);
    const auto converted =
        converter_.convertBuffer(*buffer, converter_.targetFormat(), AudioConverter::defaultOutputSliceFrames);
    write(std::span<const float>(converted), atTime);
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    // A cheap look under the shared lock, so that polling without a due chunk does not take the
    // exclusive one.
    if (!hasNewChunk()) return std::nullopt;
    std::unique_lock guard(lock_);
    // Another reader may have taken the chunk since the check.
    return takeChunkLocked();
}

void AudioStream::deliverChunks() {
    std::shared_ptr<const Callback> callback;
    {
        std::shared_lock guard(lock_);
        callback = callback_;
    }
    while (callback) {
        if (!hasNewChunk()) return;
        std::optional<Chunk> next;
        {
            std::unique_lock guard(lock_);
            next = takeChunkLocked();
        }
        if (!next) return;
        (*callback)(std::move(next->chunk), next->chunkStartTime);
        // Fetched anew for each chunk, so a bind() or unbind() made during the call applies to the
        // next one. The guard ends with the loop body, before hasNewChunk() locks again.
        std::shared_lock guard(lock_);
        callback = callback_;
    }
}

// Null `samples` stands for silence. With 18000 held, 4000 arriving and both capacity and target
// at 20000, the oldest 2000 are forgotten and the buffer ends up full.
void AudioStream::appendLocked(const float* samples, int64_t count, int64_t capacity, int64_t shiftTarget) {
    if (count <= 0) return;
    if (writeIndex_ + count > capacity) forgetLocked(writeIndex_ + count - shiftTarget);
    int64_t dropped = 0;
    if (writeIndex_ < 0) {
        // The write alone is longer than what may stay: keep its newest part.
        dropped = -writeIndex_;
        writeIndex_ = 0;
        if (shiftTarget <= 0) return;
    }
    const int64_t stored = count - dropped;
    if (stored <= 0) return;
    float* destination = buffer_.data() + writeIndex_;
    if (samples != nullptr) {
        std::memcpy(destination, samples + dropped, static_cast<size_t>(stored) * sizeof(float));
    } else {
        std::fill_n(destination, stored, 0.0f);
    }
    writeIndex_ += stored;
}

// May be asked to forget more than is held. The index then goes negative, which appendLocked()
// reads as the number of incoming samples to skip.
void AudioStream::forgetLocked(int64_t count) {
    if (count > 0 && count < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + count, static_cast<size_t>(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::optional<AudioStream::Chunk> AudioStream::takeChunkLocked() {
    const int64_t length = temporaryChunkSize_;
    if (writeIndex_ < length) return std::nullopt;
    Chunk result;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        result.chunk.assign(buffer_.begin(), buffer_.begin() + length);
        result.chunkStartTime = bufferStartTime_;
        // While chunks still grow, nothing is forgotten, so each starts at the same sample as the
        // last. At full size the start advances by one skip and the rest stays as overlap.
        if (length == chunkSize_) {
            forgetLocked(skipSize_);
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, length + skipSize_);
        }
    } else {
        // Takes the newest samples and passes over older ones: with 18000 held and a length of
        // 16000, the chunk starts at 2000, which is 0.125 s after the buffer's start at 16000 Hz.
        const int64_t start = writeIndex_ - length;
        result.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        result.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
        if (length == chunkSize_) {
            forgetLocked(writeIndex_ - overlapSize());
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, length + skipSize_);
        }
    }
    return result;
}

} // namespace korvane
