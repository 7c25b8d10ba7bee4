#pragma once

#include "Velmora/Audio/RecordingLock.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/PcmConverter.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

// Writes the microphone's buffers, converted to 16-bit PCM at 16 kHz mono,
// to one audio file, within three bounds: the file never passes a byte
// budget, waiting input lives in a pool of buffers made up front (each
// filled to its capacity before the next is taken, so that the pool holds
// the time it is sized for, however small the sound server's callbacks) and,
// while the drive is slower still, in further buffers up to a bound on the
// memory they take, and `finish()` waits a fixed time at most. Buffers are
// handed in on the tap thread, which only copies bytes; conversion and
// levels run on the writer's own serial queue, in order, and what they
// make waits in memory, as stored, for the file's own queue, which writes
// all that waits in one piece: a drive slow to answer each call is asked
// no more often for a recording that has fallen behind. From the file's
// creation to
// the end of its writing the writer holds the RecordingLock of the file's
// folder, so that no repair of another process touches the recording.
class BoundedAudioFileWriter : public std::enable_shared_from_this<BoundedAudioFileWriter> {
public:
    using LevelCallback = std::function<void(float)>;
    using DrainCompletion = std::function<void(std::exception_ptr)>;

    // Locks the file's folder, creates the file and the pool. Once the last
    // of the references it returns (and of their copies) is gone, the writer
    // still writes and finishes what it was given, but calls `onLevel` no
    // more; letting it go waits for a level being reported. Throws
    // AudioRecorderError (unsupportedStorageFormat,
    // audioBufferAllocationFailed) or the audio library's AudioFileError when
    // the file cannot be created or another process holds the folder.
    //
    // Beyond the pool, what the queue has not yet written is held in buffers
    // made as they are needed, up to `heldBytesLimit` bytes of them (by
    // default heldInMemoryLimitBytes(inputFormat)); only past that does the
    // writer refuse with writerBacklogExceeded.
    //
    // With `fileAtTheEnd` the recording lives in memory only, within the
    // same bound, and the file is created and written when the writer
    // finishes: for a place that cannot take a growing file meanwhile.
    static std::shared_ptr<BoundedAudioFileWriter>
    make(const std::filesystem::path& fileURL, const platform::audio::AudioFormat& inputFormat, int64_t poolSize,
         uint32_t frameCapacity, int64_t maximumBytes, double finishTimeout, LevelCallback onLevel,
         std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system(),
         std::optional<int64_t> heldBytesLimit = std::nullopt, bool fileAtTheEnd = false);
    // What a slow drive may leave waiting in memory beyond the pool: ten
    // minutes of input, and never more than 512 MiB (a wide input holds
    // less time).
    static int64_t heldInMemoryLimitBytes(const platform::audio::AudioFormat& inputFormat);
    // Closes the file.
    ~BoundedAudioFileWriter();
    BoundedAudioFileWriter(const BoundedAudioFileWriter&) = delete;
    BoundedAudioFileWriter& operator=(const BoundedAudioFileWriter&) = delete;

    // Takes a buffer for writing; null when taken (or dropped after
    // `finish()`), else the error that stopped the writer. Never waits for
    // the queue.
    std::exception_ptr enqueue(const platform::audio::PcmBuffer& buffer, bool shouldReportLevel);
    // Stops taking buffers and waits up to the finish time-out for the queue;
    // then flushes the converter, lets the folder go and answers the first
    // error (null when none). A time-out answers writerFinishTimedOut at
    // once and leaves the queue working, and the folder locked. Must not be
    // called from the writer's queue.
    std::exception_ptr finish();
    // Calls `completion` on the file's queue once every queued job has run,
    // the converter is flushed and the folder let go, with the first error
    // (null when none).
    void notifyWhenDrained(DrainCompletion completion);
    // Writes to `copy` (a new file) the whole recording as stored so far:
    // what the file has taken, then what still waits in memory for it. For
    // a drive that keeps the recording waiting: its words need not wait for
    // it, and the copy reads nothing back from that drive, since the writer
    // keeps what it wrote (the first heldInMemorySeconds of the recording)
    // in memory as well; only a longer recording's later part is read back
    // from the file. Converts what was handed in first (so after
    // `finish()`, the whole recording). Throws the audio library's
    // AudioFileError.
    void copyRecording(const std::filesystem::path& copy);

