/*
 * Checks which sentence CustomerFacingErrorPolicy gives a user for an error, in a chosen interface
 * language. The tests first point L10n at the built resource folder, then wrap errors in exception
 * pointers, pass them to the policy and compare the answer with a text looked up by key or with a
 * sentence written out in full. One test puts a speech worker's failure beside a second engine's
 * failure in both orders, and another goes through the separate path for the history folder. The
 * last one gathers the errors' own texts as well as the policy's sentences and searches them for
 * names of other platforms.
 */
#include "Velmora/App/AppModelError.h"
#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/CombinedTranscriptionError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationError.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/Sessions/SessionStoreError.h"
#include "Velmora/System/LaunchAtLoginControllerError.h"
#include "Velmora/System/PermissionError.h"
#include "Velmora/tests/OtherPlatformNames.h"
#include "platform/foundation/PosixError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <system_error>

namespace velmora {
namespace {

// What the standard file system library throws when a call fails with `code`.
std::filesystem::filesystem_error fileError(int code) {
    // The path is only carried inside the exception, so no file is touched. The generic category
    // marks `code` as an errno value, which the policy needs in order to tell ENOSPC or EROFS from
    // an equal number of another category.
    return std::filesystem::filesystem_error("create_directories", "/home/user/.local/share/Velmora",
                                             std::error_code(code, std::generic_category()));
}

// Several errors share one sentence on purpose: a stalled stream and a silent one both read as
// status.no_audio_mic. Two similar cases stay apart: the application's own storage limits give
// error.storage_full, while ENOSPC and EDQUOT from the system give error.disk_full.
TEST(CustomerFacingErrorPolicy, EveryErrorBecomesOneSentence) {
    // This has to come before the table, because the expected messages are looked up while the
    // table is being built, not when the loop compares them.
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    const auto language = InterfaceLanguage::english;
    struct Case {
        // An exception pointer can hold a thrown value of any type, so one table takes the
        // application's errors, the standard library's and even a plain int, which has no what()
        // to read.
        std::exception_ptr error;
        // Most rows look this up by key, so a reworded translation needs no change here. The
        // denied microphone instead expects the error's own localized description, which ties the
        // policy to that text.
        std::string message;
    };
    // The rows of plain system errors show the general rule: only a few errno values have a
    // sentence of their own, and the rest, such as EIO or a path part that is not a directory, end
    // in error.unexpected. The history folder's test further down expects more detail for some of
    // those same codes.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(AppModelError::recoveryStorageFull()), L10n::string("error.storage_full", language)},
        {std::make_exception_ptr(AppModelError::quitDuringTranscription()),
         L10n::string("status.quit_during_transcription", language)},
        {std::make_exception_ptr(AppModelError::historyNotReady()), L10n::string("error.history_not_ready", language)},
        {std::make_exception_ptr(PermissionError::microphoneDenied()),
         PermissionError::microphoneDenied().localizedDescription(language)},
        {std::make_exception_ptr(TranscriptionError::emptyResult()),
         L10n::string("error.transcription_failed", language)},
        {std::make_exception_ptr(CancellationError()), L10n::string("status.cancelled", language)},
        {std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut()),
         L10n::string("status.slow_drive", language)},
        {std::make_exception_ptr(AudioRecorderError::unsupportedStorageFormat()),
         L10n::string("error.audio_unstable", language)},
        {std::make_exception_ptr(AudioRecorderError::audioStreamStalled()),
         L10n::string("status.no_audio_mic", language)},
        {std::make_exception_ptr(AudioRecorderError::onlySilenceReceived()),
         L10n::string("status.no_audio_mic", language)},
        {std::make_exception_ptr(PermissionError::microphoneUnavailable()),
         L10n::string("permission.error.microphone_unavailable", language)},
        {std::make_exception_ptr(AudioRecorderError::notRecording()), L10n::string("error.recording_start", language)},
        {std::make_exception_ptr(AudioRecorderError::storageLimitReached()),
         L10n::string("error.storage_full", language)},
        {std::make_exception_ptr(AudioRecorderError::deviceConfigurationChanged()),
         L10n::string("status.recording_finished_with_error", language)},
        {std::make_exception_ptr(
             std::filesystem::filesystem_error("create_directories", std::make_error_code(std::errc::not_a_directory))),
         L10n::string("error.unexpected", language)},
        {std::make_exception_ptr(platform::foundation::PosixError(ENOSPC)), L10n::string("error.disk_full", language)},
        {std::make_exception_ptr(platform::foundation::PosixError(EDQUOT)), L10n::string("error.disk_full", language)},
        {std::make_exception_ptr(platform::foundation::PosixError(EROFS)),
         L10n::string("error.read_only_storage", language)},
        {std::make_exception_ptr(platform::foundation::PosixError(EIO)), L10n::string("error.unexpected", language)},
        // A process without a descriptor left is told so, whatever it was
        // opening (the sound server's connection among them).
        {std::make_exception_ptr(platform::foundation::PosixError(EMFILE)),
         L10n::string("error.too_many_open_files", language)},
        {std::make_exception_ptr(platform::foundation::PosixError(ENFILE)),
         L10n::string("error.too_many_open_files", language)},
        // A full or read-only volume is named whichever library met it.
        {std::make_exception_ptr(fileError(ENOSPC)), L10n::string("error.disk_full", language)},
        {std::make_exception_ptr(fileError(EDQUOT)), L10n::string("error.disk_full", language)},
        {std::make_exception_ptr(fileError(EROFS)), L10n::string("error.read_only_storage", language)},
        {std::make_exception_ptr(fileError(EIO)), L10n::string("error.unexpected", language)},
        {std::make_exception_ptr(std::system_error(ENOSPC, std::system_category())),
         L10n::string("error.disk_full", language)},
        // A code of another kind is no errno, whatever its number.
        {std::make_exception_ptr(std::system_error(ENOSPC, std::iostream_category())),
         L10n::string("error.unexpected", language)},
        {std::make_exception_ptr(42), L10n::string("error.unexpected", language)},
    };
    // A mismatch does not stop the loop, so one run reports every row that differs. The output
    // shows the two sentences but not the row's position, so a failing row is found by its
    // expected text.
    for (const Case& c : cases) EXPECT_EQ(CustomerFacingErrorPolicy::message(c.error, language), c.message);
    // Guards the comparisons above. If a lookup without loaded texts handed back its key, the
    // policy's answer and the expected message would be the same key and the rows would match
    // without proving anything.
    EXPECT_NE(L10n::string("error.storage_full", language), "error.storage_full");
}

