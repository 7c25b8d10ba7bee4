#include "Velmora/App/LocalSpeechSetupFailure.h"

#include "Velmora/Localization/L10n.h"
#include "Velmora/Localization/SystemErrorText.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"

#include <climits>

namespace velmora {

using Cause = ipc::ParakeetWorkerFailureCause;

LocalSpeechSetupFailure LocalSpeechSetupFailure::from(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const ParakeetTranscriptionError& failure) {
        if (failure.errorCase() == ParakeetTranscriptionError::Case::workerFailure && failure.failure()) {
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
    if (!cause) return L10n::string("local_speech.setup.failed", language);
    switch (cause->kind) {
    case Cause::Kind::connection:
        return L10n::string("local_speech.setup.failed.connection", language);
    case Cause::Kind::insufficientStorage:
        return L10n::string("local_speech.setup.failed.space", language);
    case Cause::Kind::serverStatus:
        if (cause->code) return L10n::string("local_speech.setup.failed.server_status", language, {*cause->code});
        break;
    case Cause::Kind::unusableAnswer:
        return L10n::string("local_speech.setup.failed.unusable_answer", language);
    case Cause::Kind::slowTransfer:
        return L10n::string("local_speech.setup.failed.too_slow", language);
    case Cause::Kind::damagedDownload:
        return L10n::string("local_speech.setup.failed.damaged", language);
    case Cause::Kind::systemError:
        if (cause->code && *cause->code > 0 && *cause->code <= INT_MAX) {
            return L10n::string("local_speech.setup.failed.system", language,
                                {SystemErrorText::localizedDescription(static_cast<int>(*cause->code), language)});
        }
        break;
    }
    return L10n::string("local_speech.setup.failed", language);
}

} // namespace velmora
