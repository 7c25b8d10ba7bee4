/*
 * Records the capture engine's input into a file through a BoundedAudioFileWriter. Buffers arrive
 * in handleTapBuffer: before a start they collect in ahead_, and startWriting hands those chunks
 * to a new writer before any live buffer follows. stateLock_ guards the recording's state,
 * engineLock_ orders starts and stops of the engine and is taken first where both are needed.
 * Writer errors, device changes and watchdog ticks meet in reportInterruption, which latches the
 * first one for stop() to throw. A writer whose finish timed out stays in writer_ and bars a new
 * start until the callback of notifyWhenDrainCompletes has let it go.
 */
#include "Velmora/Audio/AudioRecorder.h"

#include "Velmora/Audio/AudioBufferPoolPolicy.h"
#include "Velmora/Audio/AudioRecorderError.h"

#include "platform/audio/PulseAudioCaptureEngine.h"
#include "platform/foundation/PosixError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>

namespace velmora {

namespace {

// EMFILE or ENFILE when this process cannot open one more descriptor; 0
// when it can.
int descriptorShortage() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return 0;
    }
    // A failure for another reason, such as a missing file, is no shortage and gives 0 too.
    return errno == EMFILE || errno == ENFILE ? errno : 0;
}

} // namespace

using platform::dispatch::DispatchTimer;
using State = AudioCaptureStartupPolicy::State;

