#pragma once

#include "platform/foundation/JsonValue.h"
#include "platform/foundation/UserDefaults.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// How the application learns whether its former product can still run.
// Both questions are asked afresh on every call that defers.
struct LegacyApplicationProbe {
    std::function<bool()> isRunning;
    std::function<bool()> isInstalled;

    // The desktop: a desktop entry "com.tessival.app.desktop" in one of the
    // XDG application folders means installed; a process of this user
    // (real and effective) whose command name is "tessival" means running,
    // when the kernel tells login sessions apart only one of this session.
    static LegacyApplicationProbe system();
};

// Carries the former product's preferences, model folder and session
// history over once. Never overwrites data of the current product and moves
// nothing while the former product can run.
struct VelmoraBrandMigration {
    static constexpr std::string_view legacyBundleIdentifier = "com.tessival.app";
    static constexpr std::string_view didMigrateLegacyPreferencesKey = "velmoraDidMigrateLegacyPreferencesV1";
    static constexpr std::string_view lockFileName = ".velmora-brand-migration.lock";
    static constexpr std::array<std::string_view, 10> migratedPreferenceKeys{
        "dictationLanguage",
        "dictationLanguageWasExplicitlySelected",
        "customVocabulary",
        "customVocabularyEntries",
        "hotKeyBehavior",
        "globalHotKeyTrigger",
        "toggleGlobalHotKeyTrigger",
        "pushToTalkGlobalHotKeyTrigger",
        "toggleGlobalHotKeyEnabled",
        "pushToTalkGlobalHotKeyEnabled",
    };
    // How long a directory move waits for another process's move before it
    // gives up and takes the fallback folder; the application's start must
    // not hang on a stuck peer.
    static constexpr std::chrono::milliseconds lockWaitLimit{5000};
    // A process's command name as /proc tells it: at most 15 bytes and a
    // line feed.
    static constexpr std::size_t maximumCommandNameBytes = 64;
    // Far above what /proc/<pid>/status holds.
    static constexpr std::size_t maximumProcessStatusBytes = 65536;

    // Replaces the process-wide probe (the system one by default).
    static void setLegacyApplicationProbe(LegacyApplicationProbe probe);

    static bool legacyApplicationIsInstalled();
    // Running (asked first) or installed.
    static bool legacyApplicationCanRun();

    // Copies the ten keys that `defaults` lacks from the former settings
    // (`legacyDomain` when given, else the stored domain `legacyDomainName`)
    // and sets the done flag. Never fails.
    static void migratePreferencesIfNeeded(platform::foundation::UserDefaults& defaults,
                                           const std::optional<platform::foundation::JsonValue::Object>& legacyDomain,
                                           std::string_view legacyDomainName, bool defersWhileLegacyApplicationCanRun);

    // Moves `legacyURL` to `currentURL` when the current folder is missing
    // or empty, and returns the folder to use. Never fails.
    static std::filesystem::path migrateDirectoryIfNeeded(const std::filesystem::path& legacyURL,
                                                          const std::filesystem::path& currentURL,
                                                          bool defersWhileLegacyApplicationCanRun,
                                                          std::chrono::milliseconds lockWait = lockWaitLimit);

    // The Parakeet v3 model folder to use below the application-support
    // folder (the home folder when there is none). Never fails.
    static std::filesystem::path migrateDefaultModelStorageIfNeeded(bool defersWhileLegacyApplicationCanRun);

private:
    static bool isNonEmptyDirectory(const std::filesystem::path& url);
    static bool hasValidModelReadyMarker(const std::filesystem::path& folder);
};

} // namespace velmora
