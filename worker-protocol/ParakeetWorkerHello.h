#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <cstdint>
#include <tuple>

namespace velmora::ipc {

struct ParakeetWorkerBootstrap;

// The worker's first word, written as "hello.v1.json" once it runs as the
// leader of its own process group.
struct ParakeetWorkerHello {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    platform::foundation::Uuid sessionID;
    // Fresh for every worker process; every later record of the session carries it.
    platform::foundation::Uuid workerInstanceID;
    ParakeetProcessIdentity workerIdentity;
    std::int32_t processGroupID = 0;
    // The request schema the worker accepts.
    std::int64_t requestSchemaVersion = 0;

    // What the application demands of the hello of the worker it launched as
    // `workerProcessID`: this schema and session, the worker's own process id
    // as identity and process group, and the current request schema. With
    // `validatesWorkerProcessIdentity` the identity must also still be current.
    bool isAcceptedByApplication(const ParakeetWorkerBootstrap& bootstrap, std::int32_t workerProcessID,
                                 bool validatesWorkerProcessIdentity) const;

    bool operator==(const ParakeetWorkerHello&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("schemaVersion", &ParakeetWorkerHello::schemaVersion),
            jsonField("sessionID", &ParakeetWorkerHello::sessionID),
            jsonField("workerInstanceID", &ParakeetWorkerHello::workerInstanceID),
            jsonField("workerIdentity", &ParakeetWorkerHello::workerIdentity),
            jsonField("processGroupID", &ParakeetWorkerHello::processGroupID),
            jsonField("requestSchemaVersion", &ParakeetWorkerHello::requestSchemaVersion),
        };
    }
};

} // namespace velmora::ipc
