#pragma once

#include "worker-protocol/Error.h"

#include <string>

namespace velmora {

// What the platform recognizer reports when it cannot deliver a transcript.
// The router, the captured-audio policy and the controller test for the
// case (notably `emptyResult`); the user reads the German description.
class TranscriptionError : public Error {
public:
    enum class Case {
        unsupportedLocale,
        onDeviceRecognitionUnavailable,
        unavailable,
        emptyResult,
        timedOut,
        assetInstallationTimedOut,
        previousOperationStillStopping,
        speechRecognitionPermissionDenied,
    };

    // The identifier is kept and shown exactly as the caller passed it.
    static TranscriptionError unsupportedLocale(std::string localeIdentifier);
    static TranscriptionError onDeviceRecognitionUnavailable(std::string localeIdentifier);
    static TranscriptionError unavailable();
    static TranscriptionError emptyResult();
    static TranscriptionError timedOut();
    static TranscriptionError assetInstallationTimedOut();
    static TranscriptionError previousOperationStillStopping();
    static TranscriptionError speechRecognitionPermissionDenied();

    Case errorCase() const { return case_; }
    // The locale identifier of the two cases that carry one, else empty.
    const std::string& localeIdentifier() const { return localeIdentifier_; }

    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "TranscriptionError"; }

    bool operator==(const TranscriptionError& other) const {
        return case_ == other.case_ && localeIdentifier_ == other.localeIdentifier_;
    }

private:
    TranscriptionError(Case errorCase, std::string localeIdentifier);

    Case case_;
    std::string localeIdentifier_;
};

} // namespace velmora
