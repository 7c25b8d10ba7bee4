#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"
#include "worker-protocol/ParakeetWorkerFailureKind.h"

#include <string>
#include <tuple>

namespace velmora::ipc {

// A failure of the Parakeet worker: its kind and a sentence for the user.
struct ParakeetWorkerFailure {
    ParakeetWorkerFailureKind kind = ParakeetWorkerFailureKind::internalFailure;
    std::string message;

    bool operator==(const ParakeetWorkerFailure&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("kind", &ParakeetWorkerFailure::kind),
            jsonField("message", &ParakeetWorkerFailure::message, ParakeetIPCMessageCoding{}),
        };
    }
};

} // namespace velmora::ipc
