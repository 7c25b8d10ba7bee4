// The application's log handles: each area's entries reach the journal
// under the application's subsystem and the area's own category.
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "platform/log/testing/JournalCapture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace velmora {
namespace {

TEST(RuntimeDiagnostics, EachLoggerWritesUnderItsOwnCategory) {
    const std::vector<std::pair<const platform::log::SystemLog*, std::string>> loggers = {
        {&RuntimeDiagnostics::lifecycle(), "dictation-lifecycle"}, {&RuntimeDiagnostics::hotKey(), "global-hotkey"},
        {&RuntimeDiagnostics::permissions(), "permissions"},       {&RuntimeDiagnostics::insertion(), "text-insertion"},
        {&RuntimeDiagnostics::transcription(), "transcription"},   {&RuntimeDiagnostics::menuBar(), "menu-bar"},
    };
    const auto capture = platform::log::testing::captureJournal([&] {
        for (const auto& [logger, category] : loggers)
            logger->log(platform::log::LogType::info, "entry of " + category);
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    ASSERT_EQ(capture->entries.size(), loggers.size());
    for (std::size_t index = 0; index < loggers.size(); ++index) {
        auto entry = capture->entries[index];
        EXPECT_EQ(entry["LOG_SUBSYSTEM"], "com.velmora.app");
        EXPECT_EQ(entry["LOG_CATEGORY"], loggers[index].second);
        EXPECT_EQ(entry["MESSAGE"], "entry of " + loggers[index].second);
    }
    // One handle per area for the whole run.
    EXPECT_EQ(&RuntimeDiagnostics::transcription(), &RuntimeDiagnostics::transcription());
}

} // namespace
} // namespace velmora
