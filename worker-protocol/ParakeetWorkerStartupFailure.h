#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetWorkerFailure.h"

#include <cstdint>
#include <optional>
#include <tuple>

namespace velmora::ipc {

struct ParakeetWorkerBootstrap;

// Written as "startup-failure.v1.json" when the worker cannot get ready.
struct ParakeetWorkerStartupFailure {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    platform::foundation::Uuid sessionID;
    // Absent when the worker failed before it had one.
    std::optional<platform::foundation::Uuid> workerInstanceID;
    ParakeetWorkerFailure failure;

    // Counts only with this schema and the bootstrap's session; any other
    // record is ignored and the application goes on waiting.
    bool isAcceptedByApplication(const ParakeetWorkerBootstrap& bootstrap) const;

    bool operator==(const ParakeetWorkerStartupFailure&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("schemaVersion", &ParakeetWorkerStartupFailure::schemaVersion),
            jsonField("sessionID", &ParakeetWorkerStartupFailure::sessionID),
            jsonField("workerInstanceID", &ParakeetWorkerStartupFailure::workerInstanceID),
            jsonField("failure", &ParakeetWorkerStartupFailure::failure),
        };
    }
};

} // namespace velmora::ipc
