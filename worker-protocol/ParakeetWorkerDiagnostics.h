#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <tuple>

namespace velmora::ipc {

// What the worker reports about how it handled one request.
struct ParakeetWorkerDiagnostics {
    // As the session's ready record reported it.
    bool modelWasAlreadyInstalled = false;
    // From picking the request up to finishing it.
    double processingSeconds = 0;
    // The sequence number of the request answered.
    std::uint64_t workerSequence = 0;

    bool operator==(const ParakeetWorkerDiagnostics&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("modelWasAlreadyInstalled", &ParakeetWorkerDiagnostics::modelWasAlreadyInstalled),
            jsonField("processingSeconds", &ParakeetWorkerDiagnostics::processingSeconds),
            jsonField("workerSequence", &ParakeetWorkerDiagnostics::workerSequence),
        };
    }
};

} // namespace velmora::ipc
