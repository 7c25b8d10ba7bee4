#include "Velmora/App/CustomerFacingErrorPolicy.h"

#include "Velmora/App/AppModelError.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/CombinedTranscriptionError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationError.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/System/PermissionError.h"

#include <cerrno>

#include <string_view>
#include <system_error>

namespace velmora {

namespace {

std::string_view recorderKey(AudioRecorderError::Kind kind) {
    using K = AudioRecorderError::Kind;
    switch (kind) {
    case K::writerBacklogExceeded:
    case K::writerFinishTimedOut:
    case K::writerStillDraining:
        return "status.slow_drive";
    case K::writeFailed:
    case K::inputFormatTooLarge:
    case K::audioBufferAllocationFailed:
    case K::unsupportedStorageFormat:
        return "error.audio_unstable";
    case K::noInputChannels:
    case K::noAudioFramesReceived:
    case K::audioStreamStalled:
    case K::onlySilenceReceived:
        return "status.no_audio_mic";
    case K::alreadyRecording:
    case K::notRecording:
        return "error.recording_start";
    case K::storageLimitReached:
        return "error.storage_full";
    case K::deviceConfigurationChanged:
        return "status.recording_finished_with_error";
    }
    return "error.unexpected";
}

// The errno a system error carries, wherever it was thrown (our own calls,
// the standard file system library); 0 for codes of another kind, such as a
// stream's, whose numbers mean something else.
int posixCode(const std::system_error& error) {
    const std::error_category& category = error.code().category();
    if (category != std::generic_category() && category != std::system_category()) return 0;
    return error.code().value();
}

std::string_view localizationKey(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppModelError& controllerError) {
        switch (controllerError.kind()) {
        case AppModelError::Kind::quitDuringTranscription:
            return "status.quit_during_transcription";
        case AppModelError::Kind::historyNotReady:
            return "error.history_not_ready";
        case AppModelError::Kind::recoveryStorageFull:
            break;
        }
        return "error.storage_full";
    } catch (const CombinedTranscriptionError&) {
        return "error.transcription_failed";
    } catch (const ParakeetTranscriptionError&) {
        return "error.transcription_failed";
    } catch (const TranscriptionError&) {
        return "error.transcription_failed";
    } catch (const AutomaticLanguageIdentificationError&) {
        return "error.transcription_failed";
    } catch (const CancellationError&) {
        return "status.cancelled";
    } catch (const AudioRecorderError& recorderError) {
        return recorderKey(recorderError.kind());
    } catch (const std::system_error& systemError) {
        // What a volume that takes no more bytes means to the user; the
        // system's own words would be English whatever the interface.
        switch (posixCode(systemError)) {
        case ENOSPC:
        case EDQUOT:
            return "error.disk_full";
        case EROFS:
            return "error.read_only_storage";
        case EMFILE:
        case ENFILE:
            return "error.too_many_open_files";
        default:
            return "error.unexpected";
        }
    } catch (...) {
        return "error.unexpected";
    }
}

} // namespace

std::string CustomerFacingErrorPolicy::message(std::exception_ptr error, InterfaceLanguage language) {
    if (!error) return L10n::string("error.unexpected", language);
    // The permission and shortcut errors already speak the user's language.
    try {
        std::rethrow_exception(error);
    } catch (const PermissionError& permissionError) {
        return permissionError.localizedDescription(language);
    } catch (const GlobalHotKeyError& hotKeyError) {
        return hotKeyError.localizedDescription(language);
    } catch (...) {
    }
    return L10n::string(localizationKey(error), language);
}

std::string CustomerFacingErrorPolicy::historyFolderMessage(std::exception_ptr error,
                                                            const std::filesystem::path& folder,
                                                            InterfaceLanguage language) {
    int code = 0;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::system_error& systemError) {
        code = posixCode(systemError);
    } catch (...) {
    }
    switch (code) {
    case ENOTDIR:
    case EEXIST:
    case ELOOP:
        return L10n::string("status.history_folder_blocked", language, {folder.string()});
    case EACCES:
    case EPERM:
        return L10n::string("status.history_folder_denied", language, {folder.string()});
    default:
        return L10n::string("status.storage_prepare_failed", language, {message(error, language)});
    }
}

} // namespace velmora
