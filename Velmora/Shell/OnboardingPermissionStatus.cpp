/*
 * Translates the platform's authorization values into the statuses the onboarding keeps, one
 * function for the microphone and one for speech recognition. Both are pure mappings without
 * state.
 */
#include "Velmora/Shell/OnboardingPermissionStatus.h"

namespace velmora {

using platform::system::AuthorizationStatus;

OnboardingMicrophoneStatus onboardingMicrophoneStatus(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::notDetermined:
        return OnboardingMicrophoneStatus::notDetermined;
    case AuthorizationStatus::restricted:
        return OnboardingMicrophoneStatus::restricted;
    case AuthorizationStatus::denied:
        return OnboardingMicrophoneStatus::denied;
    case AuthorizationStatus::authorized:
        return OnboardingMicrophoneStatus::authorized;
    }
    // Reached only when the value matches no case above, such as a number cast to the enumeration.
    // Without a default label, compilers can warn about an enumerator that has no case.
    return OnboardingMicrophoneStatus::unknown;
}

OnboardingSpeechRecognitionStatus onboardingSpeechRecognitionStatus(std::optional<AuthorizationStatus> status) {
    // Absence is an answer of its own here and must be tested before the dereference below.
    if (!status) return OnboardingSpeechRecognitionStatus::notRequired;
    switch (*status) {
    case AuthorizationStatus::notDetermined:
        return OnboardingSpeechRecognitionStatus::notDetermined;
    case AuthorizationStatus::denied:
        return OnboardingSpeechRecognitionStatus::denied;
    case AuthorizationStatus::restricted:
        return OnboardingSpeechRecognitionStatus::restricted;
    case AuthorizationStatus::authorized:
        return OnboardingSpeechRecognitionStatus::authorized;
    }
    return OnboardingSpeechRecognitionStatus::unknown;
}

} // namespace velmora
