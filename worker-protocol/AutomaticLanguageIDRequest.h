#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace velmora::ipc {

// "request.v1.json" of a language-identification session: what the
// application asks the language worker to analyse, and within which limits.
struct AutomaticLanguageIDRequest {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = 0;
    // Names the session folder.
    platform::foundation::Uuid sessionID;
    platform::foundation::Uuid requestID;
    ParakeetProcessIdentity parentIdentity;
    std::string audioPath;
    AudioFileIdentity audioIdentity;
    std::string modelPath;
    AutomaticLanguageIDModelDescriptor model;
    std::string whisperCPPVersion;
    std::string whisperFrameworkArtifactSHA256;
    double maximumAnalysisSeconds = 0;
    double maximumWindowSeconds = 0;
    double minimumVoicedWindowSeconds = 0;
    std::int64_t topCandidateCount = 0;

    AutomaticLanguageIDRequest() = default;
    // Lower-cases the library digest; every other value is kept as given.
    AutomaticLanguageIDRequest(std::int64_t schemaVersion, platform::foundation::Uuid sessionID,
                               platform::foundation::Uuid requestID, ParakeetProcessIdentity parentIdentity,
                               std::string audioPath, AudioFileIdentity audioIdentity, std::string modelPath,
                               AutomaticLanguageIDModelDescriptor model, std::string whisperCPPVersion,
                               std::string whisperFrameworkArtifactSHA256, double maximumAnalysisSeconds,
                               double maximumWindowSeconds, double minimumVoicedWindowSeconds,
                               std::int64_t topCandidateCount);

    // Whether the request fits the runtime contract: schema, a well-formed
    // model descriptor, the library version and digest, and the analysis
    // limits. Identifiers, paths and identities are the worker's own checks.
    bool matchesRuntimeBounds() const;

    bool operator==(const AutomaticLanguageIDRequest&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using R = AutomaticLanguageIDRequest;
        return std::tuple{
            jsonField("schemaVersion", &R::schemaVersion),
            jsonField("sessionID", &R::sessionID),
            jsonField("requestID", &R::requestID),
            jsonField("parentIdentity", &R::parentIdentity),
            jsonField("audioPath", &R::audioPath, ParakeetIPCPathCoding{}),
            jsonField("audioIdentity", &R::audioIdentity),
            jsonField("modelPath", &R::modelPath, ParakeetIPCPathCoding{}),
            jsonField("model", &R::model),
            jsonField("whisperCPPVersion", &R::whisperCPPVersion),
            jsonField("whisperFrameworkArtifactSHA256", &R::whisperFrameworkArtifactSHA256),
            jsonField("maximumAnalysisSeconds", &R::maximumAnalysisSeconds),
            jsonField("maximumWindowSeconds", &R::maximumWindowSeconds),
            jsonField("minimumVoicedWindowSeconds", &R::minimumVoicedWindowSeconds),
            jsonField("topCandidateCount", &R::topCandidateCount),
        };
    }
};

} // namespace velmora::ipc
