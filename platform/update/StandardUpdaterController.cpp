/*
 * Puts together an updater and the user driver it reports to, falling back to the journal driver
 * when given none.
 */
#include "platform/update/StandardUpdaterController.h"

#include "platform/update/JournalUserDriver.h"

namespace platform::update {

// Members initialize in declaration order, userDriver_ first; the updater is given that member
// because the parameter may already be moved from.
StandardUpdaterController::StandardUpdaterController(bool startingUpdater, UpdaterDelegate* updaterDelegate,
                                                     std::shared_ptr<UserDriver> userDriver,
                                                     foundation::JsonValue::Object hostBundleInfo,
                                                     std::shared_ptr<foundation::UserDefaults> defaults)
    : userDriver_(userDriver ? std::move(userDriver) : std::make_shared<JournalUserDriver>()),
      updater_(
          std::make_unique<Updater>(std::move(hostBundleInfo), userDriver_, updaterDelegate, std::move(defaults))) {
    if (startingUpdater) updater_->startUpdater();
}

} // namespace platform::update
