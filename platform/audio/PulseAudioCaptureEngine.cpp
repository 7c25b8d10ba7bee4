/*
 * Captures audio from a PulseAudio server and hands it to a tap in buffers of a chosen size. The
 * client library's main loop thread runs the callbacks that fill a ring of PcmBuffer slots, and a
 * delivery thread empties it into the tap, so a slow tap costs dropped frames instead of holding
 * up the connection. installTap() has to come before start() for audio to flow; stop() collects
 * what the server still holds, closes the stream, publishes the last partial buffer and joins the
 * delivery thread. Methods ending in Locked expect the main loop's lock to be held.
 */
#include "platform/audio/PulseAudioCaptureEngine.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace platform::audio {
namespace {

constexpr double serverAnswerSeconds = PulseAudioCaptureConstants::serverAnswerSeconds;
constexpr double ringSeconds = PulseAudioCaptureConstants::ringSeconds;
constexpr double stopCollectSeconds = PulseAudioCaptureConstants::stopCollectSeconds;
constexpr double stopQuestionSeconds = PulseAudioCaptureConstants::stopQuestionSeconds;

// The NE formats use the machine's own byte order, which lets storeFrame() copy samples without
// swapping bytes. PulseAudio has no 64-bit float format, so installTap() turns that one down.
std::optional<pa_sample_format_t> sampleFormatFor(CommonFormat format) {
    switch (format) {
    case CommonFormat::pcmFloat32:
        return PA_SAMPLE_FLOAT32NE;
    case CommonFormat::pcmInt16:
        return PA_SAMPLE_S16NE;
    case CommonFormat::pcmInt32:
        return PA_SAMPLE_S32NE;
    case CommonFormat::pcmFloat64:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// The state is protected in three ways: by the main loop's lock, by tapMutex, and by the atomics
// shared between the server's callback and the delivery thread. Slots pass between those two
// threads through `written` and `consumed` alone.
struct PulseAudioCaptureEngine::Impl {
    PulseAudioCaptureEngine& owner;
    std::optional<std::string> server;
    std::string applicationName;
    // Null when the client's thread could not be created or started; the methods that need the
    // server check for that first.
    pa_threaded_mainloop* mainloop = nullptr;

    // Guarded by the main loop's lock.
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // The state callbacks read this to tell a loss during capture from a failure while opening,
    // which start() reports itself.
    bool running = false;

    // Guards the four tap fields below; `capturing` is atomic and can be read without it.
    std::mutex tapMutex;
    std::shared_ptr<const TapBlock> tap;
    uint32_t tapBufferSize = 0;
    AudioFormat tapFormat;
    bool tapInstalled = false;
    // Stays true longer than `running`: stop() clears it after the delivery thread has ended, so
    // installTap() is refused until then.
    std::atomic<bool> capturing{false};

    // The ring: the server's callback fills slot `written % size` and
    // publishes it by advancing `written`; the tap thread hands slot
    // `consumed % size` to the tap and frees it by advancing `consumed`.
    std::vector<std::unique_ptr<PcmBuffer>> slots;
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> consumed{0};
    // A counter on which the delivery thread sleeps; it is raised after a buffer is published, a
    // change is noted or a stop is requested.
    std::atomic<uint32_t> wake{0};
    std::atomic<bool> stopDelivery{false};
    std::atomic<bool> changeNoticed{false};
    std::atomic<uint64_t> dropped{0};
    // Set before a stream opens; then only touched by the server's callback.
    AudioFormat streamFormat;
    uint32_t streamBufferSize = 0;
    // True while slot `written % size` is claimed and partly filled. Room in the ring is checked
    // only while this is false, so a buffer once begun is filled without gaps from a full ring.
    bool filling = false;
    uint32_t filledFrames = 0;
    std::vector<std::byte> partialFrame;
    // Bytes taken from the stream since it opened, holes included: the
    // server's write index counts in the same bytes.
    uint64_t receivedBytes = 0;
    // A stop waits for the stream's data (main loop locked).
    bool collecting = false;
    // Runs deliver(); it exists from a start() with a tap until the stop() that joins it.
    std::thread delivery;

    Impl(PulseAudioCaptureEngine& owner, std::optional<std::string> server, std::string applicationName)
        : owner(owner), server(std::move(server)), applicationName(std::move(applicationName)) {
        mainloop = pa_threaded_mainloop_new();
        if (mainloop) pa_threaded_mainloop_set_name(mainloop, "velmora-pulse");
        if (mainloop && pa_threaded_mainloop_start(mainloop) < 0) {
            pa_threaded_mainloop_free(mainloop);
            mainloop = nullptr;
        }
    }

    ~Impl() {
        if (!mainloop) return;
        pa_threaded_mainloop_lock(mainloop);
        dropContextLocked();
        pa_threaded_mainloop_unlock(mainloop);
        // Has to be called without the lock: it waits for the loop's thread to end, and that
        // thread needs the lock to get there.
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
    }

    // Leaves a flag and wakes the delivery thread, which posts the change. The callbacks run on
    // the main loop's thread with its lock held, so calling the owner from there would hold up the
    // connection.
    void noteChange() {
        changeNoticed.store(true);
        wake.fetch_add(1);
        wake.notify_one();
    }

    // Waits (main loop locked) until `done()` holds or the server has had
    // `seconds` to answer.
    template <typename Done>
    bool waitLocked(Done done, double seconds) {
        // Lives in this stack frame, so the timer that points to it has to be freed before
        // returning. The timer callback runs with the main loop's lock held, hence the plain bool.
        struct Alarm {
            pa_threaded_mainloop* mainloop;
            bool rang = false;
        } alarm{mainloop};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
        timeval when{};
        // Main loop timers take an absolute time, so the wait is added to the present.
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC));
        pa_time_event* event = api->time_new(
            api, &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
                auto* alarm = static_cast<Alarm*>(userdata);
                alarm->rang = true;
                pa_threaded_mainloop_signal(alarm->mainloop, 0);
            },
            &alarm);
        while (!done() && !alarm.rang) pa_threaded_mainloop_wait(mainloop);
        // The loop above tests again after each wake-up, because the main loop's signal is shared
        // by all waits and does not say which event came. The lock is released while waiting,
        // which lets the callbacks run.
        api->time_free(event);
        // Asks once more instead of looking at the alarm, so that an answer arriving together with
        // the alarm still counts.
        return done();
    }

