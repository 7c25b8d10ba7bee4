#pragma once

#include "platform/audio/PcmBuffer.h"

#include <functional>
#include <stop_token>
#include <string>

namespace korvane {

// What every streaming recognizer offers a caller: feed audio, decode what
// is buffered, read partial text, finish a stream and start the next one
// without knowing which model family runs underneath. Implementations
// serialise their operations: each public call holds the recognizer's own
// lock throughout, so calls from several threads run one after another.
class StreamingAsrManager {
public:
    // Receives the whole current transcript. Called while the recognizer is
    // in the middle of an operation and holds its lock, so it must not call
    // back into the recognizer.
    using TranscriptCallback = std::function<void(const std::string& text)>;

    virtual ~StreamingAsrManager() = default;

    // The recognizer and its chunk size, for people.
    virtual std::string displayName() const = 0;
    // Obtains the model set (downloading it when absent) and loads it; must
    // precede any decoding.
    virtual void loadModels() = 0;
    // Converts the buffer to 16 kHz mono float samples and keeps them for
    // decoding; decodes nothing.
    virtual void appendAudio(const platform::audio::PcmBuffer& buffer) = 0;
    // Decodes every complete chunk the pending audio holds. A triggered stop
    // token ends the work before the next chunk with CancellationError.
    virtual void processBufferedAudio(std::stop_token stopToken = {}) = 0;
    // Decodes what is left of the pending audio and returns the final text.
    virtual std::string finish(std::stop_token stopToken = {}) = 0;
    // Forgets pending audio, transcript and decoder state; models stay.
    virtual void reset() = 0;
    // Releases models and state.
    virtual void cleanup() noexcept = 0;
    // Replaces the callback that receives the transcript as it grows.
    virtual void setPartialTranscriptCallback(TranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() const = 0;
};

} // namespace korvane