namespace {

// The text of any error, for wrapping foreign errors into writeFailed.
std::string localizedDescription(const std::exception_ptr& error) {
    // Throwing it again is the way to look into an exception_ptr, which must not be null here. The
    // handlers go from the special to the general, so a known error gives its localized text.
    try {
        std::rethrow_exception(error);
    } catch (const velmora::Error& known) {
        return known.localizedDescription();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unbekannter Fehler";
    }
}

// Copies `count` frames of `from`, from `offset` on, to the end of `to`.
void appendFrames(platform::audio::PcmBuffer& to, const platform::audio::PcmBuffer& from, uint32_t offset,
                  uint32_t count) {
    const platform::audio::AudioFormat& format = from.format();
    // Planar audio has one buffer per channel, so a frame is one sample there; an interleaved
    // frame spans all channels. Two channels of 4-byte samples make 8 bytes interleaved, 4 planar.
    const size_t frameBytes = size_t{format.bytesPerSample()} * (format.interleaved ? format.channelCount : 1);
    for (uint32_t index = 0; index < from.channelBufferCount(); ++index) {
        std::memcpy(to.channelBuffer(index).data + to.frameLength() * frameBytes,
                    from.channelBuffer(index).data + offset * frameBytes, count * frameBytes);
    }
    // Raised only after the loop, because every channel's copy starts at the old length. The
    // caller sees to it that `count` frames fit.
    to.setFrameLength(to.frameLength() + count);
}

// Whether any byte of the buffer's audio is other than digital silence. A
// muted input delivers exact zeros; a live one, even in a quiet room, does
// not.
bool holdsSound(const platform::audio::PcmBuffer& buffer) {
    const platform::audio::AudioFormat& format = buffer.format();
    const size_t bytes =
        size_t{buffer.frameLength()} * format.bytesPerSample() * (format.interleaved ? format.channelCount : 1);
    for (uint32_t index = 0; index < buffer.channelBufferCount(); ++index) {
        const platform::audio::ChannelBuffer& channel = buffer.channelBuffer(index);
        const std::byte* data = channel.data;
        if (!data) continue;
        // Stops at the first byte that is not zero, so only a muted input is read to its end. The
        // smaller of both sizes keeps the scan within the channel's memory.
        if (std::any_of(data, data + std::min<size_t>(bytes, channel.byteSize),
                        [](std::byte value) { return value != std::byte{0}; })) {
            return true;
        }
    }
    return false;
}

bool isRecorderError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AudioRecorderError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// What the microphone heard before its start, oldest first, in chunks the
// writer takes one at a time.
struct AudioRecorder::Ahead {
    // Fixed when the capture ahead begins. If the device has another format by the time of the
    // start, the chunks are dropped, since one file takes one format.
    platform::audio::AudioFormat format;
    uint32_t chunkFrames = 0;
    // The most chunks kept; once the last of them is full, further frames are discarded.
    size_t keptChunks = 0;
    std::deque<std::shared_ptr<platform::audio::PcmBuffer>> chunks;
    // The stop came before the start: nothing more is kept.
    bool ended = false;
    // Drops the capture ahead when no start has taken it within aheadLimit.
    std::unique_ptr<DispatchTimer> expiry;
};

std::shared_ptr<AudioRecorder> AudioRecorder::make() {
    return make(std::make_shared<platform::audio::PulseAudioCaptureEngine>());
}

std::shared_ptr<AudioRecorder> AudioRecorder::make(std::shared_ptr<platform::audio::AudioCaptureEngine> engine,
                                                   std::shared_ptr<platform::dispatch::Clock> clock) {
    // The constructor is private, out of reach for make_shared. A shared owner is needed because
    // the callbacks are built on weak_from_this().
    return std::shared_ptr<AudioRecorder>(new AudioRecorder(std::move(engine), std::move(clock)));
}

// Both queues are given clock_, which is declared, and so initialised, before them.
AudioRecorder::AudioRecorder(std::shared_ptr<platform::audio::AudioCaptureEngine> engine,
                             std::shared_ptr<platform::dispatch::Clock> clock)
    : engine_(std::move(engine)), clock_(std::move(clock)),
      livenessWatchdogQueue_(
          std::make_shared<platform::dispatch::SerialQueue>("com.velmora.audio-liveness-watchdog", clock_)),
      captureStartQueue_(std::make_shared<platform::dispatch::SerialQueue>("com.velmora.capture-start", clock_)) {}

AudioRecorder::~AudioRecorder() {
    configurationChangeMonitor_.stop();
    if (livenessWatchdog_) livenessWatchdog_->cancel();
    if (ahead_) {
        if (ahead_->expiry) ahead_->expiry->cancel();
        engine_->removeTap();
        engine_->stop();
    }
}

bool AudioRecorder::isRunning() const {
    std::lock_guard guard(stateLock_);
    return isRunning_;
}

bool AudioRecorder::isDraining() const {
    std::lock_guard guard(stateLock_);
    return isDraining_;
}

// The copied reference keeps the writer alive should a stop release it meanwhile. Without a writer
// the duration is 0; during a drain it is still the old writer's.
double AudioRecorder::currentCapturedDuration() const {
    WriterReference writer;
    {
        std::lock_guard guard(stateLock_);
        writer = writer_;
    }
    return writer ? writer->capturedDuration() : 0;
}

void AudioRecorder::start(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
                          ErrorCallback onCaptureInterrupted) {
    startWriting(writingTo, maximumBytes, std::move(onLevel), std::move(onCaptureInterrupted), false);
}

// From the checks to isRunning_ = true the state lock is held throughout, so a buffer delivered
// during the start waits in handleTapBuffer and then finds the recording running.
void AudioRecorder::startWriting(const std::filesystem::path& writingTo, int64_t maximumBytes, LevelCallback onLevel,
                                 ErrorCallback onCaptureInterrupted, bool fileAtTheEnd) {
    using Constants = AudioRecorderConstants;
    // Whatever the lock guarded and must go is released only after the lock.
    std::unique_ptr<DispatchTimer> retiredWatchdog;
    WriterReference failedWriter;
    ErrorCallback retiredHandler;
    std::unique_ptr<Ahead> retiredAhead;
    std::lock_guard engineGuard(engineLock_);
    std::optional<platform::audio::AudioFormat> aheadFormat;
    {
        std::lock_guard guard(stateLock_);
        // ahead_ is set and taken away only under engineLock_, so the format stays valid after
        // this block, though the tap may still add chunks.
        if (ahead_) aheadFormat = ahead_->format;
    }
    // Heard ahead in the device's present format, or not at all.
    platform::audio::AudioFormat format = aheadFormat ? *aheadFormat : engine_->inputFormat();
    if (aheadFormat && engine_->inputFormat() != *aheadFormat) {
        // With ahead_ gone, the start below installs a tap of its own in the present format.
        dropCaptureAheadLocked();
        aheadFormat.reset();
        format = engine_->inputFormat();
    }
    // Declared after the retired objects and therefore destroyed before them, which is what
    // releases them with the lock open.
    std::unique_lock lock(stateLock_);

    if (isRunning_) throw AudioRecorderError::alreadyRecording();
    // stop() clears isRunning_ before it finishes the file, so a start that comes in between is
    // turned away here as well.
    if (isDraining_ || writer_) throw AudioRecorderError::writerStillDraining();

    if (format.channelCount == 0) {
        // Reaching the sound server takes descriptors: a process that has
        // none left is told so, not that it has no microphone.
        if (const int shortage = descriptorShortage()) throw platform::foundation::PosixError(shortage);
        throw AudioRecorderError::noInputChannels();
    }
    auto pool = AudioBufferPoolPolicy::configuration(format);
    if (!pool) throw AudioRecorderError::inputFormatTooLarge();
    // What was heard ahead takes buffers of its own, so that the writer's
    // pool stays free for what the microphone hears while it works through
    // them.
    const int64_t aheadChunks = ahead_ ? static_cast<int64_t>(ahead_->chunks.size()) : 0;
    // The chunks were sized by the same policy for the same format, so each fits one buffer: with
    // a pool of 8 and 5 chunks heard ahead, the writer gets 13.
    WriterReference writer = BoundedAudioFileWriter::make(
        writingTo, format, pool->bufferCount + aheadChunks, pool->frameCapacity, maximumBytes,
        Constants::writerFinishTimeout, std::move(onLevel), clock_, std::nullopt, fileAtTheEnd);

    writer_ = writer;
    activeURL_ = writingTo;
    configurationChangeHandler_ = std::move(onCaptureInterrupted);
    // Left over from an earlier capture, it would make reportInterruption ignore every report of
    // this one.
    latchedCaptureInterruption_ = nullptr;
    retiredWatchdog = std::move(livenessWatchdog_);
    startupPolicy_.state = State::awaitingFirstBuffer;
    recordingStartedUptime_ = 0;
    lastBufferUptime_.reset();
    levelTick_ = 0;
    heardSound_ = false;
    reportedHeldInMemory_ = false;
    // A stop that came while the start waited ends what belongs to the
    // recording: the microphone's buffers after it are not written.
    liveInputEnded_ = ahead_ && ahead_->ended;

    std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    std::weak_ptr<BoundedAudioFileWriter> weakWriter = writer;
    // From here on the recorder holds the writer: whatever fails must give
    // it back, or every later start would find it still draining.
    try {
        // The notice moves to the watchdog queue because reportInterruption needs the state lock,
        // which this start still holds; the engine's thread need not wait for it. The weak writer
        // ties the notice to this capture, and both references are checked again because either
        // may go while the job is queued.
        configurationChangeMonitor_.start(engine_, [weakSelf, weakWriter] {
            auto self = weakSelf.lock();
            if (!self || weakWriter.expired()) return;
            self->livenessWatchdogQueue_->async([weakSelf, weakWriter] {
                auto self = weakSelf.lock();
                auto writer = weakWriter.lock();
                if (!self || !writer) return;
                self->reportInterruption(writer, InterruptionSource::deviceChange,
                                         std::make_exception_ptr(AudioRecorderError::deviceConfigurationChanged()), 0);
            });
        });
        if (ahead_) {
            // The engine runs already; what it heard goes first, in order,
            // before anything it hears from now on.
            for (const auto& chunk : ahead_->chunks) {
                if (auto error = writer->enqueue(*chunk, false)) std::rethrow_exception(error);
                // keepAheadLocked does not look for sound, so it is done here, until one chunk has
                // some. Otherwise words spoken only before the start would end as
                // onlySilenceReceived.
                heardSound_ = heardSound_ || holdsSound(*chunk);
                startupPolicy_.state = State::receivingAudio;
                lastBufferUptime_ = clock_->uptime();
            }
            if (ahead_->expiry) ahead_->expiry->cancel();
            // The tap of captureAhead() stays in place and feeds the writer from now on. An expiry
            // already under way waits for engineLock_ and then finds nothing to drop.
            retiredAhead = std::move(ahead_);
        } else {
            // The tap goes in before the engine runs, so that the first buffers are not missed.
            engine_->installTap(Constants::tapBufferFrames, format, tap());
            engine_->prepare();
            engine_->start();
        }
    } catch (...) {
        // What was heard ahead stays, and the microphone with it: a start
        // into another file may still take it, or the caller lets it go.
        const bool heardAhead = ahead_ != nullptr;
        if (!heardAhead) engine_->removeTap();
        failedWriter = std::move(writer_);
        activeURL_.reset();
        retiredHandler = std::move(configurationChangeHandler_);
        latchedCaptureInterruption_ = nullptr;
        startupPolicy_.state = State::stopped;
        configurationChangeMonitor_.stop();
        throw;
    }

    startedAt_ = clock_->now();
    // Taken after the engine's start, so that the time the sound server needed does not count as
    // silence. The tick mark begins here too, or the first tick would be measured from an earlier
    // capture and pass for a late one.
    recordingStartedUptime_ = clock_->uptime();
    lastWatchdogTickUptime_ = recordingStartedUptime_;
    watchedSinceUptime_ = recordingStartedUptime_;
    isRunning_ = true;
    livenessWatchdog_ = armWatchdogLocked(writer);
}

// The recorder owns the timer, so a strong reference in its block would keep the recorder alive
// for good. A tick brings no error; reportInterruption chooses one from the state.
std::unique_ptr<DispatchTimer> AudioRecorder::armWatchdogLocked(const WriterReference& writer) {
    using Constants = AudioRecorderConstants;
    std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    std::weak_ptr<BoundedAudioFileWriter> weakWriter = writer;
    auto timer = std::make_unique<DispatchTimer>(
        livenessWatchdogQueue_, Constants::watchdogInterval, Constants::watchdogInterval, [weakSelf, weakWriter] {
            auto self = weakSelf.lock();
            auto writer = weakWriter.lock();
            if (!self || !writer) return;
            self->reportInterruption(writer, InterruptionSource::watchdogTick, nullptr, self->clock_->uptime());
        });
    timer->resume();
    return timer;
}

// One block serves both the capture ahead and the recording: handleTapBuffer decides by the state
// at each buffer where it goes.
platform::audio::AudioCaptureEngine::TapBlock AudioRecorder::tap() {
    return [weakSelf = weak_from_this()](const platform::audio::PcmBuffer& buffer) {
        if (auto self = weakSelf.lock()) self->handleTapBuffer(buffer);
    };
}

void AudioRecorder::handleTapBuffer(const platform::audio::PcmBuffer& buffer) {
    using Constants = AudioRecorderConstants;
    // An empty buffer must not pass for a sign of life: it would renew lastBufferUptime_ and hide
    // a stalled stream.
    if (buffer.frameLength() == 0) return;
    bool shouldReportLevel = false;
    WriterReference writer;
    // Scanned before the lock is taken, so that nobody waits for the length of a whole buffer.
    const bool sound = holdsSound(buffer);
    {
        std::lock_guard guard(stateLock_);
        if (!isRunning_ && !takingTail_) {
            if (ahead_) keepAheadLocked(buffer);
            return;
        }
        writer = writer_;
        if (!writer || liveInputEnded_) return;
        if (takingTail_) {
            // What the engine still held from before the stop: into the file,
            // with no level for a meter that is gone.
            if (latchedCaptureInterruption_) return;
            heardSound_ = heardSound_ || sound;
        } else {
            switch (startupPolicy_.state) {
            case State::receivingAudio:
                break;
            case State::awaitingFirstBuffer:
                startupPolicy_.state = State::receivingAudio;
                break;
            case State::interrupted:
            case State::stopped:
                return;
            }
            lastBufferUptime_ = clock_->uptime();
            ++levelTick_;
            heardSound_ = heardSound_ || sound;
            // Counted up first, so buffers 3, 6 and 9 report a level and the first two do not.
            shouldReportLevel = levelTick_ % Constants::levelEveryNthBuffer == 0;
        }
    }
    // Outside the state lock, which reportInterruption takes again and which is not recursive.
    if (auto error = writer->enqueue(buffer, shouldReportLevel)) {
        reportInterruption(writer, InterruptionSource::writerError, error, 0);
        return;
    }
    reportHeldInMemory(writer, writer->holdsInMemory());
}

// Asked after each accepted buffer but passes on changes only: false, true, true, false reaches
// the observer as true, false. The observer is called without the lock, so it may call the
// recorder.
void AudioRecorder::reportHeldInMemory(const WriterReference& writer, bool held) {
    std::function<void(bool)> observer;
    {
        std::lock_guard guard(stateLock_);
        if (!isRunning_ || writer != writer_ || latchedCaptureInterruption_ || held == reportedHeldInMemory_) return;
        reportedHeldInMemory_ = held;
        observer = heldInMemoryObserver_;
    }
    if (observer) observer(held);
}

void AudioRecorder::observeHeldInMemory(std::function<void(bool)> observer) {
    // Declared before the guard, so the old observer and what it captured are destroyed after the
    // lock is released.
    std::function<void(bool)> replaced;
    std::lock_guard guard(stateLock_);
    replaced.swap(heldInMemoryObserver_);
    heldInMemoryObserver_ = std::move(observer);
}

// Needs the state lock and a set ahead_. Spreads the buffer over as many chunks as it takes: with
// chunks of 12,000 frames and the last one at 11,500, a buffer of 1,024 gives it 500 and starts a
// new one with 524.
void AudioRecorder::keepAheadLocked(const platform::audio::PcmBuffer& buffer) {
    if (ahead_->ended) return;
    uint32_t offset = 0;
    while (offset < buffer.frameLength()) {
        if (ahead_->chunks.empty() || ahead_->chunks.back()->frameLength() == ahead_->chunkFrames) {
            // Full: what comes on waits for its start no longer.
            if (ahead_->chunks.size() >= ahead_->keptChunks) return;
            std::shared_ptr<platform::audio::PcmBuffer> chunk =
                platform::audio::PcmBuffer::make(ahead_->format, ahead_->chunkFrames);
            if (!chunk) return;
            // appendFrames writes at frameLength(), so a new chunk has to begin at zero.
            chunk->setFrameLength(0);
            ahead_->chunks.push_back(std::move(chunk));
        }
        platform::audio::PcmBuffer& chunk = *ahead_->chunks.back();
        const uint32_t count = std::min(buffer.frameLength() - offset, ahead_->chunkFrames - chunk.frameLength());
        appendFrames(chunk, buffer, offset, count);
        offset += count;
    }
}

void AudioRecorder::captureAhead() {
    using Constants = AudioRecorderConstants;
    std::lock_guard engineGuard(engineLock_);
    {
        std::lock_guard guard(stateLock_);
        // A second call changes nothing. engineLock_ is held to the end, so no start can slip in
        // between this check and the engine's start.
        if (isRunning_ || isDraining_ || writer_ || ahead_) return;
    }
    const platform::audio::AudioFormat format = engine_->inputFormat();
    const auto pool = format.channelCount == 0 ? std::nullopt : AudioBufferPoolPolicy::configuration(format);
    // Nothing to hear ahead: the start finds out why.
    if (!pool) return;
    auto ahead = std::make_unique<Ahead>();
    ahead->format = format;
    ahead->chunkFrames = pool->frameCapacity;
    // As much as the limit holds, within the memory of one writer's pool.
    ahead->keptChunks = static_cast<size_t>(std::min<double>(
        std::ceil(Constants::aheadLimit * format.sampleRate / static_cast<double>(pool->frameCapacity)),
        static_cast<double>(pool->bufferCount)));
    ahead->expiry = std::make_unique<DispatchTimer>(livenessWatchdogQueue_, Constants::aheadLimit,
                                                    Constants::aheadLimit, [weakSelf = weak_from_this()] {
                                                        if (auto self = weakSelf.lock()) self->dropCaptureAhead();
                                                    });
    ahead->expiry->resume();
    {
        std::lock_guard guard(stateLock_);
        // Set before the engine starts, as handleTapBuffer discards what arrives while there is
        // neither a recording nor a capture ahead.
        ahead_ = std::move(ahead);
    }
    try {
        engine_->installTap(Constants::tapBufferFrames, format, tap());
        engine_->prepare();
        engine_->start();
    } catch (...) {
        // The failure is not passed on: the start that follows tries the engine itself and reports
        // what it meets.
        dropCaptureAheadLocked();
    }
}

// All background work shares one serial queue, so a start or a drop asked for later finds this
// capture ahead completed or failed, not halfway.
void AudioRecorder::captureAheadInBackground() {
    captureStartQueue_->async([weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock()) self->captureAhead();
    });
}

