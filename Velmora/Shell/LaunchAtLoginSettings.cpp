/*
 * Keeps the launch-at-login state, an error key and the prompt for existing users for a view to
 * show, and tells observers of changes. Requests go to the controller; what is shown comes from
 * its answer or from reading the service's status again. The publish methods store the value first
 * and notify afterwards, so an observer reads the new one. refresh() takes up changes made outside
 * the program.
 */
#include "Velmora/Shell/LaunchAtLoginSettings.h"

#include "platform/foundation/UserDefaults.h"

#include <vector>

namespace velmora {

LaunchAtLoginSettings::LaunchAtLoginSettings(LaunchAtLoginController& controller,
                                             std::shared_ptr<platform::foundation::UserDefaults> defaults,
                                             std::function<void()> openSystemSettingsAction)
    : controller_(controller), defaults_(std::move(defaults)),
      openSystemSettingsAction_(std::move(openSystemSettingsAction)) {
    // Set without notifying: nobody can observe yet.
    state_ = currentServiceState();
}

LaunchAtLoginState LaunchAtLoginSettings::currentServiceState() const {
    try {
        return LaunchAtLoginController::state(controller_.service()->status());
    } catch (const LaunchAtLoginControllerError&) {
        // Not found, or a status this program does not know: nothing to offer.
        return LaunchAtLoginState{false, false, false};
    }
}

LaunchAtLoginSettings::ObserverToken LaunchAtLoginSettings::addObserver(std::function<void()> observer) {
    ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void LaunchAtLoginSettings::removeObserver(ObserverToken token) {
    observers_.erase(token);
}

// An observer removed by another one during the round is still called in that round.
void LaunchAtLoginSettings::notifyObservers() {
    // A copy, so that an observer may add or remove observers.
    std::vector<std::function<void()>> observers;
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
    for (const auto& observer : observers) observer();
}

void LaunchAtLoginSettings::publishState(const LaunchAtLoginState& state) {
    state_ = state;
    notifyObservers();
}

void LaunchAtLoginSettings::publishErrorKey(std::optional<std::string> errorKey) {
    errorKey_ = std::move(errorKey);
    notifyObservers();
}

void LaunchAtLoginSettings::publishShowsExistingUserPrompt(bool shows) {
    showsExistingUserPrompt_ = shows;
    notifyObservers();
}

void LaunchAtLoginSettings::openSystemSettings() const {
    if (openSystemSettingsAction_) openSystemSettingsAction_();
}

// Unlike setEnabled(), notifies only when something changed.
void LaunchAtLoginSettings::refresh() {
    const LaunchAtLoginState state = currentServiceState();
    if (state != state_) publishState(state);
    // Compared after the new state is stored. If enabling failed and the item now reads as
    // selected, the error goes; while it stays unselected the error remains.
    if (failedDesiredState_ && state_.isAvailable && state_.isSelected == *failedDesiredState_) {
        // The system now shows what the failed request wanted (the user
        // approved the item meanwhile): the error is moot.
        failedDesiredState_.reset();
        publishErrorKey(std::nullopt);
    }
    if (state_.isSelected && showsExistingUserPrompt_) publishShowsExistingUserPrompt(false);
}

// Clears the previous error before trying, so an old message does not stand beside the new result.
void LaunchAtLoginSettings::setEnabled(bool enabled) {
    publishErrorKey(std::nullopt);
    failedDesiredState_.reset();
    try {
        publishState(controller_.setEnabled(enabled));
    } catch (const std::exception& error) {
        // The request failed, so the state is read from the service rather than assumed.
        publishState(currentServiceState());
        // Kept for refresh(), which drops the error once the service reaches this value.
        failedDesiredState_ = enabled;
        const auto* controllerError = dynamic_cast<const LaunchAtLoginControllerError*>(&error);
        const bool unavailable = controllerError != nullptr &&
                                 controllerError->kind() == LaunchAtLoginControllerError::Kind::serviceUnavailable;
        publishErrorKey(unavailable ? "launch_at_login.unavailable" : "launch_at_login.error");
    }
}

// Shows the prompt only to an existing user who has not dismissed it and whose item is available
// but not selected.
void LaunchAtLoginSettings::offerExistingUserPrompt(OnboardingAutomaticPresentationDecision automaticDecision,
                                                    std::shared_ptr<platform::foundation::UserDefaults> defaults) {
    std::shared_ptr<platform::foundation::UserDefaults> store = defaults ? std::move(defaults) : defaults_;
    // Comes before the checks, so the state is current for them and is updated even when no prompt
    // follows.
    refresh();
    if (automaticDecision != OnboardingAutomaticPresentationDecision::existingUser) return;
    if (store->boolValue(promptSeenKey).value_or(false)) return;
    if (!state_.isAvailable || state_.isSelected) return;
    // Remembered so that the dismissal is recorded in the store that was asked here.
    promptDefaults_ = std::move(store);
    publishShowsExistingUserPrompt(true);
}

void LaunchAtLoginSettings::dismissExistingUserPrompt() {
    std::shared_ptr<platform::foundation::UserDefaults> store = promptDefaults_ ? promptDefaults_ : defaults_;
    try {
        store->set(platform::foundation::JsonValue(true), promptSeenKey);
    } catch (const std::exception&) {
        // A preferences file that cannot be written is left alone; the
        // prompt still goes away and may come back at a later launch.
    }
    promptDefaults_.reset();
    publishShowsExistingUserPrompt(false);
}

} // namespace velmora
