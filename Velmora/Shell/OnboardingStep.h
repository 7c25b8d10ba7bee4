/*
 * Names the pages of the guide and turns a plain integer back into one of them, refusing a number
 * that belongs to no page.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmora {

// The five pages of the first-run flow, in the order they are shown.
enum class OnboardingStep : std::uint8_t {
    welcome = 0,
    microphone = 1,
    accessibility = 2,
    ready = 3,
    tryIt = 4,
};

inline constexpr std::array<OnboardingStep, 5> allOnboardingSteps{OnboardingStep::welcome, OnboardingStep::microphone,
                                                                  OnboardingStep::accessibility, OnboardingStep::ready,
                                                                  OnboardingStep::tryIt};

constexpr std::optional<OnboardingStep> onboardingStepFromRawValue(int rawValue) {
    // The cast holds because the enumerators run from 0 without gaps, in step with the array: 4
    // gives tryIt, while 5 and -1 give nullopt.
    if (rawValue < 0 || rawValue >= static_cast<int>(allOnboardingSteps.size())) return std::nullopt;
    return static_cast<OnboardingStep>(rawValue);
}

} // namespace velmora