// A speech worker that cannot run as installed fails every dictation alike:
// the user reads that the installation needs repair, whether the failure
// comes alone or beside the fallback's, and in either order.
TEST(CustomerFacingErrorPolicy, AWorkerThatCannotRunAsInstalledIsNamedAsADamagedInstallation) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    const auto language = InterfaceLanguage::english;
    const std::string damaged = L10n::string("error.worker_damaged", language);
    const std::string notAnswering = L10n::string("error.worker_not_answering", language);
    const std::string failed = L10n::string("error.transcription_failed", language);
    // The factory alone does not decide the sentence: workerExited stands in two rows, where
    // status -1 with a start failure's text expects `damaged` and status 9 without a detail
    // expects `failed`. The two timeouts differ as well, since one at the start expects
    // `notAnswering` and one during a job expects `failed`.
    const struct {
        const char* name;
        // Kept as the concrete type rather than as an exception pointer, because the loop needs it
        // in two forms: wrapped as a pointer and handed to a TranscriptionFailureCause.
        ParakeetTranscriptionError error;
        std::string message;
    } cases[] = {
        {"missing", ParakeetTranscriptionError::workerNotFound(), damaged},
        {"cannot be started", ParakeetTranscriptionError::workerExited(-1, "No such file or directory"), damaged},
        {"ends before its hello", ParakeetTranscriptionError::workerExitedBeforeHello(3, "cannot load"), damaged},
        {"never answers at its start", ParakeetTranscriptionError::workerStartupTimedOut(5), notAnswering},
        {"ends during a job", ParakeetTranscriptionError::workerExited(9, std::nullopt), failed},
        {"a job that timed out", ParakeetTranscriptionError::timedOut(30, false), failed},
    };
    // The other half of each combined error, the same for all rows. It is described by an engine,
    // a type name and a text, whereas the worker's cause is built from the error object itself.
    const TranscriptionFailureCause platformCause(TranscriptionEngine::appleSpeech, "velmora.TranscriptionError",
                                                  "no text");
    // Alone, this error reads as error.transcription_failed, as the first test shows. In the rows
    // that expect `damaged` or `notAnswering`, the worker's sentence therefore has to win over
    // this one.
    const auto platformError = std::make_exception_ptr(TranscriptionError::emptyResult());
    for (const auto& c : cases) {
        // Adds the row's name to any failure in this round of the loop, since three checks share
        // each row and several rows expect the same sentence.
        SCOPED_TRACE(c.name);
        const auto parakeet = std::make_exception_ptr(c.error);
        // Built from the same error as `parakeet`, so that the cause and the exception pointer in
        // a combined error describe one failure.
        const TranscriptionFailureCause cause(TranscriptionEngine::parakeetV3, c.error);
        EXPECT_EQ(CustomerFacingErrorPolicy::message(parakeet, language), c.message);
        // The worker's failure comes first here. The two causes are followed by their two
        // exception pointers in the same order, so each pointer belongs to the cause at its own
        // place.
        EXPECT_EQ(CustomerFacingErrorPolicy::message(std::make_exception_ptr(CombinedTranscriptionError(
                                                         cause, platformCause, parakeet, platformError)),
                                                     language),
                  c.message);
        // The same pair with the worker's failure second. Causes and pointers are swapped
        // together, which keeps them matched and changes nothing but the order.
        EXPECT_EQ(CustomerFacingErrorPolicy::message(std::make_exception_ptr(CombinedTranscriptionError(
                                                         platformCause, cause, platformError, parakeet)),
                                                     language),
                  c.message);
    }
    // The damaged and the not-answering sentences must be real texts, not their own keys, or the
    // rows above could agree without any translation loaded.
    EXPECT_NE(damaged, "error.worker_damaged");
    EXPECT_NE(notAnswering, "error.worker_not_answering");
}

