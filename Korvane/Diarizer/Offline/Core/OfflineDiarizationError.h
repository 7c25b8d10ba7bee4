#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// The one error type of the offline diarization pipeline: a fixed prefix per
// case followed by the text the throwing stage chose.
class OfflineDiarizationError : public Error {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        invalidSpan,
        noSpeechDetected,
    };

    OfflineDiarizationError(Kind kind, std::string message);

    static OfflineDiarizationError modelNotLoaded(std::string message);
    static OfflineDiarizationError invalidConfiguration(std::string message);
    static OfflineDiarizationError invalidBatchSize(std::string message);
    static OfflineDiarizationError processingFailed(std::string message);
    static OfflineDiarizationError exportFailed(std::string message);
    static OfflineDiarizationError invalidSpan(std::string message);
    static OfflineDiarizationError noSpeechDetected();

    Kind kind() const { return kind_; }
    // The carried text; empty for `noSpeechDetected`, which carries none.
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "OfflineDiarizationError"; }

    static std::string describe(Kind kind, const std::string& message);

private:
    Kind kind_;
    std::string message_;
};

} // namespace korvane