    void dropContextLocked() {
        if (!context) return;
        // Removed first, as disconnecting changes the state and would call back for a context that
        // is being given up.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    std::string contextErrorLocked() const {
        return context ? pa_strerror(pa_context_errno(context)) : "no connection";
    }

    bool connectLocked() {
        if (!mainloop) return false;
        // A ready connection is used again. One that failed, or was still connecting when an
        // earlier wait ran out, is dropped and replaced.
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
        dropContextLocked();
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), applicationName.c_str());
        if (!context) return false;
        pa_context_set_state_callback(
            context,
            [](pa_context* context, void* userdata) {
                auto* self = static_cast<Impl*>(userdata);
                pa_context_state_t state = pa_context_get_state(context);
                if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->running) {
                    self->noteChange();
                }
                pa_threaded_mainloop_signal(self->mainloop, 0);
            },
            this);
        // With this flag the library does not start a server when none is running. After a failure
        // the context is kept, so that contextErrorLocked() can still give the reason.
        if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        return waitLocked(
                   [&] {
                       pa_context_state_t state = pa_context_get_state(context);
                       return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                   },
                   serverAnswerSeconds) &&
               pa_context_get_state(context) == PA_CONTEXT_READY;
    }

    template <typename Start>
    bool runOperationLocked(Start start) {
        pa_operation* operation = start();
        if (!operation) return false;
        // Also true when the operation ended because the connection was lost, so callers look at
        // what the callback wrote and not just at this result.
        bool finished =
            waitLocked([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, serverAnswerSeconds);
        // Once cancelled, the callback no longer runs; it would otherwise write to an answer on a
        // stack frame that is gone.
        if (!finished) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return finished;
    }

    AudioFormat inputFormat() {
        if (!mainloop) return {};
        pa_threaded_mainloop_lock(mainloop);
        struct Answer {
            pa_threaded_mainloop* mainloop;
            std::string source;
            AudioFormat format;
        } answer{mainloop, {}, {}};
        // Asks for the name of the default source first, then for that source's own rate and
        // channel count.
        bool ok = connectLocked() && runOperationLocked([&] {
                      return pa_context_get_server_info(
                          context,
                          [](pa_context*, const pa_server_info* info, void* userdata) {
                              auto* answer = static_cast<Answer*>(userdata);
                              if (info && info->default_source_name) answer->source = info->default_source_name;
                              pa_threaded_mainloop_signal(answer->mainloop, 0);
                          },
                          &answer);
                  });
        ok = ok && !answer.source.empty() && runOperationLocked([&] {
                 return pa_context_get_source_info_by_name(
                     context, answer.source.c_str(),
                     [](pa_context*, const pa_source_info* info, int, void* userdata) {
                         auto* answer = static_cast<Answer*>(userdata);
                         // The library calls once with the source and once more with null to mark
                         // the end of the list; the second call must leave the answer alone.
                         if (info)
                             answer->format = AudioFormat::standard(info->sample_spec.rate, info->sample_spec.channels);
                         pa_threaded_mainloop_signal(answer->mainloop, 0);
                     },
                     &answer);
             });
        pa_threaded_mainloop_unlock(mainloop);
        // A source that is not found leaves the format default-constructed, the same result as a
        // failed connection.
        return ok ? answer.format : AudioFormat{};
    }

    // Copies captured bytes into the ring; runs on the server's thread and
    // never waits.
    void accept(const std::byte* bytes, size_t size) {
        // Works on whole frames and keeps the bytes of an incomplete one in partialFrame. With
        // 8-byte frames, 20 bytes give two frames and leave 4; the first 4 bytes of the next call
        // complete the third.
        const AudioFormat& format = streamFormat;
        uint32_t sampleSize = format.bytesPerSample();
        size_t frameSize = size_t{sampleSize} * format.channelCount;
        while (size > 0) {
            const std::byte* frame = bytes;
            if (!partialFrame.empty() || size < frameSize) {
                size_t take = std::min(frameSize - partialFrame.size(), size);
                partialFrame.insert(partialFrame.end(), bytes, bytes + take);
                bytes += take;
                size -= take;
                if (partialFrame.size() < frameSize) return;
                frame = partialFrame.data();
            } else {
                bytes += frameSize;
                size -= frameSize;
            }
            // Stored before partialFrame is cleared, as `frame` may point into it.
            storeFrame(frame, sampleSize);
            partialFrame.clear();
        }
    }

    void storeFrame(const std::byte* frame, uint32_t sampleSize) {
        uint64_t size = slots.size();
        if (!filling) {
            // Full when every slot is published and not yet freed. With 16 slots, written 20 and
            // consumed 4 leave no room; once consumed is 5, slot 20 % 16 = 4 is free. A full ring
            // drops the new frame and keeps the waiting audio. The acquire pairs with the release
            // in deliver(), so a slot is refilled after the tap is done with it.
            if (written.load(std::memory_order_relaxed) - consumed.load(std::memory_order_acquire) >= size) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            filling = true;
            filledFrames = 0;
        }
        PcmBuffer& slot = *slots[written.load(std::memory_order_relaxed) % size];
        uint32_t channels = streamFormat.channelCount;
        // The server sends interleaved samples. An interleaved slot takes the frame whole;
        // otherwise the samples are spread over the channels' own buffers.
        if (streamFormat.interleaved) {
            std::memcpy(slot.channelBuffer(0).data + size_t{filledFrames} * sampleSize * channels, frame,
                        size_t{sampleSize} * channels);
        } else {
            for (uint32_t channel = 0; channel < channels; ++channel) {
                std::memcpy(slot.channelBuffer(channel).data + size_t{filledFrames} * sampleSize,
                            frame + size_t{channel} * sampleSize, sampleSize);
            }
        }
        if (++filledFrames == streamBufferSize) {
            // The length has to be set before `written` advances, since from then on the slot
            // belongs to the delivery thread.
            slot.setFrameLength(filledFrames);
            filling = false;
            written.fetch_add(1, std::memory_order_release);
            wake.fetch_add(1, std::memory_order_release);
            wake.notify_one();
        }
    }

    void deliver() {
        while (true) {
            // Taken before looking at the ring: anything published later changes `wake`, so the
            // wait below returns at once and no wake-up is lost.
            uint32_t seen = wake.load(std::memory_order_acquire);
            // Read before the ring: the stop publishes its last buffer before
            // it asks the delivery to end, so a stop seen here finds that
            // buffer below, and everything captured up to the stop reaches
            // the tap.
            bool last = stopDelivery.load();
            while (consumed.load(std::memory_order_relaxed) < written.load(std::memory_order_acquire)) {
                // The shared copy keeps the tap alive through its call even if removeTap() runs
                // meanwhile, and lets the call go ahead without tapMutex. After a removal, buffers
                // are still consumed but not handed over.
                std::shared_ptr<const TapBlock> current;
                {
                    std::lock_guard guard(tapMutex);
                    current = tap;
                }
                const PcmBuffer& slot = *slots[consumed.load(std::memory_order_relaxed) % slots.size()];
                if (current && *current) (*current)(slot);
                // Frees the slot for refilling, so a tap must not use the buffer after it has
                // returned.
                consumed.fetch_add(1, std::memory_order_release);
            }
            // Several notices since the last pass are posted as one change.
            if (changeNoticed.exchange(false)) owner.postConfigurationChange();
            if (last) return;
            wake.wait(seen, std::memory_order_acquire);
        }
    }

    void start() {
        if (!mainloop) throw AudioCaptureError("The sound server's client could not be set up");
        uint32_t bufferSize;
        AudioFormat format;
        bool hasTap;
        {
            // The settings are copied here, so that this lock is released before the main loop's
            // is taken.
            std::lock_guard guard(tapMutex);
            bufferSize = tapBufferSize;
            format = tapFormat;
            hasTap = tapInstalled;
        }
        pa_threaded_mainloop_lock(mainloop);
        if (running) {
            pa_threaded_mainloop_unlock(mainloop);
            return;
        }
        if (!connectLocked()) {
            // Read first, because the error belongs to the context that is dropped next.
            std::string reason = contextErrorLocked();
            dropContextLocked();
            pa_threaded_mainloop_unlock(mainloop);
            throw AudioCaptureError("Cannot connect to the sound server: " + reason);
        }
        // Without a tap, no stream is opened and no delivery thread started; start() then just
        // establishes the connection.
        if (hasTap) {
            try {
                openStreamLocked(bufferSize, format);
            } catch (...) {
                // The lock would otherwise stay held and block the main loop's thread for good.
                pa_threaded_mainloop_unlock(mainloop);
                throw;
            }
        }
        running = true;
        capturing = true;
        pa_threaded_mainloop_unlock(mainloop);
        // Audio that arrives before this thread runs waits in the ring.
        if (hasTap) delivery = std::thread([this] { deliver(); });
    }

    void openStreamLocked(uint32_t bufferSize, const AudioFormat& format) {
        pa_sample_spec spec{};
        // Holds a value because installTap(), which sets the tap's format, refuses formats without
        // one. It also requires a whole sample rate and limits the channels, which the casts below
        // rely on.
        spec.format = *sampleFormatFor(format.commonFormat);
        spec.rate = static_cast<uint32_t>(format.sampleRate);
        spec.channels = static_cast<uint8_t>(format.channelCount);
        pa_channel_map map;
        if (!pa_sample_spec_valid(&spec) || !pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT)) {
            throw AudioCaptureError("The sound server cannot capture " + format.description());
        }
        // Buffers of 4800 frames at 48000 Hz need 10 slots per second of ringSeconds; the minimum
        // of 16 slots then holds 1.6 seconds.
        uint32_t slotCount =
            std::max<uint32_t>(16, static_cast<uint32_t>(std::ceil(ringSeconds * format.sampleRate / bufferSize)));
        slots.clear();
        for (uint32_t index = 0; index < slotCount; ++index) {
            auto slot = PcmBuffer::make(format, bufferSize);
            if (!slot) throw AudioCaptureError("Not enough memory for the capture buffers");
            slots.push_back(std::move(slot));
        }
        streamFormat = format;
        streamBufferSize = bufferSize;
        written = 0;
        consumed = 0;
        dropped = 0;
        filling = false;
        partialFrame.clear();
        receivedBytes = 0;
        collecting = false;
        // Still set from the last stop(); a new delivery thread would otherwise end after its
        // first pass.
        stopDelivery = false;
        changeNoticed = false;

        stream = pa_stream_new(context, "Recording", &spec, &map);
        if (!stream) throw AudioCaptureError("Cannot create a capture stream: " + contextErrorLocked());
        pa_stream_set_read_callback(
            stream,
            [](pa_stream* stream, size_t, void* userdata) {
                auto* self = static_cast<Impl*>(userdata);
                // Takes everything queued, since one callback may stand for several fragments.
                while (pa_stream_readable_size(stream) > 0) {
                    const void* data = nullptr;
                    size_t size = 0;
                    if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
                    // A hole (no data but a size) is skipped: nothing was captured there.
                    if (data) self->accept(static_cast<const std::byte*>(data), size);
                    // Needed for a hole as well: until a fragment is dropped, peeking returns the
                    // same one again.
                    pa_stream_drop(stream);
                    self->receivedBytes += size;
                }
                if (self->collecting) pa_threaded_mainloop_signal(self->mainloop, 0);
            },
            this);
        pa_stream_set_state_callback(
            stream,
            [](pa_stream* stream, void* userdata) {
                auto* self = static_cast<Impl*>(userdata);
                pa_stream_state_t state = pa_stream_get_state(stream);
                if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->running) self->noteChange();
                pa_threaded_mainloop_signal(self->mainloop, 0);
            },
            this);
        // A stream moved to another source can go on delivering, but the input behind it has
        // changed, so the owner is told.
        pa_stream_set_moved_callback(
            stream, [](pa_stream*, void* userdata) { static_cast<Impl*>(userdata)->noteChange(); }, this);

        pa_buffer_attr attributes;
        // All bits set leaves a field to the server. The fragment size alone is chosen: 4800
        // frames of 8 bytes ask for 38400 bytes, one tap buffer at a time.
        std::memset(&attributes, 0xff, sizeof attributes);
        attributes.fragsize = bufferSize * static_cast<uint32_t>(pa_frame_size(&spec));
        bool connected =
            pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) >= 0 &&
            waitLocked([&] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }, serverAnswerSeconds) &&
            pa_stream_get_state(stream) == PA_STREAM_READY;
        if (!connected) {
            std::string reason = contextErrorLocked();
            closeStreamLocked();
            throw AudioCaptureError("Cannot start capturing from the sound server: " + reason);
        }
    }

    void closeStreamLocked() {
        if (!stream) return;
        // The callbacks go before the disconnect, so that this planned end is not noted as a
        // change and nothing more is written to the ring.
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // Waits until the stream has handed over what the server captured up to
    // now. A program that was short of processor time reads behind the
    // server, which holds what it has not read yet; disconnecting at once
    // would drop the last words said before the stop.
    void collectUntilNowLocked() {
        if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
        // A paused input delivers nothing more: nothing to wait for.
        if (pa_stream_is_suspended(stream) == 1 || pa_stream_is_corked(stream) == 1) return;
        // One deadline covers both waits below: time spent on the question is taken from the time
        // left for the data.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(stopCollectSeconds);
        auto remaining = [&] {
            return std::max(0.0, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
        };
        // The server answers after everything it sent before, and says how
        // much it has captured: what it queued, and what its input still
        // holds.
        pa_operation* operation = pa_stream_update_timing_info(
            stream,
            [](pa_stream*, int, void* userdata) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
            },
            mainloop);
        if (!operation) return;
        bool answered = waitLocked([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                                   std::min(stopQuestionSeconds, remaining()));
        if (!answered) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!answered || pa_stream_get_state(stream) != PA_STREAM_READY) return;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->write_index_corrupt || timing->write_index < 0) return;
        // With a write index of 96000 bytes and 10 ms still in the source, mono 32-bit float at
        // 48000 Hz adds 1920 bytes, so the wait is for 97920.
        uint64_t captured = static_cast<uint64_t>(timing->write_index) +
                            pa_usec_to_bytes(timing->source_usec, pa_stream_get_sample_spec(stream));
        // Makes the read callback signal after taking data; without it, arriving audio would not
        // wake this wait.
        collecting = true;
        waitLocked([&] { return receivedBytes >= captured || pa_stream_get_state(stream) != PA_STREAM_READY; },
                   remaining());
        collecting = false;
    }

    // The buffer being filled when the stream closed holds the last moment
    // before the stop: it goes to the tap, shorter than the others.
    void publishPartialLocked() {
        // Runs after closeStreamLocked(), so no callback fills the slot any more and this thread
        // can publish in its place. With 1200 of 4800 frames filled, the tap gets a buffer of
        // length 1200.
        if (!filling || filledFrames == 0 || slots.empty()) return;
        slots[written.load(std::memory_order_relaxed) % slots.size()]->setFrameLength(filledFrames);
        filling = false;
        written.fetch_add(1, std::memory_order_release);
        wake.fetch_add(1, std::memory_order_release);
        wake.notify_one();
    }

    void stop() {
        if (!mainloop) return;
        pa_threaded_mainloop_lock(mainloop);
        if (!running) {
            pa_threaded_mainloop_unlock(mainloop);
            return;
        }
        // Cleared first, so that a connection lost while stopping is not noted as a change by the
        // state callbacks.
        running = false;
        // The order matters: collecting needs the read callback in place, closing ends the writes
        // to the ring, and after that the open slot can be published.
        collectUntilNowLocked();
        closeStreamLocked();
        publishPartialLocked();
        pa_threaded_mainloop_unlock(mainloop);
        stopDelivery = true;
        wake.fetch_add(1);
        wake.notify_one();
        // Waits until the tap has had the remaining buffers. A tap must not call stop() itself, as
        // a thread cannot join itself.
        if (delivery.joinable()) delivery.join();
        capturing = false;
    }
};