void AudioRecorder::dropCaptureAheadInBackground() {
    captureStartQueue_->async([weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock()) self->dropCaptureAhead();
    });
}

void AudioRecorder::startInBackground(const std::filesystem::path& writingTo, int64_t maximumBytes,
                                      LevelCallback onLevel, ErrorCallback onCaptureInterrupted,
                                      ErrorCallback started) {
    startWritingInBackground(writingTo, maximumBytes, std::move(onLevel), std::move(onCaptureInterrupted),
                             std::move(started), false);
}

void AudioRecorder::startInMemoryInBackground(const std::filesystem::path& writingTo, int64_t maximumBytes,
                                              LevelCallback onLevel, ErrorCallback onCaptureInterrupted,
                                              ErrorCallback started) {
    startWritingInBackground(writingTo, maximumBytes, std::move(onLevel), std::move(onCaptureInterrupted),
                             std::move(started), true);
}

// Runs startWriting on the queue and calls `started` once there, with null on success and the
// error otherwise. No exception of the start leaves the job.
void AudioRecorder::startWritingInBackground(const std::filesystem::path& writingTo, int64_t maximumBytes,
                                             LevelCallback onLevel, ErrorCallback onCaptureInterrupted,
                                             ErrorCallback started, bool fileAtTheEnd) {
    captureStartQueue_->async([weakSelf = weak_from_this(), writingTo, maximumBytes, onLevel = std::move(onLevel),
                               onCaptureInterrupted = std::move(onCaptureInterrupted), started = std::move(started),
                               fileAtTheEnd]() mutable {
        std::exception_ptr error;
        try {
            const auto self = weakSelf.lock();
            // The recorder went before its turn came; the caller still gets an answer.
            if (!self) throw AudioRecorderError::noInputChannels();
            self->startWriting(writingTo, maximumBytes, std::move(onLevel), std::move(onCaptureInterrupted),
                               fileAtTheEnd);
        } catch (...) {
            error = std::current_exception();
        }
        // After the try block, so an exception from `started` itself is not taken for a failed
        // start.
        if (started) started(error);
    });
}

