#include "platform/foundation/FileContents.h"
#include "platform/foundation/StringsTable.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora {
namespace {

// Keys the application's code looks up.
const std::vector<std::string> usedKeys = {
    "interface.language.system",
    "phase.idle",
    "phase.arming",
    "phase.recording",
    "phase.captured",
    "phase.transcribing",
    "phase.transcribed",
    "phase.inserting",
    "phase.delivered",
    "phase.recoverable",
    "phase.cancelled",
    "common.copied",
    "status.copied_paste",
    "delivery.paste_unverified",
    "delivery.inserted_and_copied",
    "status.too_short_retry",
    "status.no_audio_mic",
    "status.recording_finalize_failed",
    "status.history_saved",
    "history.status.inserted",
    "status.recording_finished_with_error",
    "error.unexpected",
    "hotkey.space",
    "hotkey.left",
    "hotkey.right",
    "hotkey.alone",
    "phase.error",
    "phase.hotkey_missing",
    "status.start_dictation",
    "status.stop_dictation",
    "status.audio_saving",
    "status.cancelled",
    "status.slow_drive",
    "status.storage_prepare_failed",
    "common.off",
    "hotkey.toggle_template",
    "hotkey.toggle_only_template",
    "hotkey.hold_only_template",
    "hotkey.disabled",
    "error.storage_full",
    "error.audio_unstable",
    "error.recording_start",
    "error.transcription_failed",
    "status.microphone_preparing",
    "status.start_cancelled",
    "status.previous_processing",
    "status.previous_audio_finishing",
    "status.recovery_processing",
    "status.legacy_remove",
    "status.language_not_ready",
    "status.language_preparing",
    "local_speech.setup.preparing",
    "local_speech.setup.required",
    "status.speak_key",
    "status.speak_release",
    "status.audio_finalizing",
    "status.processing",
    "status.model_preparing",
    "status.inserting_safely",
    "status.copy_interrupted",
    "status.history_copy_failed",
    "status.recording_recoverable",
};

TEST(LocalizableTables, ShippedTablesReadAndHoldEveryKey) {
    for (const char* code : {"en", "de"}) {
        const std::filesystem::path path = std::filesystem::path(VELMORA_BUILT_RESOURCE_FOLDER) /
                                           (std::string(code) + ".lproj") / "Localizable.strings";
        auto table = platform::foundation::parseStringsTable(platform::foundation::readFileContents(path));
        for (const std::string& key : usedKeys) {
            auto entry = table.find(key);
            ASSERT_NE(entry, table.end()) << key << " missing in " << code;
            EXPECT_NE(entry->second, key) << key << " in " << code;
            EXPECT_FALSE(entry->second.empty()) << key << " in " << code;
        }
    }
}

} // namespace
} // namespace velmora