// A drive with room left, but less than a recording's budget asks for, is
// not called full: the sentence names what it has and what a dictation
// needs, in the user's language.
TEST(CustomerFacingErrorPolicy, ADriveShortOfARecordingsRoomIsNamedWithItsFigures) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    // The figures are bytes, free first and needed second, and the sentences show them in decimal
    // megabytes: 805306368 / 1000000 is 805.306, shown as 805.3 MB. Counted in units of 1024 ×
    // 1024 it would read 768. The 700000000 bytes come out as a plain 700 without a decimal place.
    const auto error = std::make_exception_ptr(AppModelError::driveShortForRecording(700'000'000, 805'306'368));
    struct Case {
        InterfaceLanguage language;
        // Written out in full instead of looked up, so that the number format is tested together
        // with the wording. A change to this sentence in one of the three languages has to be made
        // here too.
        const char* expected;
    };
    // The decimal mark follows the language: English expects 805.3, German and Russian expect
    // 805,3, and Russian also writes the unit in its own letters.
    const Case cases[] = {
        {InterfaceLanguage::english, "The disk that holds your history has 700 MB free, and a dictation needs 805.3 MB "
                                     "free. Free up space on it to keep recording."},
        {InterfaceLanguage::german,
         "Auf dem Laufwerk des Verlaufs sind 700 MB frei, ein Diktat braucht 805,3 MB. Bitte "
         "dort Speicherplatz freigeben, um weiter aufzunehmen."},
        {InterfaceLanguage::russian,
         "На диске с историей свободно 700 МБ, а для диктовки нужно 805,3 МБ. Освободите на "
         "нём место, чтобы продолжить запись."},
    };
    for (const Case& c : cases) {
        // One error object serves all three languages, which shows that the language is applied
        // when the message is asked for and not when the error is made. The language's raw value
        // is printed to tell a failing row.
        EXPECT_EQ(CustomerFacingErrorPolicy::message(error, c.language), c.expected) << rawValue(c.language);
    }
    // The drive still has no room for what a press needs: what was heard is
    // kept off it.
    EXPECT_TRUE(appmodel::meansNoRoomOrNoAnswer(error));
}

