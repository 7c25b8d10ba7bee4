#include "Velmora/Shell/OnboardingPolicy.h"

#include "platform/foundation/StandardDirectories.h"
#include "platform/foundation/UserDefaults.h"

#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Hidden entries (a desktop's thumbnails, a stray lock file) are not
// sessions.
bool folderListsVisibleEntry(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return false;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return false;
        const std::string name = entries->path().filename().string();
        if (!name.empty() && name.front() != '.') return true;
    }
    return false;
}

fs::path defaultBaseFolder() {
    try {
        return platform::foundation::applicationSupportDirectory();
    } catch (const platform::foundation::StandardDirectoryError&) {
    }
    try {
        return platform::foundation::homeDirectory();
    } catch (const platform::foundation::StandardDirectoryError&) {
        return {};
    }
}

} // namespace

OnboardingInstallationEvidence
OnboardingPolicy::installationEvidence(const std::optional<fs::path>& applicationSupportURL) {
    OnboardingInstallationEvidence evidence;
    const fs::path base = applicationSupportURL ? *applicationSupportURL : defaultBaseFolder();
    if (!base.empty()) {
        evidence.hasCurrentSessions = folderListsVisibleEntry(base / "Velmora" / "Sessions");
        evidence.hasLegacySessions = folderListsVisibleEntry(base / "Tessival" / "Sessions");
        // The speech model or the custom-words model, fetched at the user's
        // setup: outlives a history that was emptied or has expired.
        evidence.hasModels = folderListsVisibleEntry(base / "Velmora" / "Models");
    }
    return evidence;
}

OnboardingAutomaticPresentationDecision
OnboardingPolicy::automaticPresentationDecision(platform::foundation::UserDefaults& defaults, bool writesPendingFlag,
                                                const std::optional<fs::path>& applicationSupportURL) {
    const bool recorded = defaults.boolValue(automaticPresentationRecordedKey).value_or(false);
    const bool completed = defaults.boolValue(completedKey).value_or(false);
    const bool pending = defaults.boolValue(freshInstallationPendingKey).value_or(false);
    const OnboardingInstallationEvidence evidence = installationEvidence(applicationSupportURL);
    if (!recorded && !completed && (pending || !evidence.isPresent())) {
        if (writesPendingFlag) {
            try {
                defaults.set(platform::foundation::JsonValue(true), freshInstallationPendingKey);
            } catch (const std::exception&) {
                // A damaged preferences file is left alone; this launch still
                // presents the onboarding, only a quit before it shows is
                // not remembered.
            }
        }
        return OnboardingAutomaticPresentationDecision::freshInstallation;
    }
    return OnboardingAutomaticPresentationDecision::existingUser;
}

} // namespace velmora
