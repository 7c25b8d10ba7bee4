#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace platform::audio {

// A capture engine that could not start, in the sound system's own words.
class AudioCaptureError : public std::runtime_error {
public:
    explicit AudioCaptureError(const std::string& description) : std::runtime_error(description) {}

    std::string localizedDescription() const { return what(); }
};

// The microphone side of an audio engine: the input's format, one tap that
// receives the captured audio in buffers, start and stop, and notices when
// the input device or its configuration changes underneath a capture.
class AudioCaptureEngine {
public:
    // Called on the engine's tap thread with each captured buffer; the buffer
    // is valid only during the call. The tap thread is not the sound
    // system's own thread, so a tap may take locks.
    using TapBlock = std::function<void(const PcmBuffer&)>;
    using ObserverToken = uint64_t;

    virtual ~AudioCaptureEngine() = default;

    // The format the input delivers; no channels when there is no input
    // device to be had.
    virtual AudioFormat inputFormat() = 0;
    // Replaces any tap. Buffers of `bufferSize` frames arrive in `format`;
    // the last one before a stop may be shorter.
    virtual void installTap(uint32_t bufferSize, const AudioFormat& format, TapBlock block) = 0;
    // No further buffers are handed to the tap once this returns, except one
    // whose call is already under way.
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // Throws AudioCaptureError.
    virtual void start() = 0;
    // Hands the tap (if one is installed) what was captured up to the call
    // before it returns; nothing after.
    virtual void stop() = 0;

    // `observer` runs on an engine thread when the input changes during a
    // capture (device removed, stream moved, sound server gone). It must not
    // wait for the engine.
    ObserverToken addConfigurationChangeObserver(std::function<void()> observer);
    void removeConfigurationChangeObserver(ObserverToken token);

protected:
    void postConfigurationChange();

private:
    std::mutex observersMutex_;
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace platform::audio
