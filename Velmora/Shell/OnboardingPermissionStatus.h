#pragma once

#include "platform/system/PrivacyAuthorization.h"

#include <cstdint>
#include <optional>

namespace velmora {

enum class OnboardingMicrophoneStatus : std::uint8_t {
    notDetermined,
    authorized,
    denied,
    restricted,
    unknown,
};

// `notRequired` where the speech recognizer guards nothing (the local
// recognizer needs no permission of its own).
enum class OnboardingSpeechRecognitionStatus : std::uint8_t {
    notRequired,
    notDetermined,
    authorized,
    denied,
    restricted,
    unknown,
};

OnboardingMicrophoneStatus onboardingMicrophoneStatus(platform::system::AuthorizationStatus status);
// Nothing means the platform has no speech permission to ask for.
OnboardingSpeechRecognitionStatus
onboardingSpeechRecognitionStatus(std::optional<platform::system::AuthorizationStatus> status);

} // namespace velmora
