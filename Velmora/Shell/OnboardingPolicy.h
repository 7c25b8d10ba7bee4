#pragma once

#include "Velmora/Shell/OnboardingAutomaticPresentationDecision.h"
#include "Velmora/Shell/OnboardingInstallationEvidence.h"

#include <filesystem>
#include <optional>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// Whether this account has used the application before, and so whether the
// onboarding opens by itself.
struct OnboardingPolicy {
    static constexpr const char* completedKey = "velmoraOnboardingCompletedV1";
    static constexpr const char* automaticPresentationRecordedKey = "velmoraOnboardingAutomaticPresentationRecordedV1";
    static constexpr const char* freshInstallationPendingKey = "velmoraOnboardingFreshInstallationPendingV1";
    // What the user has done decides, never a stored setting: a setting can
    // be there before the user did anything (written by hand, by a
    // distribution, by the guide's own first page).
    // `applicationSupportURL` absent means the user's data folder (the home
    // folder when there is none). Unreadable folders count as empty.
    static OnboardingInstallationEvidence
    installationEvidence(const std::optional<std::filesystem::path>& applicationSupportURL = std::nullopt);

    // The first-run rule: fresh when the onboarding was neither presented
    // automatically nor completed, and either a fresh installation is still
    // pending or there is no trace of earlier use. With
    // `writesPendingFlag`, a fresh decision is remembered in the defaults
    // so that quitting before the window shows does not lose it.
    static OnboardingAutomaticPresentationDecision
    automaticPresentationDecision(platform::foundation::UserDefaults& defaults, bool writesPendingFlag,
                                  const std::optional<std::filesystem::path>& applicationSupportURL = std::nullopt);
};

} // namespace velmora
