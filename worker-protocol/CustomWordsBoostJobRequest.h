#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace velmora::ipc {

// "job-<UUID>.request.json": re-decode one recording with a glossary.
struct CustomWordsBoostJobRequest {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = 0;
    platform::foundation::Uuid sessionID;
    // Also names the two job files.
    platform::foundation::Uuid jobID;
    // Absolute path of the recording.
    std::string audioPath;
    AudioFileIdentity audioIdentity;
    std::string languageCode;
    // In prompt order.
    std::vector<std::string> terms;

    // Schema, an absolute audio path, a valid language code and 1 to 40
    // valid terms (repeats allowed). Session, job and audio identity are
    // the worker's own checks.
    bool isValid() const;

    bool operator==(const CustomWordsBoostJobRequest&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using R = CustomWordsBoostJobRequest;
        return std::tuple{
            jsonField("schemaVersion", &R::schemaVersion),
            jsonField("sessionID", &R::sessionID),
            jsonField("jobID", &R::jobID),
            jsonField("audioPath", &R::audioPath, ParakeetIPCPathCoding{}),
            jsonField("audioIdentity", &R::audioIdentity),
            jsonField("languageCode", &R::languageCode),
            jsonField("terms", &R::terms),
        };
    }
};

} // namespace velmora::ipc
