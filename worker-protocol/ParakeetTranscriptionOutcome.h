/*
 * Defines the two possible results of a request as alternatives of one variant. Both carry
 * diagnostics under the same member name, so a generic visitor can read them without knowing which
 * one is held. A default-constructed outcome holds the first alternative, a success with an empty
 * transcript, so it does not mean "no result yet".
 */
#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/ParakeetWorkerDiagnostics.h"
#include "worker-protocol/ParakeetWorkerFailure.h"

#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace velmora::ipc {

// The recognised text, exactly as the recognizer produced it.
struct ParakeetTranscriptionSuccess {
    // The key that marks this alternative in JSON; it must differ from the other one's.
    static constexpr std::string_view jsonCase = "success";

    std::string rawTranscript;
    ParakeetWorkerDiagnostics diagnostics;

    bool operator==(const ParakeetTranscriptionSuccess&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("rawTranscript", &ParakeetTranscriptionSuccess::rawTranscript),
            jsonField("diagnostics", &ParakeetTranscriptionSuccess::diagnostics),
        };
    }
};

// A request that gave no usable text, with the reason and the diagnostics gathered for it.
struct ParakeetTranscriptionFailure {
    static constexpr std::string_view jsonCase = "failure";

    ParakeetWorkerFailure failure;
    ParakeetWorkerDiagnostics diagnostics;

    bool operator==(const ParakeetTranscriptionFailure&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("failure", &ParakeetTranscriptionFailure::failure),
            jsonField("diagnostics", &ParakeetTranscriptionFailure::diagnostics),
        };
    }
};

// The result of one transcription request. JSON: an object with exactly one
// of the keys "success" and "failure".
using ParakeetTranscriptionOutcome = std::variant<ParakeetTranscriptionSuccess, ParakeetTranscriptionFailure>;

} // namespace velmora::ipc
