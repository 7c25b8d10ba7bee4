#include "Velmora/Audio/BoundedAudioFileWriter.h"

#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Audio/NormalizedAudioLevel.h"
#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"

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
    // What a drive that does not answer may leave waiting beyond the pool.
    static constexpr double heldInMemorySeconds = ApplicationWaitConstants::Capture::heldInMemorySeconds;
    static constexpr int64_t heldInMemoryBytes = int64_t{512} << 20;
    // The most one write hands the file: 16 s stored. A recording far
    // behind is written in pieces of this size, each a few calls.
    static constexpr size_t largestWriteFrames = 262'144;
    static constexpr uint32_t copyReadFrames = 65'536;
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

// Bytes of one frame in each channel buffer of `format`.
uint64_t channelFrameBytes(const AudioFormat& format) {
    return uint64_t{format.bytesPerSample()} * (format.interleaved ? format.channelCount : 1);
}

uint64_t channelBufferCount(const AudioFormat& format) {
    return format.interleaved ? 1 : format.channelCount;
}

// Whether the frames of `source` can be copied into buffers of `format`:
// as many channel buffers, at least one, each with its memory and holding
// its frame length in frames of the format's size.
bool matchesLayout(const PcmBuffer& source, const AudioFormat& format) {
    const uint32_t channels = source.channelBufferCount();
    const uint32_t frames = source.frameLength();
    if (channels < 1 || channels != channelBufferCount(format) || frames == 0) return false;
    for (uint32_t index = 0; index < channels; ++index) {
        const auto& from = source.channelBuffer(index);
        if (!from.data || from.byteSize % frames != 0 || from.byteSize / frames != channelFrameBytes(format)) {
            return false;
        }
    }
    return true;
}

// Copies `count` frames from frame `from` of `source` to frame `to` of
// `destination`, whose layout has been checked. Only the bytes are
// touched: the frame length of a buffer being filled is the filler's.
void copyFrames(const PcmBuffer& source, uint32_t from, uint32_t count, PcmBuffer& destination, uint32_t to) {
    const uint64_t frameBytes = channelFrameBytes(destination.format());
    for (uint32_t index = 0; index < source.channelBufferCount(); ++index) {
        std::memcpy(destination.channelBuffer(index).data + frameBytes * to,
                    source.channelBuffer(index).data + frameBytes * from, frameBytes * count);
    }
}

} // namespace

BoundedAudioFileWriter::BoundedAudioFileWriter(const AudioFormat& inputFormat, double finishTimeout,
                                               LevelCallback onLevel, std::shared_ptr<platform::dispatch::Clock> clock)
    : inputFormat_(inputFormat), clock_(clock),
      queue_(std::make_shared<platform::dispatch::SerialQueue>("com.velmora.audio-writer", clock)),
      fileQueue_(std::make_shared<platform::dispatch::SerialQueue>("com.velmora.audio-file", clock)), group_(clock),
      finishTimeout_(finishTimeout), onLevel_(std::move(onLevel)) {}

