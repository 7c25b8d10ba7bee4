#pragma once

#include "Velmora/Domain/TranscriptionFailureCause.h"
#include "worker-protocol/Error.h"

namespace velmora {

// Both the first engine and its fallback failed. The description names both
// failures in one German sentence.
class CombinedTranscriptionError : public Error {
public:
    CombinedTranscriptionError(TranscriptionFailureCause primary, TranscriptionFailureCause fallback);

    const TranscriptionFailureCause& primary() const { return primary_; }
    const TranscriptionFailureCause& fallback() const { return fallback_; }

    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "CombinedTranscriptionError"; }

    bool operator==(const CombinedTranscriptionError& other) const {
        return primary_ == other.primary_ && fallback_ == other.fallback_;
    }

private:
    TranscriptionFailureCause primary_;
    TranscriptionFailureCause fallback_;
};

} // namespace velmora
