/*
 * Declares one exception type whose kind tells callers which failure occurred, with factories so
 * that throwing code need not name the kind.
 */
#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// The error of the classic diarizer, its models and its segmentation step.
class DiarizerError : public Error {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    // Accepts a message with any kind, but keeps and shows it only for `processingFailed`; prefer
    // the factories, which take text only where it is used.
    DiarizerError(Kind kind, std::string message = {});

    static DiarizerError processingFailed(std::string message);
    static DiarizerError notInitialized() { return DiarizerError(Kind::notInitialized); }
    static DiarizerError modelDownloadFailed() { return DiarizerError(Kind::modelDownloadFailed); }
    static DiarizerError modelCompilationFailed() { return DiarizerError(Kind::modelCompilationFailed); }
    static DiarizerError embeddingExtractionFailed() { return DiarizerError(Kind::embeddingExtractionFailed); }
    static DiarizerError invalidAudioData() { return DiarizerError(Kind::invalidAudioData); }
    static DiarizerError memoryAllocationFailed() { return DiarizerError(Kind::memoryAllocationFailed); }
    static DiarizerError invalidArrayBounds() { return DiarizerError(Kind::invalidArrayBounds); }

    Kind kind() const { return kind_; }
    // The carried text of `processingFailed`; empty for the other cases.
    const std::string& message() const { return message_; }
    // Copies the text fixed at construction, so it matches `what()`.
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "DiarizerError"; }

    // Static because the constructor calls it to build the base class, before this object's own
    // members exist. A new kind needs its own case here, or it gets the array bounds text.
    static std::string describe(Kind kind, const std::string& message);

private:
    Kind kind_;
    std::string message_;
};

} // namespace korvane
