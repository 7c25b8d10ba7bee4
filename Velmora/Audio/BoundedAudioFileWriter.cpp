#include "Velmora/Audio/BoundedAudioFileWriter.h"

#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Audio/NormalizedAudioLevel.h"
#include "platform/audio/AudioFileError.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace velmora {

using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PcmBuffer;
using platform::audio::PcmConverter;

namespace {

struct BoundedAudioFileWriterConstants {
    static constexpr double storageSampleRate = 16'000;
    // Kept back from the caller's budget for the file's header and the
    // converter's last samples.
    static constexpr int64_t reservedBytes = 65'536;
    // Slack per buffer in the size estimate, in output frames.
    static constexpr int64_t estimateSlackFrames = 8;
    static constexpr uint32_t outputSlackFrames = 32;
    static constexpr uint32_t flushFrames = 1'024;
};

const char* const invalidBufferLayout = "Ungültiges Audiopuffer-Layout";
const char* const unknownConversionFailure = "Unbekannter Audio-Konvertierungsfehler";
const char* const conversionNotFinished = "Audio-Konvertierung konnte nicht beendet werden";

// Hands one buffer to one conversion: the buffer on the first request, then
// "nothing for now", so the converter keeps its state for the next buffer.
struct ConverterInputProvider {
    const PcmBuffer* buffer;
    bool supplied = false;

    const PcmBuffer* operator()(uint32_t, PcmConverter::InputStatus& status) {
        if (supplied) {
            status = PcmConverter::InputStatus::noDataNow;
            return nullptr;
        }
        supplied = true;
        status = PcmConverter::InputStatus::haveData;
        return buffer;
    }
};

// Copies `count` frames from `offset` of `source` into the start of
// `destination`, checking every channel buffer's layout first; on any
// mismatch nothing is copied and the destination is left empty.
bool copyFrames(const PcmBuffer& source, uint32_t offset, uint32_t count, PcmBuffer& destination) {
    destination.setFrameLength(count);
    uint32_t channels = source.channelBufferCount();
    bool fits = channels >= 1 && channels == destination.channelBufferCount();
    std::vector<uint64_t> bytesPerFrame(fits ? channels : 0);
    for (uint32_t index = 0; fits && index < channels; ++index) {
        const auto& from = source.channelBuffer(index);
        const auto& to = destination.channelBuffer(index);
        uint32_t frames = source.frameLength();
        fits = from.data && to.data && frames != 0 && from.byteSize % frames == 0;
        if (!fits) break;
        bytesPerFrame[index] = from.byteSize / frames;
        fits = bytesPerFrame[index] * (uint64_t{offset} + count) <= from.byteSize &&
               bytesPerFrame[index] * count <= destination.channelBufferCapacity();
    }
    if (!fits) {
        destination.setFrameLength(0);
        return false;
    }
    for (uint32_t index = 0; index < channels; ++index) {
        const auto& from = source.channelBuffer(index);
        auto& to = destination.channelBuffer(index);
        std::memcpy(to.data, from.data + bytesPerFrame[index] * offset, bytesPerFrame[index] * count);
        to.byteSize = static_cast<uint32_t>(bytesPerFrame[index] * count);
    }
    return true;
}

} // namespace

BoundedAudioFileWriter::BoundedAudioFileWriter(const AudioFormat& inputFormat, double finishTimeout,
                                               LevelCallback onLevel, std::shared_ptr<platform::dispatch::Clock> clock)
    : inputFormat_(inputFormat), clock_(clock),
      queue_(std::make_shared<platform::dispatch::SerialQueue>("com.velmora.audio-writer", clock)), group_(clock),
      finishTimeout_(finishTimeout), onLevel_(std::move(onLevel)) {}

