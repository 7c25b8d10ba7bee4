#pragma once

#include <cstdint>

namespace velmora {

// Whether this launch is a fresh installation, for which onboarding opens by
// itself, or the launch of an existing user.
enum class OnboardingAutomaticPresentationDecision : std::uint8_t {
    freshInstallation = 0,
    existingUser = 1,
};

} // namespace velmora