    // Input frames accepted so far divided by the input rate (at least 1).
    double capturedDuration() const;
    // The file has fallen behind by more than the pool: audio waits in
    // memory beyond it, until the file is back within half the pool.
    bool holdsInMemory() const;
    const platform::audio::AudioFormat& inputFormat() const { return inputFormat_; }
    const platform::audio::AudioFormat& storageFormat() const { return storageFormat_; }

private:
    using SendableAudioBuffer = std::shared_ptr<platform::audio::PcmBuffer>;
    // Frames of a taken buffer that one job writes; the job that writes its
    // last frames gives the buffer back (to the pool, or to the system for
    // one made beyond it).
    struct Slice {
        SendableAudioBuffer buffer;
        uint32_t offset = 0;
        uint32_t frames = 0;
        bool releasesBuffer = false;
        bool pooled = true;
    };

    BoundedAudioFileWriter(const platform::audio::AudioFormat& inputFormat, double finishTimeout, LevelCallback onLevel,
                           std::shared_ptr<platform::dispatch::Clock> clock);
    // Locks the file's folder and creates the file; throws as make() says.
    void createFile();
    void runJob(const Slice& slice, bool shouldReportLevel);
    void convertAndHold(const platform::audio::PcmBuffer& buffer);
    void hold(const platform::audio::PcmBuffer& converted);
    // With lock_ held: a job on the file's queue for what waits, unless one
    // is on its way.
    void scheduleFileWriteLocked();
    void writeWaitingFrames();
    // With lock_ held: what waits (for the conversion or the file) beyond
    // what the pool holds, counted as the input it came from, with
    // `madeBytes` more made and `takenFromPool` buffers more taken.
    int64_t heldBeyondPoolLocked(int64_t madeBytes, size_t takenFromPool) const;
    // With lock_ held: whether audio waits in memory, after what was handed
    // in or written.
    void updateHeldInMemoryLocked();
    void finalizeConversionIfNeeded();
    void recordError(std::exception_ptr error);
    void scheduleFileClose();
    void closeFile();
    void stopCallingBack();

    // Guarded by lock_.
    std::optional<RecordingLock> folderLock_;
    std::unique_ptr<platform::audio::AudioFileWriter> file_;
    std::unique_ptr<platform::audio::PcmConverter> converter_;
    platform::audio::AudioFormat inputFormat_;
    platform::audio::AudioFormat storageFormat_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    std::shared_ptr<platform::dispatch::SerialQueue> fileQueue_;
    platform::dispatch::DispatchGroup group_;
    std::filesystem::path fileURL_;
    // Converted samples the file has not yet taken, oldest first, and how
    // many frames it has (guarded by lock_); removed only once written, so
    // that the file and these always make the whole recording.
    std::vector<int16_t> waiting_;
    int64_t writtenFrames_ = 0;
    // What the file took, from the recording's start, as long as it is
    // within writtenHeadLimit_ frames (guarded by lock_): a copy never
    // reads it back from a drive that may not answer.
    std::vector<int16_t> writtenHead_;
    size_t writtenHeadLimit_ = 0;
    // The file is made only once the writer finishes.
    bool fileAtTheEnd_ = false;
    bool fileWriteScheduled_ = false;
    bool fileFailed_ = false;
    mutable std::mutex lock_;
    std::vector<SendableAudioBuffer> availableBuffers_;
    // Input frames the whole pool holds.
    int64_t poolFrames_ = 0;
    bool heldInMemory_ = false;
    // Bytes of the buffers made beyond the pool and not yet written, and
    // how many of them there may be.
    int64_t heldBytes_ = 0;
    int64_t heldBytesLimit_ = 0;
    std::exception_ptr firstError_;
    bool accepting_ = true;
    int64_t acceptedBytes_ = 0;
    int64_t acceptedInputFrames_ = 0;
    int64_t maximumBytes_ = 0;
    uint32_t bufferFrameCapacity_ = 0;
    bool conversionFinalized_ = false;
    // The buffer being filled and how much of it is, touched only under
    // enqueueLock_ (the jobs read only the frames they were given); taken
    // before lock_.
    std::mutex enqueueLock_;
    SendableAudioBuffer filling_;
    uint32_t fillingFrames_ = 0;
    bool fillingPooled_ = true;
    // What a job converts, one slice at a time (touched only on the queue).
    SendableAudioBuffer scratch_;
    double finishTimeout_;
    // Held while the level callback runs, and while the owner lets go.
    std::mutex callbackLock_;
    LevelCallback onLevel_;
    std::atomic<bool> callsBack_{true};
};

} // namespace velmora
