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

#include <optional>
#include <string_view>
#include <system_error>

namespace velmora {

namespace {

std::string_view recorderKey(AudioRecorderError::Kind kind) {
    using K = AudioRecorderError::Kind;
    switch (kind) {
    case K::writerBacklogExceeded:
        return "status.recording_memory_full";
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

// A speech worker that cannot run as installed (its program missing, or one
// that cannot start or ends before it answers) fails every dictation the
// same way: the user is told that the installation needs repair, not that
// one transcription failed. Nothing for any other failure.
std::optional<std::string_view> installationKey(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const ParakeetTranscriptionError& parakeet) {
        using Case = ParakeetTranscriptionError::Case;
        if (parakeet.errorCase() == Case::workerNotFound) return "error.worker_damaged";
        if (parakeet.errorCase() == Case::workerExited && parakeet.workerNeverStarted()) {
            return "error.worker_damaged";
        }
        if (parakeet.errorCase() == Case::workerStartupTimedOut) return "error.worker_not_answering";
    } catch (...) {
    }
    return std::nullopt;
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
        case AppModelError::Kind::driveShortForRecording:
            return "error.disk_short_for_recording";
        case AppModelError::Kind::recoveryStorageFull:
            break;
        }
        return "error.storage_full";
    } catch (const CombinedTranscriptionError& combined) {
        if (const auto key = installationKey(combined.primaryError())) return *key;
        if (const auto key = installationKey(combined.fallbackError())) return *key;
        return "error.transcription_failed";
    } catch (const ParakeetTranscriptionError&) {
        if (const auto key = installationKey(error)) return *key;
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
    } catch (const AppModelError& controllerError) {
        // The rule a press met, in the figures of the user's drive.
        if (controllerError.kind() == AppModelError::Kind::driveShortForRecording) {
            return L10n::string("error.disk_short_for_recording", language,
                                {L10n::fileByteCount(controllerError.freeBytes(), language),
                                 L10n::fileByteCount(controllerError.neededBytes(), language)});
        }
    } catch (...) {
    }
    return L10n::string(localizationKey(error), language);
}

namespace {

int posixCodeOf(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::system_error& systemError) {
        return posixCode(systemError);
    } catch (...) {
    }
    return 0;
}

// A file, or a link to one, stands where a folder of the history is needed.
bool isBlockedFolder(int code) {
    return code == ENOTDIR || code == EEXIST || code == ELOOP;
}

} // namespace

std::string CustomerFacingErrorPolicy::recordingStorageMessage(std::exception_ptr error,
                                                               const std::filesystem::path& folder,
                                                               InterfaceLanguage language) {
    if (isBlockedFolder(posixCodeOf(error)))
        return L10n::string("status.history_folder_blocked", language, {folder.string()});
    return message(error, language);
}

std::string CustomerFacingErrorPolicy::historyFolderMessage(std::exception_ptr error,
                                                            const std::filesystem::path& folder,
                                                            InterfaceLanguage language) {
    const int code = posixCodeOf(error);
    if (isBlockedFolder(code)) return L10n::string("status.history_folder_blocked", language, {folder.string()});
    switch (code) {
    case EACCES:
    case EPERM:
        return L10n::string("status.history_folder_denied", language, {folder.string()});
    default:
        return L10n::string("status.storage_prepare_failed", language, {message(error, language)});
    }
}

} // namespace velmora