void AudioRecorder::dropCaptureAhead() {
    std::lock_guard engineGuard(engineLock_);
    dropCaptureAheadLocked();
}

// Takes the state lock alone, so it works even while captureAhead() still waits for the engine.
// The chunks stay; startWriting turns the mark into liveInputEnded_.
void AudioRecorder::endCaptureAhead() {
    std::lock_guard guard(stateLock_);
    if (ahead_) ahead_->ended = true;
}

bool AudioRecorder::holdsCaptureAhead() const {
    std::lock_guard guard(stateLock_);
    return ahead_ != nullptr;
}

void AudioRecorder::dropCaptureAheadLocked() {
    std::unique_ptr<Ahead> dropped;
    {
        std::lock_guard guard(stateLock_);
        // An expiry that lost the race against a start comes here with the recording running, and
        // must not stop its engine.
        if (isRunning_) return;
        // Taken out before the engine stops, so buffers delivered during the stop find no place
        // and are discarded.
        dropped = std::move(ahead_);
    }
    if (!dropped) return;
    if (dropped->expiry) dropped->expiry->cancel();
    // Outside the state lock: stopping waits for the delivery, which may be
    // waiting for that lock.
    engine_->removeTap();
    engine_->stop();
}

// Lets one interruption through per capture, whichever source comes first. The recording still
// counts as running afterwards, though it takes no more buffers: its owner must call stop() to
// close the file.
void AudioRecorder::reportInterruption(const WriterReference& writer, InterruptionSource source,
                                       std::exception_ptr error, double uptime) {
    using Constants = AudioRecorderConstants;
    ErrorCallback handler;
    std::unique_ptr<DispatchTimer> watchdog;
    {
        std::lock_guard guard(stateLock_);
        // A report from an earlier capture carries another writer and ends here.
        if (!isRunning_ || writer != writer_ || latchedCaptureInterruption_) return;
        if (source == InterruptionSource::watchdogTick) {
            // Nothing more is taken from the microphone: its silence says nothing.
            if (liveInputEnded_) return;
            const double previousTick = lastWatchdogTickUptime_;
            lastWatchdogTickUptime_ = uptime;
            // Stopped and continued, a paused machine, a frozen group: the
            // stream had no chance to deliver while the program did not
            // run, so it gets the whole limit from the wake on.
            if (uptime - previousTick > Constants::lateTickLimit) {
                watchedSinceUptime_ = uptime;
                return;
            }
            // Silence counts from the later of the last buffer and the last wake. With a buffer at
            // 100, a wake at 160 and a limit of 3 seconds, the stream is given up at 163, not at
            // 160.
            const double reference = std::max(lastBufferUptime_.value_or(recordingStartedUptime_), watchedSinceUptime_);
            if (uptime - reference < Constants::silenceLimit) return;
            // The state tells an input that never delivered from one that fell silent. Chunks
            // heard ahead count as delivered.
            if (startupPolicy_.state == State::awaitingFirstBuffer) {
                error = std::make_exception_ptr(AudioRecorderError::noAudioFramesReceived());
            } else if (startupPolicy_.state == State::receivingAudio) {
                error = std::make_exception_ptr(AudioRecorderError::audioStreamStalled());
            } else {
                return;
            }
        } else if (startupPolicy_.state > State::receivingAudio) {
            return;
        }
        startupPolicy_.state = State::interrupted;
        // Kept for stop(), which throws it once the file is finished.
        latchedCaptureInterruption_ = error;
        handler = configurationChangeHandler_;
        watchdog = std::move(livenessWatchdog_);
    }
    // Both outside the lock: the handler may call stop(), which takes it.
    if (watchdog) watchdog->cancel();
    if (handler) handler(error);
}

