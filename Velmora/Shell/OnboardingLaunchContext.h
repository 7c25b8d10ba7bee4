#pragma once

#include "Velmora/Shell/OnboardingAutomaticPresentationDecision.h"

#include <optional>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// The first-run decision of this process, taken once before the
// application controller exists (which writes product keys of its own).
struct OnboardingLaunchContext {
    static std::optional<OnboardingAutomaticPresentationDecision> automaticPresentationDecision();
    // Does nothing once a decision is stored, whatever the defaults say now.
    static void captureAutomaticPresentationDecisionIfNeeded(platform::foundation::UserDefaults& defaults);
};

} // namespace velmora