// A history that cannot be kept where it belongs is named with what stands
// in the way, in the user's language: a file where a folder is needed, a
// folder the user may not create, and otherwise the failure's own sentence.
TEST(CustomerFacingErrorPolicy, AHistoryFolderThatCannotBeMadeIsNamedWithWhatStandsInTheWay) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    using platform::foundation::PosixError;
    // The PosixError rows are built from a number alone, so the folder named in their sentence can
    // only come from this argument. It need not exist on the machine that runs the test.
    const std::filesystem::path folder = "/home/user/.local/share/Velmora/Sessions";
    struct Case {
        std::exception_ptr error;
        InterfaceLanguage language;
        std::string message;
    };
    // The expected sentence for a blocked or denied folder: the text under `key` with the folder's
    // path filled in.
    const auto text = [&](const char* key, InterfaceLanguage language) {
        return L10n::string(key, language, {folder.string()});
    };
    // The expected sentence for other failures takes two lookups in one language: the sentence for
    // the failure itself is filled into status.storage_prepare_failed. For ENOSPC in German, the
    // German error.disk_full text ends up inside the German frame.
    const auto general = [&](const char* key, InterfaceLanguage language) {
        return L10n::string("status.storage_prepare_failed", language, {L10n::string(key, language)});
    };
    const auto english = InterfaceLanguage::english;
    const auto german = InterfaceLanguage::german;
    // The codes fall into three groups. ENOTDIR, an existing file and ELOOP mean that something
    // blocks the path; EACCES and EPERM mean that it is denied; the remaining rows get the general
    // frame around the sentence that message() gives for the same error.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(PosixError(ENOTDIR)), english, text("status.history_folder_blocked", english)},
        {std::make_exception_ptr(PosixError(ENOTDIR)), german, text("status.history_folder_blocked", german)},
        {std::make_exception_ptr(
             std::filesystem::filesystem_error("create_directories", std::make_error_code(std::errc::file_exists))),
         english, text("status.history_folder_blocked", english)},
        {std::make_exception_ptr(PosixError(ELOOP)), english, text("status.history_folder_blocked", english)},
        {std::make_exception_ptr(PosixError(EACCES)), english, text("status.history_folder_denied", english)},
        {std::make_exception_ptr(PosixError(EPERM)), german, text("status.history_folder_denied", german)},
        {std::make_exception_ptr(PosixError(EROFS)), english, general("error.read_only_storage", english)},
        {std::make_exception_ptr(PosixError(ENOSPC)), english, general("error.disk_full", english)},
        {std::make_exception_ptr(PosixError(EIO)), english, general("error.unexpected", english)},
        {std::make_exception_ptr(fileError(EROFS)), english, general("error.read_only_storage", english)},
        {std::make_exception_ptr(fileError(ENOSPC)), german, general("error.disk_full", german)},
        {std::make_exception_ptr(fileError(EIO)), english, general("error.unexpected", english)},
        {std::make_exception_ptr(std::system_error(ENOSPC, std::iostream_category())), english,
         general("error.unexpected", english)},
    };
    for (const Case& c : cases) {
        // This is a separate entry point from message(): the same ENOTDIR that names the folder
        // here has no sentence of its own there.
        EXPECT_EQ(CustomerFacingErrorPolicy::historyFolderMessage(c.error, folder, c.language), c.message);
    }
    // If the translation had lost the place for the path, the expected and the actual sentence
    // would both lack it and still be equal, so the path is searched for directly.
    EXPECT_NE(text("status.history_folder_blocked", english).find(folder.string()), std::string::npos);
}

