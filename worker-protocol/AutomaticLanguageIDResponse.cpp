/*
 * Assembles the worker's answer and unpacks its outcome. The two accessors each probe the outcome
 * variant for one alternative and return a copy, so what the caller gets does not depend on the
 * response staying alive.
 */
#include "worker-protocol/AutomaticLanguageIDResponse.h"

#include "platform/unicode/UnicodeText.h"

namespace velmora::ipc {

// Lowers the library digest just as the AutomaticLanguageIDRequest constructor does, so digests
// built on either side compare equal as text.
AutomaticLanguageIDResponse::AutomaticLanguageIDResponse(
    std::int64_t schemaVersion, platform::foundation::Uuid sessionID, platform::foundation::Uuid requestID,
    ParakeetProcessIdentity workerIdentity, std::string whisperCPPVersion, std::string whisperFrameworkArtifactSHA256,
    AutomaticLanguageIDModelDescriptor model, AudioFileIdentity audioIdentity, double processingSeconds,
    AutomaticLanguageIDWorkerOutcome outcome)
    : schemaVersion(schemaVersion), sessionID(sessionID), requestID(requestID), workerIdentity(workerIdentity),
      whisperCPPVersion(std::move(whisperCPPVersion)),
      whisperFrameworkArtifactSHA256(platform::unicode::lowercased(whisperFrameworkArtifactSHA256)),
      model(std::move(model)), audioIdentity(audioIdentity), processingSeconds(processingSeconds),
      outcome(std::move(outcome)) {}

std::optional<AutomaticLanguageIDWorkerResult> AutomaticLanguageIDResponse::result() const {
    // std::get_if gives null when another alternative is held, where std::get would throw; that
    // null becomes the empty optional below.
    if (const auto* success = std::get_if<AutomaticLanguageIDWorkerSuccess>(&outcome)) return success->result;
    return std::nullopt;
}

std::optional<AutomaticLanguageIDWorkerFailure> AutomaticLanguageIDResponse::failure() const {
    if (const auto* failed = std::get_if<AutomaticLanguageIDWorkerFailed>(&outcome)) return failed->failure;
    return std::nullopt;
}

} // namespace velmora::ipc
