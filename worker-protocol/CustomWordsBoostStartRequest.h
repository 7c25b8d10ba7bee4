#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace velmora::ipc {

// "start.v1.json": opens a custom-words session.
struct CustomWordsBoostStartRequest {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = 0;
    // Equals the UUID in the session folder's name.
    platform::foundation::Uuid sessionID;
    ParakeetProcessIdentity parentIdentity;
    // Absolute path of the model file to load.
    std::string modelPath;
    AutomaticLanguageIDModelDescriptor model;
    std::string whisperCPPVersion;
    std::string whisperFrameworkArtifactSHA256;
    // How long the worker waits for the next job before it ends itself.
    double idleSeconds = 0;
    bool usesGPU = false;

    CustomWordsBoostStartRequest() = default;
    // Lower-cases the library digest; every other value is kept as given.
    CustomWordsBoostStartRequest(std::int64_t schemaVersion, platform::foundation::Uuid sessionID,
                                 ParakeetProcessIdentity parentIdentity, std::string modelPath,
                                 AutomaticLanguageIDModelDescriptor model, std::string whisperCPPVersion,
                                 std::string whisperFrameworkArtifactSHA256, double idleSeconds, bool usesGPU);

    // Schema, the contract's model exactly, the library version and digest,
    // and an idle time in (0, 3600] seconds. The session, parent, model path
    // and GPU choice are the worker's own checks.
    bool matchesRuntimeBounds() const;

    bool operator==(const CustomWordsBoostStartRequest&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using R = CustomWordsBoostStartRequest;
        return std::tuple{
            jsonField("schemaVersion", &R::schemaVersion),
            jsonField("sessionID", &R::sessionID),
            jsonField("parentIdentity", &R::parentIdentity),
            jsonField("modelPath", &R::modelPath, ParakeetIPCPathCoding{}),
            jsonField("model", &R::model),
            jsonField("whisperCPPVersion", &R::whisperCPPVersion),
            jsonField("whisperFrameworkArtifactSHA256", &R::whisperFrameworkArtifactSHA256),
            jsonField("idleSeconds", &R::idleSeconds),
            jsonField("usesGPU", &R::usesGPU),
        };
    }
};

} // namespace velmora::ipc
