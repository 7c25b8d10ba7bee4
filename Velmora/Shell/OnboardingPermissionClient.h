#pragma once

#include "platform/system/PrivacyAuthorization.h"

#include <exception>
#include <functional>
#include <optional>

namespace velmora {

// How the onboarding reaches the system's permissions. The two requests
// return at once and call `completion` later on the main thread, with no
// error when access was granted.
class OnboardingPermissionClient {
public:
    using RequestCompletion = std::function<void(std::exception_ptr error)>;

    virtual ~OnboardingPermissionClient() = default;

    virtual platform::system::AuthorizationStatus currentMicrophoneAuthorization() = 0;
    // Nothing when speech recognition needs no permission here.
    virtual std::optional<platform::system::AuthorizationStatus> currentSpeechRecognitionAuthorization() = 0;
    virtual bool currentAccessibilityTrust() = 0;
    virtual bool currentInputMonitoringAccess() = 0;

    virtual void requestMicrophoneAccess(RequestCompletion completion) = 0;
    virtual void requestSpeechRecognitionAccess(RequestCompletion completion) = 0;

    virtual void promptForAccessibilityTrust() = 0;
    virtual void openMicrophoneSettings() = 0;
    virtual void openSpeechRecognitionSettings() = 0;
    virtual void openAccessibilitySettings() = 0;
};

} // namespace velmora
