/*
 * Builds a language-identification request and decides whether it agrees with the runtime
 * contract. The check stops at the first mismatch and leaves the model's form to the descriptor.
 * The contract's analysis limits are ceilings, so a request may ask for less but not for more.
 */
#include "worker-protocol/AutomaticLanguageIDRequest.h"

#include "platform/unicode/UnicodeText.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <cmath>

namespace velmora::ipc {

AutomaticLanguageIDRequest::AutomaticLanguageIDRequest(
    std::int64_t schemaVersion, platform::foundation::Uuid sessionID, platform::foundation::Uuid requestID,
    ParakeetProcessIdentity parentIdentity, std::string audioPath, AudioFileIdentity audioIdentity,
    std::string modelPath, AutomaticLanguageIDModelDescriptor model, std::string whisperCPPVersion,
    std::string whisperFrameworkArtifactSHA256, double maximumAnalysisSeconds, double maximumWindowSeconds,
    double minimumVoicedWindowSeconds, std::int64_t topCandidateCount)
    : schemaVersion(schemaVersion), sessionID(sessionID), requestID(requestID), parentIdentity(parentIdentity),
      audioPath(std::move(audioPath)), audioIdentity(audioIdentity), modelPath(std::move(modelPath)),
      model(std::move(model)), whisperCPPVersion(std::move(whisperCPPVersion)),
      whisperFrameworkArtifactSHA256(platform::unicode::lowercased(whisperFrameworkArtifactSHA256)),
      maximumAnalysisSeconds(maximumAnalysisSeconds), maximumWindowSeconds(maximumWindowSeconds),
      minimumVoicedWindowSeconds(minimumVoicedWindowSeconds), topCandidateCount(topCandidateCount) {}

bool AutomaticLanguageIDRequest::matchesRuntimeBounds() const {
    using Contract = AutomaticLanguageIDRuntimeContract;
    if (schemaVersion != currentSchemaVersion) return false;
    if (!model.isStructurallyValid()) return false;
    if (whisperCPPVersion != Contract::whisperCPPVersion) return false;
    // Compared as exact text. The constructor lower-cases this digest but decoding does not, so a
    // difference in case alone is a mismatch.
    if (whisperFrameworkArtifactSHA256 != Contract::whisperFrameworkArtifactSHA256) return false;
    if (!(std::isfinite(maximumAnalysisSeconds) && maximumAnalysisSeconds > 0 &&
          maximumAnalysisSeconds <= Contract::maximumAnalysisSeconds)) {
        return false;
    }
    // The two maxima are not compared with each other: 5 s of analysis with a 10 s window passes,
    // and AutomaticLanguageIDWindowPlanner then plans one window of at most 5 s.
    if (!(std::isfinite(maximumWindowSeconds) && maximumWindowSeconds > 0 &&
          maximumWindowSeconds <= Contract::maximumWindowSeconds)) {
        return false;
    }
    // The ceiling is the request's own window limit, not the contract's. With the floor of 0.5, a
    // window limit of 0.4 s can therefore never pass, whatever minimum is given.
    if (!(minimumVoicedWindowSeconds <= maximumWindowSeconds && minimumVoicedWindowSeconds >= 0.5 &&
          std::isfinite(minimumVoicedWindowSeconds))) {
        return false;
    }
    return topCandidateCount >= 1 && topCandidateCount <= Contract::maximumTopCandidateCount;
}

} // namespace velmora::ipc
