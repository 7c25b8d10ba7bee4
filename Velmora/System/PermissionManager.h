#pragma once

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "Velmora/System/PermissionError.h"
#include "Velmora/System/PermissionRequestDecision.h"
#include "platform/dispatch/Clock.h"
#include "platform/system/PrivacyAuthorization.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

namespace velmora {

// Fixed values of the permission requests.
struct PermissionConstants {
    // Seconds a prompt may stay unanswered.
    static constexpr double requestDeadline = ApplicationWaitConstants::Start::microphoneRequestSeconds;
    // The desktop settings panels of the three permissions; none exists
    // for speech recognition, which the local recognizer does not guard.
    static constexpr std::string_view accessibilityPanel = "universal-access";
    static constexpr std::string_view microphonePanel = "sound";
    static constexpr std::string_view speechRecognitionPanel = "";
};

// Asks for the permissions a dictation needs, each within the request
// deadline, and opens the matching settings panels. Holds no state of its
// own; the requests block the calling thread until decided.
class PermissionManager {
public:
    using PanelOpener = std::function<void(std::string_view panel)>;

    // `speechRecognition` may be null: the platform recognizer then needs
    // no permission and its request returns at once. `openPanel` defaults
    // to the desktop's settings application.
    explicit PermissionManager(
        std::shared_ptr<platform::system::PrivacyAuthorization> microphone,
        std::shared_ptr<platform::system::PrivacyAuthorization> speechRecognition = nullptr,
        std::shared_ptr<const platform::dispatch::Clock> clock = platform::dispatch::Clock::system(),
        PanelOpener openPanel = {});

    // Returns when the microphone may be used. Throws PermissionError
    // (microphoneDenied, microphoneRequestTimedOut, microphoneUnavailable
    // when there is no microphone to ask for) or CancellationError on a
    // stop request.
    void requestRecordingPermissions(std::stop_token stopToken = {});
    // Returns at once when no speech permission is needed; otherwise throws
    // speechRecognitionDenied, speechRecognitionRequestTimedOut or
    // CancellationError.
    void requestLegacySpeechRecognitionPermission(std::stop_token stopToken = {});

    void openAccessibilitySettings();
    void openMicrophoneSettings();
    void openSpeechRecognitionSettings();

private:
    PermissionRequestDecision requestSpeechRecognition(std::stop_token stopToken);
    PermissionRequestDecision request(platform::system::PrivacyAuthorization& authorization,
                                      platform::system::AuthorizationStatus status, std::stop_token stopToken);
    void open(std::string_view panel);

    std::shared_ptr<platform::system::PrivacyAuthorization> microphone_;
    std::shared_ptr<platform::system::PrivacyAuthorization> speechRecognition_;
    std::shared_ptr<const platform::dispatch::Clock> clock_;
    PanelOpener openPanel_;
};

} // namespace velmora
