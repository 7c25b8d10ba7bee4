/*
 * Creates the sliding-window errors and renders their messages. Each factory wraps its payload in
 * the matching variant alternative and passes it to the one constructor, which has describe()
 * produce the text handed to the base class. Wrapped exceptions are kept as pointers, and their
 * own descriptions are appended to the message.
 */
#include "Korvane/Streaming/SlidingWindowAsrError.h"

#include "Korvane/Shared/Overloaded.h"
#include "platform/foundation/DomainError.h"

#include <utility>

namespace korvane {

namespace {

std::string sourceName(AudioSource source) {
    return std::string(caseName(source));
}

} // namespace

// The base class is initialized before case_, so describe() reads the case before it is moved
// from.
SlidingWindowAsrError::SlidingWindowAsrError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

// std::visit needs a handler for each alternative and one common return type. A new alternative
// without a lambda here does not compile, and the cases with fixed text build a std::string to
// match the others.
std::string SlidingWindowAsrError::describe(const Case& errorCase) {
    using platform::foundation::localizedDescription;
    return std::visit(
        Overloaded{
            [](const StreamAlreadyExists& c) { return "A stream already exists for source: " + sourceName(c.source); },
            [](const AudioBufferProcessingFailed& c) {
                // The text of the underlying exception is resolved now, when the error is built;
                // later reads return the stored message.
                return "Audio buffer processing failed: " + localizedDescription(c.underlying);
            },
            [](const AudioConversionFailed& c) {
                return "Audio conversion failed: " + localizedDescription(c.underlying);
            },
            [](const ModelProcessingFailed& c) {
                return "Model processing failed: " + localizedDescription(c.underlying);
            },
            [](const InvalidConfiguration& c) { return "Invalid configuration: " + c.message; },
            [](const ModelsNotLoaded&) { return std::string("ASR models have not been loaded"); },
            [](const BufferOverflow&) { return std::string("Audio buffer overflow occurred"); },
        },
        errorCase);
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return SlidingWindowAsrError(StreamAlreadyExists{source});
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
    return SlidingWindowAsrError(AudioBufferProcessingFailed{std::move(underlying)});
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
    return SlidingWindowAsrError(AudioConversionFailed{std::move(underlying)});
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
    return SlidingWindowAsrError(ModelProcessingFailed{std::move(underlying)});
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
    return SlidingWindowAsrError(InvalidConfiguration{std::move(message)});
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return SlidingWindowAsrError(ModelsNotLoaded{});
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return SlidingWindowAsrError(BufferOverflow{});
}

} // namespace korvane
