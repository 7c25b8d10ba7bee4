/*
 * Turns the standing of a system permission into a decision, and that decision into a plain return
 * or an exception. A standing already settled is answered at once; only an open one goes through
 * the deadline race, which blocks the caller. Opening a settings panel is a separate path that
 * ends in the replaceable opener.
 */
#include "Velmora/System/PermissionManager.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/System/PermissionRequestDeadline.h"
#include "platform/system/DesktopSettings.h"

namespace velmora {

using platform::system::AuthorizationStatus;

PermissionManager::PermissionManager(std::shared_ptr<platform::system::PrivacyAuthorization> microphone,
                                     std::shared_ptr<platform::system::PrivacyAuthorization> speechRecognition,
                                     std::shared_ptr<const platform::dispatch::Clock> clock, PanelOpener openPanel)
    : microphone_(std::move(microphone)), speechRecognition_(std::move(speechRecognition)), clock_(std::move(clock)),
      openPanel_(std::move(openPanel)) {
    // An empty function would throw when called, so the default is put in here and open can call
    // it unchecked.
    if (!openPanel_) openPanel_ = [](std::string_view panel) { platform::system::DesktopSettings::openPanel(panel); };
}

// The status is passed in rather than read here, so that the caller can compare the same reading
// with a later one.
PermissionRequestDecision PermissionManager::request(platform::system::PrivacyAuthorization& authorization,
                                                     AuthorizationStatus status, std::stop_token stopToken) {
    switch (status) {
    case AuthorizationStatus::authorized:
        return PermissionRequestDecision::granted;
    case AuthorizationStatus::denied:
    case AuthorizationStatus::restricted:
        return PermissionRequestDecision::denied;
    case AuthorizationStatus::notDetermined:
        // Only an undecided permission leads to a prompt.
        break;
    }
    return PermissionRequestDeadline::resolve(
        PermissionConstants::requestDeadline,
        [&authorization](PermissionRequestDeadline::Completion completion) {
            // The reference capture holds because the deadline calls this function before it
            // returns; only the completion may outlive the call.
            authorization.requestAccess(std::move(completion));
        },
        clock_, stopToken);
}

// Dereferences the speech authorization, so the caller must have ruled out null first.
PermissionRequestDecision PermissionManager::requestSpeechRecognition(std::stop_token stopToken) {
    return request(*speechRecognition_, speechRecognition_->authorizationStatus(), stopToken);
}

void PermissionManager::requestRecordingPermissions(std::stop_token stopToken) {
    // Each reading of the standing may probe the sound server, up to its
    // time-out when the server hangs, so it is read again only where the
    // second reading can change the message.
    const AuthorizationStatus status = microphone_->authorizationStatus();
    switch (request(*microphone_, status, stopToken)) {
    case PermissionRequestDecision::granted:
        return;
    // Denied also stands for a prompt that threw on starting. If the first reading was denied, the
    // second is skipped and microphoneDenied follows; if it was notDetermined and the second reads
    // denied, the outcome is the same. Only notDetermined twice gives microphoneUnavailable.
    case PermissionRequestDecision::denied:
        // A refusal settles the microphone's standing; a prompt's answer that
        // leaves it open found no microphone to grant.
        if (status == AuthorizationStatus::notDetermined &&
            microphone_->authorizationStatus() == AuthorizationStatus::notDetermined) {
            throw PermissionError::microphoneUnavailable();
        }
        throw PermissionError::microphoneDenied();
    case PermissionRequestDecision::timedOut:
        throw PermissionError::microphoneRequestTimedOut();
    case PermissionRequestDecision::cancelled:
        // Cancellation has its own type, so a handler for PermissionError alone does not take it
        // for a missing permission.
        throw CancellationError();
    }
}

void PermissionManager::requestLegacySpeechRecognitionPermission(std::stop_token stopToken) {
    // This check guards the dereference in requestSpeechRecognition.
    if (!speechRecognition_) return;
    switch (requestSpeechRecognition(stopToken)) {
    case PermissionRequestDecision::granted:
        return;
    case PermissionRequestDecision::denied:
        throw PermissionError::speechRecognitionDenied();
    case PermissionRequestDecision::timedOut:
        throw PermissionError::speechRecognitionRequestTimedOut();
    case PermissionRequestDecision::cancelled:
        throw CancellationError();
    }
}

void PermissionManager::open(std::string_view panel) {
    // A permission without a settings panel has an empty name, and the opener is not called for
    // it.
    if (panel.empty()) return;
    openPanel_(panel);
}

void PermissionManager::openAccessibilitySettings() {
    open(PermissionConstants::accessibilityPanel);
}
void PermissionManager::openMicrophoneSettings() {
    open(PermissionConstants::microphonePanel);
}
void PermissionManager::openSpeechRecognitionSettings() {
    open(PermissionConstants::speechRecognitionPanel);
}

} // namespace velmora