// The errors' own texts (German, kept in the history's details and the
// log) and what the user reads of them in every interface language name
// this computer and its offline recognizer, never another platform.
TEST(CustomerFacingErrorPolicy, NoErrorTextNamesAnotherPlatform) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    using Parakeet = ParakeetTranscriptionError;
    using LanguageID = AutomaticLanguageIdentificationError;
    // Only fills the two session errors that need an identifier; no check depends on its value.
    const auto id = platform::foundation::Uuid::random();
    // The list is kept by hand, so a new kind of error is covered only once it has a row here.
    // Some factories appear twice because an argument may change the text, such as timedOut with
    // false and true. Each entry must derive from std::exception, since the loop below catches
    // nothing else and another type would end the test early.
    const std::vector<std::exception_ptr> errors = {
        std::make_exception_ptr(TranscriptionError::unsupportedLocale("de-CH")),
        std::make_exception_ptr(TranscriptionError::onDeviceRecognitionUnavailable("de-CH")),
        std::make_exception_ptr(TranscriptionError::unavailable()),
        std::make_exception_ptr(TranscriptionError::emptyResult()),
        std::make_exception_ptr(TranscriptionError::timedOut()),
        std::make_exception_ptr(TranscriptionError::assetInstallationTimedOut()),
        std::make_exception_ptr(TranscriptionError::previousOperationStillStopping()),
        std::make_exception_ptr(TranscriptionError::speechRecognitionPermissionDenied()),
        std::make_exception_ptr(CombinedTranscriptionError(
            TranscriptionFailureCause(TranscriptionEngine::parakeetUltra, Parakeet::workerNotFound()),
            TranscriptionFailureCause(TranscriptionEngine::appleSpeech, TranscriptionError::unavailable()))),
        std::make_exception_ptr(Parakeet::unsupportedLanguage("ja-JP")),
        std::make_exception_ptr(Parakeet::invalidAudio("kaputt")),
        std::make_exception_ptr(Parakeet::insufficientScratchStorage(2000000000, 1000)),
        std::make_exception_ptr(Parakeet::insufficientScratchStorage(2000000000, std::nullopt)),
        std::make_exception_ptr(Parakeet::workerStartupTimedOut(30)),
        std::make_exception_ptr(Parakeet::timedOut(90, false)),
        std::make_exception_ptr(Parakeet::timedOut(900, true)),
        std::make_exception_ptr(Parakeet::ipcSetup("kaputt")),
        std::make_exception_ptr(Parakeet::workerExited(3, std::nullopt)),
        std::make_exception_ptr(Parakeet::invalidResponse("kaputt")),
        std::make_exception_ptr(Parakeet::workerFailure({ipc::ParakeetWorkerFailureKind::modelLoad, "kaputt"})),
        std::make_exception_ptr(Parakeet::workerNotFound()),
        std::make_exception_ptr(Parakeet::cancelled()),
        std::make_exception_ptr(LanguageID::invalidWorker("/tmp/worker")),
        std::make_exception_ptr(LanguageID::invalidAudio("kaputt")),
        std::make_exception_ptr(LanguageID::modelUnavailable("kaputt")),
        std::make_exception_ptr(LanguageID::invalidModel("kaputt")),
        std::make_exception_ptr(LanguageID::ipcSetup("kaputt")),
        std::make_exception_ptr(LanguageID::timedOut(30)),
        std::make_exception_ptr(LanguageID::workerExited(3, std::nullopt)),
        std::make_exception_ptr(LanguageID::invalidResponse("kaputt")),
        std::make_exception_ptr(LanguageID::workerNotFound()),
        std::make_exception_ptr(LanguageID::cancelled()),
        std::make_exception_ptr(AudioRecorderError::writerBacklogExceeded(4096, 1024, 0)),
        std::make_exception_ptr(AudioRecorderError::writeFailed("kaputt")),
        std::make_exception_ptr(AudioRecorderError::noInputChannels()),
        std::make_exception_ptr(AudioRecorderError::alreadyRecording()),
        std::make_exception_ptr(AudioRecorderError::notRecording()),
        std::make_exception_ptr(AudioRecorderError::storageLimitReached()),
        std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut()),
        std::make_exception_ptr(AudioRecorderError::writerStillDraining()),
        std::make_exception_ptr(AudioRecorderError::deviceConfigurationChanged()),
        std::make_exception_ptr(AudioRecorderError::noAudioFramesReceived()),
        std::make_exception_ptr(AudioRecorderError::audioStreamStalled()),
        std::make_exception_ptr(AudioRecorderError::inputFormatTooLarge()),
        std::make_exception_ptr(AudioRecorderError::audioBufferAllocationFailed()),
        std::make_exception_ptr(AudioRecorderError::unsupportedStorageFormat()),
        std::make_exception_ptr(AudioRecorderError::onlySilenceReceived()),
        std::make_exception_ptr(SessionStoreError::missingSessionDirectory(id)),
        std::make_exception_ptr(SessionStoreError::missingAudio(id)),
        std::make_exception_ptr(SessionStoreError::legacyApplicationRunning()),
        std::make_exception_ptr(AppModelError::recoveryStorageFull()),
        std::make_exception_ptr(AppModelError::quitDuringTranscription()),
        std::make_exception_ptr(LaunchAtLoginControllerError::serviceUnavailable()),
        std::make_exception_ptr(LaunchAtLoginControllerError::stateDidNotChange()),
        std::make_exception_ptr(PermissionError::microphoneDenied()),
        std::make_exception_ptr(PermissionError::microphoneRequestTimedOut()),
        std::make_exception_ptr(PermissionError::microphoneUnavailable()),
        std::make_exception_ptr(PermissionError::speechRecognitionDenied()),
        std::make_exception_ptr(PermissionError::speechRecognitionRequestTimedOut()),
        std::make_exception_ptr(GlobalHotKeyError::eventHandlerInstallation(1)),
        std::make_exception_ptr(GlobalHotKeyError::registration(1)),
        std::make_exception_ptr(GlobalHotKeyError::modifierMonitoringPermissionRequired()),
        std::make_exception_ptr(GlobalHotKeyError::eventTapUnavailable()),
        std::make_exception_ptr(GlobalHotKeyError::noUsableShortcut()),
        std::make_exception_ptr(GlobalHotKeyError::duplicateTrigger()),
    };
    std::vector<std::string> texts;
    // The engines' display names go through the same search as the error texts.
    for (TranscriptionEngine engine :
         {TranscriptionEngine::parakeetV3, TranscriptionEngine::parakeetUltra, TranscriptionEngine::appleSpeech})
        texts.emplace_back(displayName(engine));
    for (const std::exception_ptr& error : errors) {
        // An exception pointer gives no direct access to what it holds, so the error is thrown
        // again and caught by reference to reach its what().
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            texts.emplace_back(thrown.what());
        }
        // Adds one sentence per error and interface language, so a name that slipped into a single
        // translation is found as well.
        for (InterfaceLanguage language : allInterfaceLanguages)
            texts.push_back(CustomerFacingErrorPolicy::message(error, language));
    }
    for (const std::string& text : texts) {
        // Inside velmora, `testing` means velmora::testing, which is why GoogleTest's printer
        // needs the leading colons. A failure prints the whole text and the names found in it.
        EXPECT_TRUE(testing::otherPlatformNamesIn(text).empty())
            << text << " names " << ::testing::PrintToString(testing::otherPlatformNamesIn(text));
    }
}

} // namespace
} // namespace velmora