std::shared_ptr<BoundedAudioFileWriter>
BoundedAudioFileWriter::make(const std::filesystem::path& fileURL, const AudioFormat& inputFormat, int64_t poolSize,
                             uint32_t frameCapacity, int64_t maximumBytes, double finishTimeout, LevelCallback onLevel,
                             std::shared_ptr<platform::dispatch::Clock> clock, std::optional<int64_t> heldBytesLimit,
                             bool fileAtTheEnd) {
    using Constants = BoundedAudioFileWriterConstants;
    std::shared_ptr<BoundedAudioFileWriter> writer(
        new BoundedAudioFileWriter(inputFormat, finishTimeout, std::move(onLevel), std::move(clock)));

    writer->storageFormat_ = AudioFormat{CommonFormat::pcmInt16, Constants::storageSampleRate, 1, false};
    writer->converter_ = PcmConverter::make(inputFormat, writer->storageFormat_);
    if (!writer->converter_) throw AudioRecorderError::unsupportedStorageFormat();

    writer->maximumBytes_ = std::max<int64_t>(maximumBytes - Constants::reservedBytes, 0);
    writer->bufferFrameCapacity_ = frameCapacity;
    writer->heldBytesLimit_ = std::max<int64_t>(heldBytesLimit.value_or(heldInMemoryLimitBytes(inputFormat)), 0);
    writer->fileURL_ = fileURL;
    writer->writtenHeadLimit_ = static_cast<size_t>(Constants::heldInMemorySeconds * Constants::storageSampleRate);
    writer->fileAtTheEnd_ = fileAtTheEnd;
    if (!fileAtTheEnd) writer->createFile();

    if (poolSize <= 0 || frameCapacity == 0) throw AudioRecorderError::audioBufferAllocationFailed();
    try {
        writer->availableBuffers_.reserve(static_cast<size_t>(poolSize));
        writer->poolFrames_ = poolSize * static_cast<int64_t>(frameCapacity);
        for (int64_t index = 0; index < poolSize; ++index) {
            std::shared_ptr<PcmBuffer> buffer = PcmBuffer::make(inputFormat, frameCapacity);
            if (!buffer) throw AudioRecorderError::audioBufferAllocationFailed();
            writer->availableBuffers_.push_back(std::move(buffer));
        }
        writer->scratch_ = PcmBuffer::make(inputFormat, frameCapacity);
        if (!writer->scratch_) throw AudioRecorderError::audioBufferAllocationFailed();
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

void BoundedAudioFileWriter::createFile() {
    using Constants = BoundedAudioFileWriterConstants;
    bool heldElsewhere = false;
    std::optional<RecordingLock> folderLock = RecordingLock::tryTake(fileURL_.parent_path(), &heldElsewhere);
    if (heldElsewhere) {
        throw platform::audio::AudioFileError("Cannot create audio file " + fileURL_.string() + ": " +
                                              std::strerror(EWOULDBLOCK));
    }
    auto file = std::make_unique<platform::audio::AudioFileWriter>(
        fileURL_, platform::audio::AudioFileSettings{CommonFormat::pcmInt16, Constants::storageSampleRate, 1},
        storageFormat_.commonFormat, storageFormat_.interleaved);
    std::lock_guard guard(lock_);
    folderLock_ = std::move(folderLock);
    file_ = std::move(file);
}

int64_t BoundedAudioFileWriter::heldInMemoryLimitBytes(const AudioFormat& inputFormat) {
    using Constants = BoundedAudioFileWriterConstants;
    const double bytesPerSecond = std::max(1.0, inputFormat.sampleRate) *
                                  static_cast<double>(channelFrameBytes(inputFormat) * channelBufferCount(inputFormat));
    return static_cast<int64_t>(
        std::min(Constants::heldInMemorySeconds * bytesPerSecond, static_cast<double>(Constants::heldInMemoryBytes)));
}

std::exception_ptr BoundedAudioFileWriter::enqueue(const PcmBuffer& buffer, bool shouldReportLevel) {
    using Constants = BoundedAudioFileWriterConstants;
    const uint32_t frames = buffer.frameLength();
    const uint32_t capacity = bufferFrameCapacity_;
    double ratio = storageFormat_.sampleRate / std::max(1.0, inputFormat_.sampleRate);
    int64_t estimate = (static_cast<int64_t>(std::ceil(frames * ratio)) + Constants::estimateSlackFrames) *
                       std::max<int64_t>(2, storageFormat_.bytesPerFrame());
    const bool layoutFits = matchesLayout(buffer, inputFormat_);
    const auto bufferBytes =
        static_cast<int64_t>(channelFrameBytes(inputFormat_) * channelBufferCount(inputFormat_) * capacity);

    // One filler at a time: the buffer being filled is the filler's.
    std::lock_guard filler(enqueueLock_);
    // The rest of the buffer being filled first, then whole new ones.
    const uint32_t room = filling_ ? capacity - fillingFrames_ : 0;
    const size_t fresh = frames > room ? (size_t{frames - room} + capacity - 1) / capacity : 0;
    std::vector<Slice> taken;
    {
        std::lock_guard guard(lock_);
        if (!accepting_) return nullptr;
        if (firstError_) return firstError_;
        if (maximumBytes_ - acceptedBytes_ < estimate) {
            firstError_ = std::make_exception_ptr(AudioRecorderError::storageLimitReached());
            return firstError_;
        }
        // The pool first; past it, buffers made for the wait, within their
        // bound. Made here, on the tap thread, but only while the drive lags
        // by the whole pool: the sound server's ring rides out the moment.
        const size_t fromPool = std::min(fresh, availableBuffers_.size());
        const auto made = static_cast<int64_t>(fresh - fromPool);
        const int64_t held = heldBeyondPoolLocked(made * bufferBytes, fromPool);
        if (held > 0 && held > heldBytesLimit_) {
            firstError_ = std::make_exception_ptr(AudioRecorderError::writerBacklogExceeded(
                frames, capacity, static_cast<int64_t>(availableBuffers_.size())));
            return firstError_;
        }
        if (!layoutFits) {
            firstError_ = std::make_exception_ptr(AudioRecorderError::writeFailed(invalidBufferLayout));
            return firstError_;
        }
        try {
            taken.reserve(fresh);
            for (size_t i = 0; i < fromPool; ++i) {
                taken.push_back(Slice{availableBuffers_.back(), 0, 0, false, true});
                availableBuffers_.pop_back();
            }
            for (int64_t i = 0; i < made; ++i) {
                std::shared_ptr<PcmBuffer> extra = PcmBuffer::make(inputFormat_, capacity);
                if (!extra) throw std::bad_alloc();
                taken.push_back(Slice{std::move(extra), 0, 0, false, false});
            }
        } catch (const std::bad_alloc&) {
            // No memory left to wait in: as full as a pool with no room.
            for (Slice& slice : taken) {
                if (slice.pooled) availableBuffers_.push_back(std::move(slice.buffer));
            }
            firstError_ = std::make_exception_ptr(AudioRecorderError::writerBacklogExceeded(
                frames, capacity, static_cast<int64_t>(availableBuffers_.size())));
            return firstError_;
        }
        heldBytes_ += made * bufferBytes;
        for (size_t i = 0; i < fresh + (room > 0 ? 1 : 0); ++i) group_.enter();
        acceptedBytes_ += estimate;
        acceptedInputFrames_ += frames;
        updateHeldInMemoryLocked();
    }

    std::vector<Slice> slices;
    slices.reserve(fresh + 1);
    uint32_t offset = 0;
    const auto place = [&](SendableAudioBuffer target, uint32_t at, bool pooled) {
        const uint32_t count = std::min(frames - offset, capacity - at);
        copyFrames(buffer, offset, count, *target, at);
        slices.push_back(Slice{std::move(target), at, count, at + count == capacity, pooled});
        offset += count;
        return at + count;
    };
    if (room > 0) fillingFrames_ = place(filling_, fillingFrames_, fillingPooled_);
    for (Slice& next : taken) {
        filling_ = next.buffer;
        fillingPooled_ = next.pooled;
        fillingFrames_ = place(std::move(next.buffer), 0, next.pooled);
    }
    if (fillingFrames_ == capacity) {
        filling_.reset();
        fillingFrames_ = 0;
    }

    // One level for the buffer, from its longest piece.
    size_t reported = 0;
    for (size_t i = 1; i < slices.size(); ++i) {
        if (slices[i].frames > slices[reported].frames) reported = i;
    }
    auto self = shared_from_this();
    for (size_t i = 0; i < slices.size(); ++i) {
        queue_->async([self, slice = std::move(slices[i]), report = shouldReportLevel && i == reported] {
            self->runJob(slice, report);
        });
    }
    return nullptr;
}

void BoundedAudioFileWriter::runJob(const Slice& slice, bool shouldReportLevel) {
    PcmBuffer& piece = *scratch_;
    copyFrames(*slice.buffer, slice.offset, slice.frames, piece, 0);
    piece.setFrameLength(slice.frames);
    if (shouldReportLevel) {
        std::lock_guard guard(callbackLock_);
        if (callsBack_ && onLevel_) onLevel_(normalizedAudioLevel(piece));
    }
    try {
        convertAndHold(piece);
    } catch (...) {
        recordError(std::current_exception());
    }
    piece.setFrameLength(0);
    if (slice.releasesBuffer) {
        std::lock_guard guard(lock_);
        if (slice.pooled) {
            availableBuffers_.push_back(slice.buffer);
        } else {
            heldBytes_ -= static_cast<int64_t>(channelFrameBytes(inputFormat_) * channelBufferCount(inputFormat_) *
                                               bufferFrameCapacity_);
        }
    }
    group_.leave();
}

void BoundedAudioFileWriter::convertAndHold(const PcmBuffer& buffer) {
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
        if (output->frameLength() > 0) hold(*output);
        if (result.status != PcmConverter::OutputStatus::haveData) break;
    }
}

void BoundedAudioFileWriter::hold(const PcmBuffer& converted) {
    const auto* samples = reinterpret_cast<const int16_t*>(converted.channelBuffer(0).data);
    std::lock_guard guard(lock_);
    waiting_.insert(waiting_.end(), samples, samples + converted.frameLength());
    scheduleFileWriteLocked();
}

void BoundedAudioFileWriter::scheduleFileWriteLocked() {
    if (!file_ || fileWriteScheduled_ || fileFailed_ || waiting_.empty()) return;
    fileWriteScheduled_ = true;
    group_.enter();
    fileQueue_->async([self = shared_from_this()] { self->writeWaitingFrames(); });
}

void BoundedAudioFileWriter::writeWaitingFrames() {
    using Constants = BoundedAudioFileWriterConstants;
    std::unique_ptr<PcmBuffer> piece;
    while (true) {
        size_t frames = 0;
        {
            std::lock_guard guard(lock_);
            frames = std::min(waiting_.size(), Constants::largestWriteFrames);
            if (frames == 0 || fileFailed_) {
                fileWriteScheduled_ = false;
                break;
            }
            if (!piece || piece->frameCapacity() < frames) {
                piece = PcmBuffer::make(storageFormat_, static_cast<uint32_t>(std::max(frames, size_t{4'096})));
            }
            if (piece) {
                std::memcpy(piece->channelBuffer(0).data, waiting_.data(), frames * sizeof(int16_t));
                piece->setFrameLength(static_cast<uint32_t>(frames));
            }
        }
        try {
            if (!piece) throw AudioRecorderError::unsupportedStorageFormat();
            file_->write(*piece);
        } catch (...) {
            recordError(std::current_exception());
            std::lock_guard guard(lock_);
            // What waits stays for a copy of the recording; the file takes
            // nothing more.
            fileFailed_ = true;
            fileWriteScheduled_ = false;
            break;
        }
        std::lock_guard guard(lock_);
        if (writtenHead_.size() == static_cast<size_t>(writtenFrames_) && writtenHead_.size() < writtenHeadLimit_) {
            const size_t kept = std::min(frames, writtenHeadLimit_ - writtenHead_.size());
            writtenHead_.insert(writtenHead_.end(), waiting_.begin(),
                                waiting_.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(frames));
        writtenFrames_ += static_cast<int64_t>(frames);
        updateHeldInMemoryLocked();
    }
    group_.leave();
}

int64_t BoundedAudioFileWriter::heldBeyondPoolLocked(int64_t madeBytes, size_t takenFromPool) const {
    const auto frameBytes = static_cast<double>(channelFrameBytes(inputFormat_) * channelBufferCount(inputFormat_));
    const double inputFramesPerStored = std::max(1.0, inputFormat_.sampleRate) / storageFormat_.sampleRate;
    const auto waitingInput =
        static_cast<int64_t>(static_cast<double>(waiting_.size()) * inputFramesPerStored * frameBytes);
    // What the pool still has free takes that much more before anything
    // waits beyond it, whether the wait is for the conversion or the file.
    const auto freeInPool = static_cast<int64_t>(availableBuffers_.size() - takenFromPool) *
                            static_cast<int64_t>(frameBytes) * static_cast<int64_t>(bufferFrameCapacity_);
    return std::max<int64_t>(heldBytes_ + madeBytes + waitingInput - freeInPool, 0);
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
        if (output->frameLength() > 0) hold(*output);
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
    const double deadline = clock_->uptime() + finishTimeout_;
    if (!group_.waitUntil(deadline)) return std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut());
    // The converter's last samples go to the file as well.
    queue_->sync([this] { finalizeConversionIfNeeded(); });
    if (fileAtTheEnd_) {
        // All of it at once, now that it is whole; the file's own queue
        // writes it within the same bound.
        try {
            createFile();
            std::lock_guard guard(lock_);
            scheduleFileWriteLocked();
        } catch (...) {
            recordError(std::current_exception());
        }
    }
    if (!group_.waitUntil(deadline)) return std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut());
    // Closing writes the header once more: within the same bound, or a drive
    // that stops answering at this moment holds the stop without one.
    scheduleFileClose();
    if (!group_.waitUntil(deadline)) return std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut());
    std::lock_guard guard(lock_);
    folderLock_.reset();
    return firstError_;
}

void BoundedAudioFileWriter::scheduleFileClose() {
    group_.enter();
    fileQueue_->async([self = shared_from_this()] {
        self->closeFile();
        self->group_.leave();
    });
}

void BoundedAudioFileWriter::closeFile() {
    std::unique_ptr<platform::audio::AudioFileWriter> closing;
    {
        std::lock_guard guard(lock_);
        closing = std::move(file_);
    }
    closing.reset();
}

void BoundedAudioFileWriter::notifyWhenDrained(DrainCompletion completion) {
    group_.notify(queue_, [self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->finalizeConversionIfNeeded();
        self->group_.notify(self->fileQueue_, [self, completion = std::move(completion)] {
            // Drained means closed: whoever lets go of the writer last then
            // never waits for the drive.
            self->closeFile();
            std::exception_ptr error;
            {
                std::lock_guard guard(self->lock_);
                self->folderLock_.reset();
                error = self->firstError_;
            }
            completion(error);
        });
    });
}

void BoundedAudioFileWriter::copyRecording(const std::filesystem::path& copy) {
    using Constants = BoundedAudioFileWriterConstants;
    // Whatever was handed in is converted and waits by now; once nothing
    // more is taken, with the converter's last samples.
    queue_->sync([this] {
        bool finished = false;
        {
            std::lock_guard guard(lock_);
            finished = !accepting_;
        }
        if (finished) finalizeConversionIfNeeded();
    });
    std::vector<int16_t> head;
    std::vector<int16_t> waiting;
    int64_t written = 0;
    {
        std::lock_guard guard(lock_);
        head = writtenHead_;
        waiting = waiting_;
        written = writtenFrames_;
    }
    platform::audio::AudioFileWriter out(
        copy, platform::audio::AudioFileSettings{CommonFormat::pcmInt16, Constants::storageSampleRate, 1},
        storageFormat_.commonFormat, storageFormat_.interleaved);
    auto piece = PcmBuffer::make(storageFormat_, Constants::copyReadFrames);
    if (!piece) throw AudioRecorderError::unsupportedStorageFormat();
    auto* samples = reinterpret_cast<int16_t*>(piece->channelBuffer(0).data);
    const auto writeOut = [&](const std::vector<int16_t>& frames) {
        for (size_t offset = 0; offset < frames.size(); offset += Constants::copyReadFrames) {
            const size_t count = std::min<size_t>(frames.size() - offset, Constants::copyReadFrames);
            std::memcpy(samples, frames.data() + offset, count * sizeof(int16_t));
            piece->setFrameLength(static_cast<uint32_t>(count));
            out.write(*piece);
        }
    };
    writeOut(head);
    if (written > static_cast<int64_t>(head.size())) {
        // A recording longer than what is kept of it: its later part as the
        // file holds it, every frame of which is behind its header by now.
        platform::audio::AudioFileReader file(fileURL_);
        file.seek(static_cast<int64_t>(head.size()));
        auto read = PcmBuffer::make(file.processingFormat(), Constants::copyReadFrames);
        if (!read) throw AudioRecorderError::unsupportedStorageFormat();
        int64_t left = written - static_cast<int64_t>(head.size());
        while (left > 0) {
            file.read(*read, static_cast<uint32_t>(std::min<int64_t>(left, Constants::copyReadFrames)));
            const uint32_t frames = read->frameLength();
            if (frames == 0) break;
            const auto* from = reinterpret_cast<const float*>(read->channelBuffer(0).data);
            for (uint32_t i = 0; i < frames; ++i) {
                samples[i] = static_cast<int16_t>(std::clamp(std::lround(from[i] * 32768.0f), -32768L, 32767L));
            }
            piece->setFrameLength(frames);
            out.write(*piece);
            left -= frames;
        }
    }
    writeOut(waiting);
}

bool BoundedAudioFileWriter::holdsInMemory() const {
    std::lock_guard guard(lock_);
    return heldInMemory_;
}

void BoundedAudioFileWriter::updateHeldInMemoryLocked() {
    // Counted from what was handed in and what the file took: while the
    // file takes nothing it only grows. The pool's own count would not do:
    // a job's converted samples wait before its buffer is back in the pool,
    // and the buffer being filled is out of it whole, so that count rises
    // and falls by a buffer as the jobs run. The end is said once the file
    // is back within half the pool, so that a drive that writes about as
    // fast as the microphone hears does not make the notice come and go
    // with every buffer.
    const double inputFramesPerStored = std::max(1.0, inputFormat_.sampleRate) / storageFormat_.sampleRate;
    const double notWritten =
        static_cast<double>(acceptedInputFrames_) - static_cast<double>(writtenFrames_) * inputFramesPerStored;
    const auto pool = static_cast<double>(poolFrames_);
    if (!heldInMemory_ && notWritten > pool) heldInMemory_ = true;
    if (heldInMemory_ && notWritten <= pool / 2) heldInMemory_ = false;
}

double BoundedAudioFileWriter::capturedDuration() const {
    std::lock_guard guard(lock_);
    return static_cast<double>(acceptedInputFrames_) / std::max(1.0, inputFormat_.sampleRate);
}

} // namespace velmora
