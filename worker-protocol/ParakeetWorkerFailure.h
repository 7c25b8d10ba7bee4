#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"
#include "worker-protocol/ParakeetWorkerFailureCause.h"
#include "worker-protocol/ParakeetWorkerFailureKind.h"

#include <optional>
#include <string>
#include <tuple>

namespace velmora::ipc {

// A failure of the Parakeet worker: its kind, a sentence for the user and,
// for a model setup, what caused it where the worker knows. The cause is
// left out of the record when absent, so a reader that does not know it
// reads the record as before.
struct ParakeetWorkerFailure {
    ParakeetWorkerFailureKind kind = ParakeetWorkerFailureKind::internalFailure;
    std::string message;
    std::optional<ParakeetWorkerFailureCause> cause = std::nullopt;

    bool operator==(const ParakeetWorkerFailure&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("cause", &ParakeetWorkerFailure::cause),
            jsonField("kind", &ParakeetWorkerFailure::kind),
            jsonField("message", &ParakeetWorkerFailure::message, ParakeetIPCMessageCoding{}),
        };
    }
};

} // namespace velmora::ipc
