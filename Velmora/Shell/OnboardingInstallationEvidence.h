#pragma once

namespace velmora {

// Traces of what the user has done with this application, or with the
// product it replaced, on this account: dictations in a history, and a
// model fetched for the application.
struct OnboardingInstallationEvidence {
    bool hasCurrentSessions = false;
    bool hasLegacySessions = false;
    bool hasModels = false;

    bool isPresent() const { return hasCurrentSessions || hasLegacySessions || hasModels; }

    bool operator==(const OnboardingInstallationEvidence&) const = default;
};

} // namespace velmora
