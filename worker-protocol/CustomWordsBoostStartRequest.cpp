/*
 * Builds a session's start request and checks it against the pinned model, library and idle limit.
 * The constructor only normalises and stores; a caller has to ask for the check separately.
 */
#include "worker-protocol/CustomWordsBoostStartRequest.h"

#include "platform/unicode/UnicodeText.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/CustomWordsBoostContract.h"

#include <cmath>

namespace velmora::ipc {

// The digest is lower-cased here because the bounds check compares it character by character,
// where "AB" and "ab" would differ.
CustomWordsBoostStartRequest::CustomWordsBoostStartRequest(
    std::int64_t schemaVersion, platform::foundation::Uuid sessionID, ParakeetProcessIdentity parentIdentity,
    std::string modelPath, AutomaticLanguageIDModelDescriptor model, std::string whisperCPPVersion,
    std::string whisperFrameworkArtifactSHA256, double idleSeconds, bool usesGPU)
    : schemaVersion(schemaVersion), sessionID(sessionID), parentIdentity(parentIdentity),
      modelPath(std::move(modelPath)), model(std::move(model)), whisperCPPVersion(std::move(whisperCPPVersion)),
      whisperFrameworkArtifactSHA256(platform::unicode::lowercased(whisperFrameworkArtifactSHA256)),
      idleSeconds(idleSeconds), usesGPU(usesGPU) {}

// A default-constructed request fails at once, since its schema version is 0. An idle time of 0
// fails and exactly 3600 passes.
bool CustomWordsBoostStartRequest::matchesRuntimeBounds() const {
    return schemaVersion == currentSchemaVersion && model == CustomWordsBoostContract::model() &&
           whisperCPPVersion == AutomaticLanguageIDRuntimeContract::whisperCPPVersion &&
           whisperFrameworkArtifactSHA256 == AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256 &&
           std::isfinite(idleSeconds) && idleSeconds > 0 && idleSeconds <= CustomWordsBoostContract::maximumIdleSeconds;
}

} // namespace velmora::ipc
