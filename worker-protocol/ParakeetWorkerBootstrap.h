#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"
#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

namespace velmora::ipc {

// What the application tells a new Parakeet worker: the session it serves,
// who its parent is and which model it must provide. Written as
// "bootstrap.v1.json" in the session folder.
struct ParakeetWorkerBootstrap {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    platform::foundation::Uuid sessionID;
    ParakeetProcessIdentity parentIdentity;
    // Absolute, standardised path of the folder that holds, or will hold, the model files.
    std::string modelDirectoryPath;
    ParakeetModelVariant modelVariant = ParakeetModelVariant::v3Int8;
    std::string runtimeContractID;

    ParakeetWorkerBootstrap() = default;
    // Without a `runtimeContractID`, the variant's manifest id is the contract.
    ParakeetWorkerBootstrap(std::int64_t schemaVersion, platform::foundation::Uuid sessionID,
                            ParakeetProcessIdentity parentIdentity, std::string modelDirectoryPath,
                            ParakeetModelVariant modelVariant, std::optional<std::string> runtimeContractID = {});

    // What the worker demands before it writes anything: this schema, the
    // variant's own contract, a living parent that is `parentProcessID`, an
    // absolute model path, and a bootstrap file that lies in the folder of
    // this very session.
    bool isAcceptedByWorker(const std::filesystem::path& bootstrapLocation, std::int32_t parentProcessID) const;

    bool operator==(const ParakeetWorkerBootstrap&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("schemaVersion", &ParakeetWorkerBootstrap::schemaVersion),
            jsonField("sessionID", &ParakeetWorkerBootstrap::sessionID),
            jsonField("parentIdentity", &ParakeetWorkerBootstrap::parentIdentity),
            jsonField("modelDirectoryPath", &ParakeetWorkerBootstrap::modelDirectoryPath, ParakeetIPCPathCoding{}),
            jsonField("modelVariant", &ParakeetWorkerBootstrap::modelVariant),
            jsonField("runtimeContractID", &ParakeetWorkerBootstrap::runtimeContractID),
        };
    }
};

} // namespace velmora::ipc
