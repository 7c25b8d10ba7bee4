#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"
#include "worker-protocol/AutomaticLanguageIDWorkerOutcome.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace velmora::ipc {

// "response.v1.json": the language worker's answer, echoing the request's
// identifiers so that the application can tell it belongs to its request.
struct AutomaticLanguageIDResponse {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = 0;
    platform::foundation::Uuid sessionID;
    platform::foundation::Uuid requestID;
    ParakeetProcessIdentity workerIdentity;
    std::string whisperCPPVersion;
    std::string whisperFrameworkArtifactSHA256;
    AutomaticLanguageIDModelDescriptor model;
    // Of the recording that was analysed.
    AudioFileIdentity audioIdentity;
    double processingSeconds = 0;
    AutomaticLanguageIDWorkerOutcome outcome;

    AutomaticLanguageIDResponse() = default;
    // Lower-cases the library digest; every other value is kept as given.
    AutomaticLanguageIDResponse(std::int64_t schemaVersion, platform::foundation::Uuid sessionID,
                                platform::foundation::Uuid requestID, ParakeetProcessIdentity workerIdentity,
                                std::string whisperCPPVersion, std::string whisperFrameworkArtifactSHA256,
                                AutomaticLanguageIDModelDescriptor model, AudioFileIdentity audioIdentity,
                                double processingSeconds, AutomaticLanguageIDWorkerOutcome outcome);

    // The result of a success, nothing for a failure.
    std::optional<AutomaticLanguageIDWorkerResult> result() const;
    // The failure of a failure, nothing for a success.
    std::optional<AutomaticLanguageIDWorkerFailure> failure() const;

    bool operator==(const AutomaticLanguageIDResponse&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using R = AutomaticLanguageIDResponse;
        return std::tuple{
            jsonField("schemaVersion", &R::schemaVersion),
            jsonField("sessionID", &R::sessionID),
            jsonField("requestID", &R::requestID),
            jsonField("workerIdentity", &R::workerIdentity),
            jsonField("whisperCPPVersion", &R::whisperCPPVersion),
            jsonField("whisperFrameworkArtifactSHA256", &R::whisperFrameworkArtifactSHA256),
            jsonField("model", &R::model),
            jsonField("audioIdentity", &R::audioIdentity),
            jsonField("processingSeconds", &R::processingSeconds),
            jsonField("outcome", &R::outcome),
        };
    }
};

} // namespace velmora::ipc