std::shared_ptr<BoundedAudioFileWriter> BoundedAudioFileWriter::make(const std::filesystem::path& fileURL,
                                                                     const AudioFormat& inputFormat, int64_t poolSize,
                                                                     uint32_t frameCapacity, int64_t maximumBytes,
                                                                     double finishTimeout, LevelCallback onLevel,
                                                                     std::shared_ptr<platform::dispatch::Clock> clock) {
    using Constants = BoundedAudioFileWriterConstants;
    std::shared_ptr<BoundedAudioFileWriter> writer(
        new BoundedAudioFileWriter(inputFormat, finishTimeout, std::move(onLevel), std::move(clock)));

    writer->storageFormat_ = AudioFormat{CommonFormat::pcmInt16, Constants::storageSampleRate, 1, false};
    writer->converter_ = PcmConverter::make(inputFormat, writer->storageFormat_);
    if (!writer->converter_) throw AudioRecorderError::unsupportedStorageFormat();

    writer->maximumBytes_ = std::max<int64_t>(maximumBytes - Constants::reservedBytes, 0);
    writer->bufferFrameCapacity_ = frameCapacity;

    bool heldElsewhere = false;
    writer->folderLock_ = RecordingLock::tryTake(fileURL.parent_path(), &heldElsewhere);
    if (heldElsewhere) {
        throw platform::audio::AudioFileError("Cannot create audio file " + fileURL.string() + ": " +
                                              std::strerror(EWOULDBLOCK));
    }
    writer->file_ = std::make_unique<platform::audio::AudioFileWriter>(
        fileURL, platform::audio::AudioFileSettings{CommonFormat::pcmInt16, Constants::storageSampleRate, 1},
        writer->storageFormat_.commonFormat, writer->storageFormat_.interleaved);

    if (poolSize <= 0 || frameCapacity == 0) throw AudioRecorderError::audioBufferAllocationFailed();
    try {
        writer->availableBuffers_.reserve(static_cast<size_t>(poolSize));
        for (int64_t index = 0; index < poolSize; ++index) {
            std::shared_ptr<PcmBuffer> buffer = PcmBuffer::make(inputFormat, frameCapacity);
            if (!buffer) throw AudioRecorderError::audioBufferAllocationFailed();
            writer->availableBuffers_.push_back(std::move(buffer));
        }
    } catch (const std::bad_alloc&) {
        throw AudioRecorderError::audioBufferAllocationFailed();
    } catch (const std::length_error&) {
        throw AudioRecorderError::audioBufferAllocationFailed();
    }
    // The owner's references share a handle of their own, while the queued
    // jobs hold the writer itself: the handle's end is the owner's letting
    // go, after which nothing the owner may have destroyed is called.
    struct Owner {
        std::shared_ptr<BoundedAudioFileWriter> writer;
        ~Owner() {
            if (writer) writer->stopCallingBack();
        }
    };
    auto owner = std::make_shared<Owner>();
    owner->writer = std::move(writer);
    return std::shared_ptr<BoundedAudioFileWriter>(owner, owner->writer.get());
}

BoundedAudioFileWriter::~BoundedAudioFileWriter() = default;

std::exception_ptr BoundedAudioFileWriter::enqueue(const PcmBuffer& buffer, bool shouldReportLevel) {
    using Constants = BoundedAudioFileWriterConstants;
    uint32_t frames = buffer.frameLength();
    uint32_t capacity = bufferFrameCapacity_;
    double ratio = storageFormat_.sampleRate / std::max(1.0, inputFormat_.sampleRate);
    int64_t estimate = (static_cast<int64_t>(std::ceil(frames * ratio)) + Constants::estimateSlackFrames) *
                       std::max<int64_t>(2, storageFormat_.bytesPerFrame());
    size_t jobs = (size_t{frames} + capacity - 1) / capacity;
    size_t needed = std::max<size_t>(jobs, 1);

    std::vector<SendableAudioBuffer> taken;
    {
        std::lock_guard guard(lock_);
        if (!accepting_) return nullptr;
        if (firstError_) return firstError_;
        if (maximumBytes_ - acceptedBytes_ < estimate) {
            firstError_ = std::make_exception_ptr(AudioRecorderError::storageLimitReached());
            return firstError_;
        }
        if (availableBuffers_.size() < needed) {
            firstError_ = std::make_exception_ptr(AudioRecorderError::writerBacklogExceeded(
                frames, capacity, static_cast<int64_t>(availableBuffers_.size())));
            return firstError_;
        }
        taken.assign(availableBuffers_.end() - static_cast<std::ptrdiff_t>(needed), availableBuffers_.end());
        availableBuffers_.resize(availableBuffers_.size() - needed);
        for (size_t i = 0; i < needed; ++i) group_.enter();
        acceptedBytes_ += estimate;
        acceptedInputFrames_ += frames;
    }

    bool copied = true;
    if (needed == 1) {
        copied = copyFrames(buffer, 0, frames, *taken[0]);
    } else {
        uint32_t offset = 0;
        for (size_t i = 0; copied && i < needed; ++i) {
            uint32_t count = std::min(frames - offset, capacity);
            copied = copyFrames(buffer, offset, count, *taken[i]);
            offset += count;
        }
    }
    if (!copied) {
        auto error = std::make_exception_ptr(AudioRecorderError::writeFailed(invalidBufferLayout));
        for (auto& pooled : taken) pooled->setFrameLength(0);
        {
            std::lock_guard guard(lock_);
            availableBuffers_.insert(availableBuffers_.end(), taken.begin(), taken.end());
            acceptedBytes_ = std::max<int64_t>(acceptedBytes_ - estimate, 0);
            acceptedInputFrames_ = std::max<int64_t>(acceptedInputFrames_ - frames, 0);
            if (!firstError_) firstError_ = error;
        }
        for (size_t i = 0; i < needed; ++i) group_.leave();
        return error;
    }

    auto self = shared_from_this();
    for (size_t i = 0; i < needed; ++i) {
        queue_->async(
            [self, pooled = taken[i], report = shouldReportLevel && i == 0] { self->runJob(pooled, report); });
    }
    return nullptr;
}

