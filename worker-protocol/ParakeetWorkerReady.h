#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <tuple>

namespace velmora::ipc {

struct ParakeetWorkerBootstrap;
struct ParakeetWorkerHello;

// Written as "ready.v1.json" once the worker's model is installed and loaded.
struct ParakeetWorkerReady {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    platform::foundation::Uuid sessionID;
    platform::foundation::Uuid workerInstanceID;
    // False when this session had to install the model.
    bool modelWasAlreadyInstalled = false;

    // This schema, the bootstrap's session and the hello's worker instance.
    bool isAcceptedByApplication(const ParakeetWorkerBootstrap& bootstrap, const ParakeetWorkerHello& hello) const;

    bool operator==(const ParakeetWorkerReady&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("schemaVersion", &ParakeetWorkerReady::schemaVersion),
            jsonField("sessionID", &ParakeetWorkerReady::sessionID),
            jsonField("workerInstanceID", &ParakeetWorkerReady::workerInstanceID),
            jsonField("modelWasAlreadyInstalled", &ParakeetWorkerReady::modelWasAlreadyInstalled),
        };
    }
};

} // namespace velmora::ipc