PulseAudioCaptureEngine::PulseAudioCaptureEngine(std::optional<std::string> server, std::string applicationName)
    : impl_(std::make_unique<Impl>(*this, std::move(server), std::move(applicationName))) {}

PulseAudioCaptureEngine::~PulseAudioCaptureEngine() {
    // Ends the delivery thread before the members go, because destroying a joinable std::thread
    // terminates the program.
    impl_->stop();
}

AudioFormat PulseAudioCaptureEngine::inputFormat() {
    return impl_->inputFormat();
}

void PulseAudioCaptureEngine::installTap(uint32_t bufferSize, const AudioFormat& format, TapBlock block) {
    // PulseAudio takes the rate as a whole number of hertz, so 44100.5 is refused here instead of
    // being cut to 44100 later.
    if (!format.isValid() || !sampleFormatFor(format.commonFormat) || bufferSize == 0 ||
        format.sampleRate != std::floor(format.sampleRate) || format.channelCount > PA_CHANNELS_MAX) {
        throw AudioCaptureError("The sound server cannot capture " + format.description());
    }
    if (impl_->capturing) throw AudioCaptureError("A tap cannot be installed while capturing");
    std::lock_guard guard(impl_->tapMutex);
    impl_->tap = std::make_shared<const TapBlock>(std::move(block));
    impl_->tapBufferSize = bufferSize;
    impl_->tapFormat = format;
    impl_->tapInstalled = true;
}

void PulseAudioCaptureEngine::removeTap() {
    // Declared before the guard and so destroyed after it: whatever the tap has captured is
    // released without tapMutex held.
    std::shared_ptr<const TapBlock> removed;
    std::lock_guard guard(impl_->tapMutex);
    removed.swap(impl_->tap);
    impl_->tapInstalled = false;
}

void PulseAudioCaptureEngine::prepare() {
    if (!impl_->mainloop) return;
    pa_threaded_mainloop_lock(impl_->mainloop);
    // The result is ignored, since start() tries again if needed and reports the failure then.
    impl_->connectLocked();
    pa_threaded_mainloop_unlock(impl_->mainloop);
}

void PulseAudioCaptureEngine::start() {
    impl_->start();
}

void PulseAudioCaptureEngine::stop() {
    impl_->stop();
}

uint64_t PulseAudioCaptureEngine::droppedFrames() const {
    // Counts frames, not buffers, and starts again from 0 when a stream is opened; after a stop
    // the last count can still be read.
    return impl_->dropped.load();
}

} // namespace platform::audio
