#include "Velmora/App/AppModelError.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/System/PermissionError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace velmora {
namespace {

TEST(CustomerFacingErrorPolicy, EveryErrorBecomesOneSentence) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    const auto language = InterfaceLanguage::english;
    struct Case {
        std::exception_ptr error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(AppModelError::recoveryStorageFull()), L10n::string("error.storage_full", language)},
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
        {std::make_exception_ptr(AudioRecorderError::notRecording()), L10n::string("error.recording_start", language)},
        {std::make_exception_ptr(AudioRecorderError::storageLimitReached()),
         L10n::string("error.storage_full", language)},
        {std::make_exception_ptr(AudioRecorderError::deviceConfigurationChanged()),
         L10n::string("status.recording_finished_with_error", language)},
        {std::make_exception_ptr(
             std::filesystem::filesystem_error("create_directories", std::make_error_code(std::errc::not_a_directory))),
         L10n::string("error.unexpected", language)},
        {std::make_exception_ptr(42), L10n::string("error.unexpected", language)},
    };
    for (const Case& c : cases) EXPECT_EQ(CustomerFacingErrorPolicy::message(c.error, language), c.message);
    EXPECT_NE(L10n::string("error.storage_full", language), "error.storage_full");
}

} // namespace
} // namespace velmora
