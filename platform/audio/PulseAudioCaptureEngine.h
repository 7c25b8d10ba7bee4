#pragma once

#include "platform/audio/AudioCaptureEngine.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::audio {

struct PulseAudioCaptureConstants {
    // Longest wait for the sound server to answer one request.
    static constexpr double serverAnswerSeconds = 10.0;
    // The ring between the server's callback and the tap thread holds at
    // least this much audio.
    static constexpr double ringSeconds = 2.0;
    // Longest a stop waits for what the server captured before it: a
    // program that was starved of the processor may be this far behind the
    // server. A server that has not answered the stop's question within the
    // shorter time is taken for one that hangs: nothing more comes from it,
    // and a quit must not wait on it.
    static constexpr double stopCollectSeconds = 2.0;
    static constexpr double stopQuestionSeconds = 1.0;
};

// Captures the default input of a PulseAudio (or PipeWire-Pulse) sound
// server. The server's callback only copies audio into a ring of buffers
// made at start and never waits; a thread of the engine's own hands the
// buffers to the tap, so a slow tap can only make the ring overflow (those
// frames are dropped and counted), never stall the sound server.
class PulseAudioCaptureEngine final : public AudioCaptureEngine {
public:
    // `server` as libpulse names servers (e.g. "unix:/run/user/1000/pulse/native");
    // none for the user's own server.
    explicit PulseAudioCaptureEngine(std::optional<std::string> server = std::nullopt,
                                     std::string applicationName = "Velmora");
    // Stops a running capture.
    ~PulseAudioCaptureEngine() override;

    // The default source's rate and channels as 32-bit float; no channels
    // when the server or a source cannot be reached.
    AudioFormat inputFormat() override;
    // Taps take 32-bit float, 16-bit or 32-bit integer formats, of any rate
    // and channel count the server supports. Throws AudioCaptureError for
    // others, and when a capture is running.
    void installTap(uint32_t bufferSize, const AudioFormat& format, TapBlock block) override;
    void removeTap() override;
    void prepare() override;
    void start() override;
    // Must not be called from the tap or from an observer.
    void stop() override;

    // Frames lost since the last start because the tap fell behind.
    uint64_t droppedFrames() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::audio