// Takes the remaining sound, finishes the file, then settles the outcome. An error from finishing
// goes before a latched interruption, and that before the complaint about silence.
AudioRecordingSummary AudioRecorder::stop() {
    WriterReference writer;
    std::filesystem::path url;
    std::chrono::system_clock::time_point startedAt;
    std::unique_ptr<DispatchTimer> watchdog;
    ErrorCallback droppedHandler;
    {
        std::lock_guard guard(stateLock_);
        if (!isRunning_ || !startedAt_ || !activeURL_ || !writer_) throw AudioRecorderError::notRecording();
        // Both flags change under one lock, so no buffer falls between them and gets lost.
        isRunning_ = false;
        takingTail_ = true;
        droppedHandler = std::move(configurationChangeHandler_);
        configurationChangeHandler_ = nullptr;
        startupPolicy_.state = State::stopped;
        watchdog = std::move(livenessWatchdog_);
        writer = writer_;
        url = *activeURL_;
        startedAt = *startedAt_;
    }

    if (watchdog) watchdog->cancel();
    configurationChangeMonitor_.stop();
    {
        // The engine's stop hands over what it still holds from before the
        // stop (a busy computer reads behind the sound server): that goes
        // into the file, so the tap stays until the engine has stopped.
        std::lock_guard engineGuard(engineLock_);
        // The state lock must be free here: the last buffers need it in handleTapBuffer while the
        // engine's stop waits for their delivery.
        engine_->stop();
        engine_->removeTap();
    }
    {
        std::lock_guard guard(stateLock_);
        takingTail_ = false;
    }

    std::exception_ptr finishError = writer->finish();
    std::exception_ptr latched;
    bool heardSound = false;
    {
        std::lock_guard guard(stateLock_);
        // Read before clearWriterState() resets it.
        latched = latchedCaptureInterruption_;
        heardSound = heardSound_;
    }

    if (finishError) {
        if (AudioRecorderError::holds(finishError, AudioRecorderError::Kind::writerFinishTimedOut)) {
            std::lock_guard guard(stateLock_);
            // writer_ and activeURL_ stay, so the unfinished recording can still be copied or
            // waited for. After any other error the recorder is free for a new start.
            isDraining_ = true;
        } else {
            clearWriterState();
        }
        // The recorder's own errors keep their kind, on which callers can decide; foreign ones
        // survive as text only.
        if (isRecorderError(finishError)) std::rethrow_exception(finishError);
        throw AudioRecorderError::writeFailed(localizedDescription(finishError));
    }

    const bool tookAudio = writer->capturedDuration() > 0;
    clearWriterState();
    if (latched) std::rethrow_exception(latched);
    // The file is whole; what it holds is nothing to transcribe.
    if (tookAudio && !heardSound) throw AudioRecorderError::onlySilenceReceived();
    // Time by the clock from the engine's start to the finished file, not the length of the audio:
    // what was heard ahead lies before startedAt_.
    std::chrono::duration<double> elapsed = clock_->now() - startedAt;
    return AudioRecordingSummary{elapsed.count(), url};
}

