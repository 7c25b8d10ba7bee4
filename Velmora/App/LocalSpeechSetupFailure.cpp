/*
 * Reduces the exception of a failed setup to an optional cause, then words that cause for the
 * user. Exceptions that name no cause, and causes that get no text, both end in the general
 * sentence.
 */
#include "Velmora/App/LocalSpeechSetupFailure.h"

#include "Velmora/App/DownloadFailureCauseText.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"

namespace velmora {

using Cause = ipc::ParakeetWorkerFailureCause;

LocalSpeechSetupFailure LocalSpeechSetupFailure::from(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const ParakeetTranscriptionError& failure) {
        if (failure.errorCase() == ParakeetTranscriptionError::Case::workerFailure && failure.failure()) {
            // The worker's own cause comes first, since it may carry a code; the failure's kind is
            // consulted only without one.
            if (failure.failure()->cause) return {failure.failure()->cause};
            if (failure.failure()->kind == ipc::ParakeetWorkerFailureKind::insufficientStorage)
                return {Cause{Cause::Kind::insufficientStorage, std::nullopt}};
        }
        // The download did not finish in the hours the first setup may take.
        if (failure.errorCase() == ParakeetTranscriptionError::Case::timedOut && failure.includedInitialModelSetup())
            return {Cause{Cause::Kind::connection, std::nullopt}};
    } catch (...) {
    }
    return {};
}

std::string LocalSpeechSetupFailure::localizedDescription(InterfaceLanguage language) const {
    // Filled by position in the field order of DownloadFailureCauseTexts; as the fields share one
    // type, two swapped keys would compile and name the wrong cause.
    static constexpr DownloadFailureCauseTexts texts{
        "local_speech.setup.failed.connection",    "local_speech.setup.failed.space",
        "local_speech.setup.failed.server_status", "local_speech.setup.failed.unusable_answer",
        "local_speech.setup.failed.too_slow",      "local_speech.setup.failed.damaged",
        "local_speech.setup.failed.system",
    };
    // A known cause can still go unnamed: a serverStatus without its code gives nothing and falls
    // through to the general sentence.
    if (cause) {
        if (auto named = describeDownloadFailureCause(*cause, texts, language)) return std::move(*named);
    }
    return L10n::string("local_speech.setup.failed", language);
}

} // namespace velmora
