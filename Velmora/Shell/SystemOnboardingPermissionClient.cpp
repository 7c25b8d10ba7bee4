/*
 * Answers permission reads straight from the desktop's hooks and moves the blocking requests off
 * the calling thread. Both kinds of request go through runRequest, which starts one thread per
 * call, catches what the request throws and posts the completion to the main thread. The threads
 * are kept under a lock until the destructor takes them out, stops them and joins them.
 */
#include "Velmora/Shell/SystemOnboardingPermissionClient.h"

#include "Velmora/System/PermissionManager.h"

namespace velmora {

SystemOnboardingPermissionClient::SystemOnboardingPermissionClient(std::shared_ptr<PermissionManager> permissions,
                                                                   Desktop desktop)
    : permissions_(std::move(permissions)), desktop_(std::move(desktop)) {}

SystemOnboardingPermissionClient::~SystemOnboardingPermissionClient() {
    // Declared outside the locked block, so the joins happen when the destructor's body ends: the
    // lock is free again by then, and the members are still alive.
    std::vector<std::jthread> requests;
    {
        std::lock_guard guard(lock_);
        requests.swap(requests_);
    }
    // jthread asks each request to stop and joins it.
}

platform::system::AuthorizationStatus SystemOnboardingPermissionClient::currentMicrophoneAuthorization() {
    return desktop_.microphone->authorizationStatus();
}

std::optional<platform::system::AuthorizationStatus>
SystemOnboardingPermissionClient::currentSpeechRecognitionAuthorization() {
    if (!desktop_.speechRecognition) return std::nullopt;
    return desktop_.speechRecognition->authorizationStatus();
}

bool SystemOnboardingPermissionClient::currentAccessibilityTrust() {
    // An unset hook reads as not granted; calling an empty std::function would throw
    // std::bad_function_call.
    return desktop_.isAccessibilityTrusted && desktop_.isAccessibilityTrusted();
}

bool SystemOnboardingPermissionClient::currentInputMonitoringAccess() {
    return desktop_.isInputMonitoringGranted && desktop_.isInputMonitoringGranted();
}

void SystemOnboardingPermissionClient::runRequest(std::function<void(std::stop_token)> request,
                                                  RequestCompletion completion) {
    std::lock_guard guard(lock_);
    // The thread works on its own copies of the request, the completion and the posting hook, so
    // its body never reaches through this object. Its entry stays in the vector after it has
    // finished, until the destructor runs.
    requests_.emplace_back([request = std::move(request), completion = std::move(completion),
                            post = desktop_.postToMainThread](std::stop_token stopToken) {
        std::exception_ptr error;
        // An exception that left the thread's function would end the process, so it travels as a
        // pointer instead; a null pointer tells the completion that the request returned normally.
        try {
            request(stopToken);
        } catch (...) {
            error = std::current_exception();
        }
        // Once a stop is asked for, nothing is posted, whether the request succeeded, failed or
        // was cut short.
        if (stopToken.stop_requested()) return;
        post([completion, error] { completion(error); });
    });
}

void SystemOnboardingPermissionClient::requestMicrophoneAccess(RequestCompletion completion) {
    // The shared pointer is captured by value, which keeps the permission manager alive for as
    // long as the request runs.
    runRequest([permissions =
                    permissions_](std::stop_token stopToken) { permissions->requestRecordingPermissions(stopToken); },
               std::move(completion));
}

void SystemOnboardingPermissionClient::requestSpeechRecognitionAccess(RequestCompletion completion) {
    runRequest([permissions = permissions_](
                   std::stop_token stopToken) { permissions->requestLegacySpeechRecognitionPermission(stopToken); },
               std::move(completion));
}

void SystemOnboardingPermissionClient::promptForAccessibilityTrust() {
    if (desktop_.promptForAccessibilityTrust) desktop_.promptForAccessibilityTrust();
}

void SystemOnboardingPermissionClient::openMicrophoneSettings() {
    permissions_->openMicrophoneSettings();
}

void SystemOnboardingPermissionClient::openSpeechRecognitionSettings() {
    permissions_->openSpeechRecognitionSettings();
}

void SystemOnboardingPermissionClient::openAccessibilitySettings() {
    permissions_->openAccessibilitySettings();
}

} // namespace velmora