// Call without the state lock. The timer and the writer are moved out and released after it, since
// letting them go may take time.
void AudioRecorder::clearWriterState() {
    std::unique_ptr<DispatchTimer> watchdog;
    WriterReference dropped;
    {
        std::lock_guard guard(stateLock_);
        startupPolicy_.state = State::stopped;
        watchdog = std::move(livenessWatchdog_);
        dropped = std::move(writer_);
        startedAt_.reset();
        activeURL_.reset();
        isDraining_ = false;
        latchedCaptureInterruption_ = nullptr;
    }
    if (watchdog) watchdog->cancel();
}

// Gives false, and makes no copy, unless a drain is under way. The copy runs without the lock, on
// a reference that outlasts the end of the drain.
bool AudioRecorder::copyDrainingRecording(const std::filesystem::path& copy) {
    WriterReference writer;
    {
        std::lock_guard guard(stateLock_);
        if (isDraining_) writer = writer_;
    }
    if (!writer) return false;
    writer->copyRecording(copy);
    return true;
}

void AudioRecorder::notifyWhenDrainCompletes(ErrorCallback completion) {
    WriterReference writer;
    {
        std::lock_guard guard(stateLock_);
        if (isDraining_ && writer_) writer = writer_;
    }
    if (!writer) {
        // Nothing drains, so the completion is called at once, on the caller's thread and before
        // this returns.
        if (completion) completion(nullptr);
        return;
    }
    std::weak_ptr<AudioRecorder> weakSelf = weak_from_this();
    // Weak, since the writer keeps this callback and would otherwise keep itself alive.
    std::weak_ptr<BoundedAudioFileWriter> weakWriter = writer;
    writer->notifyWhenDrained([weakSelf, weakWriter, completion = std::move(completion)](std::exception_ptr error) {
        auto self = weakSelf.lock();
        auto drained = weakWriter.lock();
        if (self && drained) {
            std::unique_ptr<DispatchTimer> watchdog;
            WriterReference dropped;
            {
                std::lock_guard guard(self->stateLock_);
                // With several callers waiting, the first callback clears the state and the later
                // ones find nothing to do. Comparing the writers protects a newer recording from a
                // late callback.
                if (self->isDraining_ && self->writer_ == drained) {
                    dropped = std::move(self->writer_);
                    self->startedAt_.reset();
                    self->activeURL_.reset();
                    self->isDraining_ = false;
                    self->latchedCaptureInterruption_ = nullptr;
                    self->startupPolicy_.state = State::stopped;
                    watchdog = std::move(self->livenessWatchdog_);
                }
            }
            if (watchdog) watchdog->cancel();
        }
        // Called last, when a new start is possible again, and also when the recorder is gone.
        if (completion) completion(error);
    });
}

} // namespace velmora
