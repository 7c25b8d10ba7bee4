/*
 * Declares the one exception type for recorder failures, told apart by a kind instead of by
 * subclasses. Both constructors are private, so a new error comes from a named factory, which
 * keeps kind, text and payload in agreement. Code that catches one reads the kind directly, while
 * code that only has a std::exception_ptr asks through the static check. The payload getters can
 * be called for any kind and return zero or an empty string where there is no payload.
 */
#pragma once

#include "worker-protocol/Error.h"

#include <cstdint>
#include <exception>
#include <string>

namespace velmora {

// Why a recording could not start, went wrong or could not be stopped. The
// descriptions are what the user is shown.
class AudioRecorderError : public velmora::Error {
public:
    // A new kind needs a factory below and either a sentence in describeRecorderFailure or, if it
    // carries values, a text composed by its factory.
    enum class Kind {
        writerBacklogExceeded,
        writeFailed,
        noInputChannels,
        alreadyRecording,
        notRecording,
        storageLimitReached,
        writerFinishTimedOut,
        writerStillDraining,
        deviceConfigurationChanged,
        noAudioFramesReceived,
        audioStreamStalled,
        inputFormatTooLarge,
        audioBufferAllocationFailed,
        unsupportedStorageFormat,
        // The capture ran, but every sample it took was digital silence, as
        // a muted input delivers.
        onlySilenceReceived,
    };

    // May exceed frameCapacity without being an error in itself, since
    // BoundedAudioFileWriter::enqueue spreads one input over several buffers.
    static AudioRecorderError writerBacklogExceeded(uint32_t incomingFrames, uint32_t frameCapacity,
                                                    int64_t availableBuffers);
    static AudioRecorderError writeFailed(std::string message);
    static AudioRecorderError noInputChannels() { return AudioRecorderError(Kind::noInputChannels); }
    static AudioRecorderError alreadyRecording() { return AudioRecorderError(Kind::alreadyRecording); }
    static AudioRecorderError notRecording() { return AudioRecorderError(Kind::notRecording); }
    static AudioRecorderError storageLimitReached() { return AudioRecorderError(Kind::storageLimitReached); }
    static AudioRecorderError writerFinishTimedOut() { return AudioRecorderError(Kind::writerFinishTimedOut); }
    static AudioRecorderError writerStillDraining() { return AudioRecorderError(Kind::writerStillDraining); }
    static AudioRecorderError deviceConfigurationChanged() {
        return AudioRecorderError(Kind::deviceConfigurationChanged);
    }
    static AudioRecorderError noAudioFramesReceived() { return AudioRecorderError(Kind::noAudioFramesReceived); }
    static AudioRecorderError audioStreamStalled() { return AudioRecorderError(Kind::audioStreamStalled); }
    static AudioRecorderError inputFormatTooLarge() { return AudioRecorderError(Kind::inputFormatTooLarge); }
    static AudioRecorderError audioBufferAllocationFailed() {
        return AudioRecorderError(Kind::audioBufferAllocationFailed);
    }
    static AudioRecorderError unsupportedStorageFormat() { return AudioRecorderError(Kind::unsupportedStorageFormat); }
    static AudioRecorderError onlySilenceReceived() { return AudioRecorderError(Kind::onlySilenceReceived); }

    Kind kind() const { return kind_; }
    // Whether `error` is a recorder error of `kind`.
    static bool holds(const std::exception_ptr& error, Kind kind);
    // Payload of writerBacklogExceeded.
    uint32_t incomingFrames() const { return incomingFrames_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    // Counted without deducting what the refused input would have taken, so it can be above 0
    // although the input didn't fit.
    int64_t availableBuffers() const { return availableBuffers_; }
    // Payload of writeFailed.
    const std::string& message() const { return message_; }

    std::string_view typeName() const noexcept override { return "AudioRecorderError"; }

private:
    // Looks the text up by kind, so it suits only kinds that have a fixed sentence.
    explicit AudioRecorderError(Kind kind);
    AudioRecorderError(Kind kind, const std::string& description) : velmora::Error(description), kind_(kind) {}

    // Has no default because both constructors end up setting it.
    Kind kind_;
    uint32_t incomingFrames_ = 0;
    uint32_t frameCapacity_ = 0;
    int64_t availableBuffers_ = 0;
    // The bare reason, without the German prefix that the description puts before it.
    std::string message_;
};

} // namespace velmora
