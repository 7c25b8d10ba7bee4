/*
 * Stands in for the desktop's permissions with plain fields that a test sets and reads. Reads
 * return the fields at once, while requests only store their completion, so a test can look at the
 * waiting state before it answers. Answering changes no status by itself: the test sets the field
 * and runs the stored completion as two separate steps.
 */
#pragma once

#include "Velmora/Shell/OnboardingPermissionClient.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// The system's permissions as a test sets them; requests wait until the
// test answers them.
class FakeOnboardingPermissionClient final : public OnboardingPermissionClient {
public:
    using AuthorizationStatus = platform::system::AuthorizationStatus;

    AuthorizationStatus microphone = AuthorizationStatus::notDetermined;
    // Empty at first, which is also what the system client reports when it has no speech
    // recognition authorization to ask.
    std::optional<AuthorizationStatus> speech;
    bool accessibility = false;
    bool inputMonitoring = false;
    // Whether the accessibility prompt makes the process trusted.
    bool promptGrantsAccessibility = false;
    // Completions are kept in the order of the calls, and none is removed or run here, so the size
    // also tells how often access was requested.
    std::vector<RequestCompletion> microphoneRequests;
    std::vector<RequestCompletion> speechRequests;
    std::vector<std::string> opened;
    int prompts = 0;

    AuthorizationStatus currentMicrophoneAuthorization() override { return microphone; }
    std::optional<AuthorizationStatus> currentSpeechRecognitionAuthorization() override { return speech; }
    bool currentAccessibilityTrust() override { return accessibility; }
    bool currentInputMonitoringAccess() override { return inputMonitoring; }
    void requestMicrophoneAccess(RequestCompletion completion) override {
        microphoneRequests.push_back(std::move(completion));
    }
    void requestSpeechRecognitionAccess(RequestCompletion completion) override {
        speechRequests.push_back(std::move(completion));
    }
    void promptForAccessibilityTrust() override {
        ++prompts;
        // A granted prompt shows at the next trust read. Without the switch the prompt is only
        // counted, like a user who leaves it unanswered.
        if (promptGrantsAccessibility) accessibility = true;
    }
    void openMicrophoneSettings() override { opened.emplace_back("microphone"); }
    void openSpeechRecognitionSettings() override { opened.emplace_back("speech"); }
    void openAccessibilitySettings() override { opened.emplace_back("accessibility"); }
};

} // namespace velmora::testing
