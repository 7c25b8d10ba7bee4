#pragma once

#include "Velmora/Domain/TranscriptionEngine.h"

#include <exception>
#include <string>

namespace velmora {

// One failed engine attempt, kept in a form that can be shown and logged
// long after the error itself is gone.
struct TranscriptionFailureCause {
    TranscriptionEngine engine = TranscriptionEngine::parakeetV3;
    // The error's dynamic type in full, namespaces joined by points
    // ("velmora.TranscriptionError").
    std::string errorType;
    // The error's description on one line, at most 1024 characters.
    std::string message;

    TranscriptionFailureCause() = default;
    TranscriptionFailureCause(TranscriptionEngine engine, std::string errorType, std::string message)
        : engine(engine), errorType(std::move(errorType)), message(std::move(message)) {}
    // Never fails, whatever the error says.
    TranscriptionFailureCause(TranscriptionEngine engine, const std::exception& error);

    // White-space runs become one space, the ends are trimmed; nothing left
    // gives "Unbekannter Fehler"; past 1024 user-perceived characters the
    // first 1023 are kept and "…" added.
    static std::string normalizedMessage(std::string_view description);

    bool operator==(const TranscriptionFailureCause&) const = default;
};

} // namespace velmora
