#pragma once

#include "platform/update/Updater.h"

#include <memory>

namespace platform::update {

// Owns an updater and its user driver, created with or without starting
// the updater.
class StandardUpdaterController {
public:
    // `userDriver` none: the journal driver.
    StandardUpdaterController(bool startingUpdater, UpdaterDelegate* updaterDelegate,
                              std::shared_ptr<UserDriver> userDriver, foundation::JsonValue::Object hostBundleInfo,
                              std::shared_ptr<foundation::UserDefaults> defaults);

    void startUpdater() { updater_->startUpdater(); }
    // A user-initiated check.
    void checkForUpdates() { updater_->checkForUpdates(); }
    Updater& updater() { return *updater_; }
    const std::shared_ptr<UserDriver>& userDriver() const { return userDriver_; }

private:
    std::shared_ptr<UserDriver> userDriver_;
    std::unique_ptr<Updater> updater_;
};

} // namespace platform::update
