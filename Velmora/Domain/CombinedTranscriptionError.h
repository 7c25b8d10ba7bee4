#pragma once

#include "Velmora/Domain/TranscriptionFailureCause.h"
#include "worker-protocol/Error.h"

#include <exception>

namespace velmora {

// Both the first engine and its fallback failed. The description names both
// failures in one German sentence.
class CombinedTranscriptionError : public Error {
public:
    // `primaryError` and `fallbackError`, where given, are the failures the
    // causes describe, for what the user is told of them.
    CombinedTranscriptionError(TranscriptionFailureCause primary, TranscriptionFailureCause fallback,
                               std::exception_ptr primaryError = nullptr, std::exception_ptr fallbackError = nullptr);

    const TranscriptionFailureCause& primary() const { return primary_; }
    const TranscriptionFailureCause& fallback() const { return fallback_; }
    const std::exception_ptr& primaryError() const { return primaryError_; }
    const std::exception_ptr& fallbackError() const { return fallbackError_; }

    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "CombinedTranscriptionError"; }

    bool operator==(const CombinedTranscriptionError& other) const {
        return primary_ == other.primary_ && fallback_ == other.fallback_;
    }

private:
    TranscriptionFailureCause primary_;
    TranscriptionFailureCause fallback_;
    std::exception_ptr primaryError_;
    std::exception_ptr fallbackError_;
};

} // namespace velmora
