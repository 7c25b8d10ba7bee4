/*
 * Turns each failure case into its English text and wraps it as a throwable error. The static
 * makers build the matching variant alternative and pass it to the constructor, which has
 * describe() write the text for the base class and then keeps the case itself.
 */
#include "Korvane/ASR/ASRError.h"

#include "Korvane/Shared/Overloaded.h"
#include "platform/foundation/DomainError.h"

#include <utility>

namespace korvane {

// The base class is initialised before case_, so describe() reads errorCase while it is still
// whole; the move comes after.
ASRError::ASRError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

std::string ASRError::describe(const Case& errorCase) {
    using platform::foundation::localizedDescription;
    // std::visit needs one return type from all the lambdas, hence the std::string around the
    // plain literals. An alternative added to Case without a lambda here does not compile.
    return std::visit(
        Overloaded{
            [](const ProcessingFailed& c) { return "ASR processing failed: " + c.message; },
            [](const UnsupportedPlatform& c) { return c.message; },
            [](const StreamingConversionFailed& c) {
                return "Streaming audio conversion failed: " + localizedDescription(c.underlying);
            },
            [](const FileAccessFailed& c) {
                // Joins the path and the cause, so the text alone tells which file failed and why.
                return "Failed to access audio file at " + c.url.string() + ": " + localizedDescription(c.underlying);
            },
            [](const EncoderInstantiationFailed& c) {
                return "Encoder ANE program failed to instantiate: " + c.message;
            },
            [](const NotInitialized&) { return std::string("AsrManager not initialized. Call initialize() first."); },
            [](const InvalidAudioData&) {
                return std::string("Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
            },
            [](const ModelLoadFailed&) { return std::string("Failed to load Parakeet CoreML models."); },
            [](const ModelCompilationFailed&) {
                return std::string("CoreML model compilation failed after recovery attempts.");
            },
        },
        errorCase);
}

ASRError ASRError::processingFailed(std::string message) {
    return ASRError(ProcessingFailed{std::move(message)});
}

ASRError ASRError::unsupportedPlatform(std::string message) {
    return ASRError(UnsupportedPlatform{std::move(message)});
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
    return ASRError(StreamingConversionFailed{std::move(underlying)});
}

ASRError ASRError::fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying) {
    return ASRError(FileAccessFailed{std::move(url), std::move(underlying)});
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
    return ASRError(EncoderInstantiationFailed{std::move(message)});
}

ASRError ASRError::notInitialized() {
    return ASRError(NotInitialized{});
}

ASRError ASRError::invalidAudioData() {
    return ASRError(InvalidAudioData{});
}

ASRError ASRError::modelLoadFailed() {
    return ASRError(ModelLoadFailed{});
}

ASRError ASRError::modelCompilationFailed() {
    return ASRError(ModelCompilationFailed{});
}

} // namespace korvane