void BoundedAudioFileWriter::runJob(const SendableAudioBuffer& buffer, bool shouldReportLevel) {
    if (shouldReportLevel) {
        std::lock_guard guard(callbackLock_);
        if (callsBack_ && onLevel_) onLevel_(normalizedAudioLevel(*buffer));
    }
    try {
        convertAndWrite(*buffer);
    } catch (...) {
        recordError(std::current_exception());
    }
    buffer->setFrameLength(0);
    {
        std::lock_guard guard(lock_);
        availableBuffers_.push_back(buffer);
    }
    group_.leave();
}

void BoundedAudioFileWriter::convertAndWrite(const PcmBuffer& buffer) {
    using Constants = BoundedAudioFileWriterConstants;
    double ratio = storageFormat_.sampleRate / std::max(1.0, inputFormat_.sampleRate);
    double wanted = std::ceil(buffer.frameLength() * ratio) + Constants::outputSlackFrames;
    auto capacity = static_cast<uint32_t>(std::max<double>(wanted, Constants::outputSlackFrames));
    auto output = PcmBuffer::make(storageFormat_, capacity);
    if (!output) throw AudioRecorderError::unsupportedStorageFormat();

    ConverterInputProvider provider{&buffer};
    auto input = [&provider](uint32_t frames, PcmConverter::InputStatus& status) { return provider(frames, status); };
    while (true) {
        output->setFrameLength(0);
        auto result = converter_->convert(*output, input);
        if (result.status == PcmConverter::OutputStatus::error) {
            if (result.error) throw *result.error;
            throw AudioRecorderError::writeFailed(unknownConversionFailure);
        }
        if (output->frameLength() > 0) file_->write(*output);
        if (result.status != PcmConverter::OutputStatus::haveData) break;
    }
}

void BoundedAudioFileWriter::finalizeConversionIfNeeded() {
    using Constants = BoundedAudioFileWriterConstants;
    if (conversionFinalized_) return;
    conversionFinalized_ = true;
    auto output = PcmBuffer::make(storageFormat_, Constants::flushFrames);
    if (!output) {
        recordError(std::make_exception_ptr(AudioRecorderError::unsupportedStorageFormat()));
        return;
    }
    auto endOfStream = [](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
        status = PcmConverter::InputStatus::endOfStream;
        return nullptr;
    };
    while (true) {
        output->setFrameLength(0);
        auto result = converter_->convert(*output, endOfStream);
        if (result.status == PcmConverter::OutputStatus::error) {
            recordError(result.error ? std::make_exception_ptr(*result.error)
                                     : std::make_exception_ptr(AudioRecorderError::writeFailed(conversionNotFinished)));
            return;
        }
        if (output->frameLength() > 0) {
            try {
                file_->write(*output);
            } catch (...) {
                recordError(std::current_exception());
                return;
            }
        }
        if (result.status != PcmConverter::OutputStatus::haveData) return;
    }
}

void BoundedAudioFileWriter::recordError(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    if (!firstError_) firstError_ = std::move(error);
}

void BoundedAudioFileWriter::stopCallingBack() {
    if (queue_->isCurrent()) {
        // Let go in a job, perhaps in the callback itself, which must not be
        // destroyed while it runs; no other callback runs meanwhile.
        callsBack_ = false;
        return;
    }
    LevelCallback released;
    std::lock_guard guard(callbackLock_);
    callsBack_ = false;
    released.swap(onLevel_);
}

std::exception_ptr BoundedAudioFileWriter::finish() {
    {
        std::lock_guard guard(lock_);
        accepting_ = false;
    }
    if (!group_.waitUntil(clock_->uptime() + finishTimeout_)) {
        return std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut());
    }
    queue_->sync([this] { finalizeConversionIfNeeded(); });
    std::lock_guard guard(lock_);
    folderLock_.reset();
    return firstError_;
}

void BoundedAudioFileWriter::notifyWhenDrained(DrainCompletion completion) {
    group_.notify(queue_, [self = shared_from_this(), completion = std::move(completion)] {
        self->finalizeConversionIfNeeded();
        std::exception_ptr error;
        {
            std::lock_guard guard(self->lock_);
            self->folderLock_.reset();
            error = self->firstError_;
        }
        completion(error);
    });
}

double BoundedAudioFileWriter::capturedDuration() const {
    std::lock_guard guard(lock_);
    return static_cast<double>(acceptedInputFrames_) / std::max(1.0, inputFormat_.sampleRate);
}

} // namespace velmora
