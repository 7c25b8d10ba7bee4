#pragma once

#include "Velmora/Shell/OnboardingPermissionClient.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmora {

class PermissionManager;

// The onboarding's permissions over the desktop: the permission manager's
// requests (which block until the user decides) run on a thread of their
// own and report back through `postToMainThread`.
class SystemOnboardingPermissionClient final : public OnboardingPermissionClient {
public:
    struct Desktop {
        std::shared_ptr<platform::system::PrivacyAuthorization> microphone;
        // Null where speech recognition needs no permission.
        std::shared_ptr<platform::system::PrivacyAuthorization> speechRecognition;
        std::function<bool()> isAccessibilityTrusted;
        std::function<bool()> isInputMonitoringGranted;
        std::function<void()> promptForAccessibilityTrust;
        std::function<void(std::function<void()>)> postToMainThread;
    };

    SystemOnboardingPermissionClient(std::shared_ptr<PermissionManager> permissions, Desktop desktop);
    // Cancels requests still waiting for the user and waits for their
    // threads; their completions are dropped.
    ~SystemOnboardingPermissionClient() override;

    platform::system::AuthorizationStatus currentMicrophoneAuthorization() override;
    std::optional<platform::system::AuthorizationStatus> currentSpeechRecognitionAuthorization() override;
    bool currentAccessibilityTrust() override;
    bool currentInputMonitoringAccess() override;
    void requestMicrophoneAccess(RequestCompletion completion) override;
    void requestSpeechRecognitionAccess(RequestCompletion completion) override;
    void promptForAccessibilityTrust() override;
    void openMicrophoneSettings() override;
    void openSpeechRecognitionSettings() override;
    void openAccessibilitySettings() override;

private:
    void runRequest(std::function<void(std::stop_token)> request, RequestCompletion completion);

    std::shared_ptr<PermissionManager> permissions_;
    Desktop desktop_;
    std::mutex lock_;
    std::vector<std::jthread> requests_;
};

} // namespace velmora
