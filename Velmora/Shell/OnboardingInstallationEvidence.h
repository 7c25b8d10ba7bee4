#pragma once

namespace velmora {

// Traces that an earlier run of this application, or of the product it
// replaced, left on this account.
struct OnboardingInstallationEvidence {
    bool hasCurrentPreferences = false;
    bool hasLegacyPreferences = false;
    bool hasCurrentSessions = false;
    bool hasLegacySessions = false;

    bool isPresent() const {
        return hasCurrentPreferences || hasLegacyPreferences || hasCurrentSessions || hasLegacySessions;
    }

    bool operator==(const OnboardingInstallationEvidence&) const = default;
};

} // namespace velmora
