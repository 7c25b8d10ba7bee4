/*
 * Keeps one first-run decision for the whole process: the first capture asks OnboardingPolicy,
 * later captures change nothing, and readers get nothing until that first capture has run.
 */
#include "Velmora/Shell/OnboardingLaunchContext.h"

#include "Velmora/Shell/OnboardingPolicy.h"

namespace velmora {

namespace {

// A function-local static is built on first use, so callers need not care about initialization
// order between source files.
std::optional<OnboardingAutomaticPresentationDecision>& storedDecision() {
    static std::optional<OnboardingAutomaticPresentationDecision> decision;
    return decision;
}

} // namespace

std::optional<OnboardingAutomaticPresentationDecision> OnboardingLaunchContext::automaticPresentationDecision() {
    return storedDecision();
}

void OnboardingLaunchContext::captureAutomaticPresentationDecisionIfNeeded(
    platform::foundation::UserDefaults& defaults) {
    if (storedDecision()) return;
    storedDecision() = OnboardingPolicy::automaticPresentationDecision(defaults, true);
}

} // namespace velmora
