#include "Velmora/System/VelmoraUpdaterController.h"

#include "Velmora/System/VelmoraBundleInfo.h"
#include "Velmora/System/VelmoraUpdateChannelPolicy.h"

namespace velmora {

VelmoraUpdaterController& VelmoraUpdaterController::shared() {
    static VelmoraUpdaterController controller(
        Environment{VelmoraBundleInfo::main(), std::make_shared<platform::foundation::UserDefaults>("com.velmora.app"),
                    &platform::foundation::NotificationCenter::defaultCenter(), nullptr});
    return controller;
}

VelmoraUpdaterController::VelmoraUpdaterController(Environment environment) : environment_(std::move(environment)) {
    if (!environment_.notificationCenter) {
        environment_.notificationCenter = &platform::foundation::NotificationCenter::defaultCenter();
    }
    platform::update::StandardUpdaterController& controller = updaterController();
    // Only the build's own feed counts: an address left in the preferences
    // must not redirect where updates are looked for.
    controller.updater().clearFeedURLFromUserDefaults();
    controller.startUpdater();
    observer_ = environment_.notificationCenter->addObserver(std::string(velmoraCheckForUpdatesRequested),
                                                             [this] { checkForUpdates(); });
}

VelmoraUpdaterController::~VelmoraUpdaterController() {
    environment_.notificationCenter->removeObserver(observer_);
}

platform::update::StandardUpdaterController& VelmoraUpdaterController::updaterController() {
    std::call_once(created_, [this] {
        updaterController_ = std::make_unique<platform::update::StandardUpdaterController>(
            false, this, environment_.userDriver, environment_.bundleInfo, environment_.defaults);
    });
    return *updaterController_;
}

void VelmoraUpdaterController::checkForUpdates() {
    updaterController().checkForUpdates();
}

std::set<std::string> VelmoraUpdaterController::allowedChannels(const platform::update::Updater&) {
    return VelmoraUpdateChannelPolicy::allowedChannels(environment_.bundleInfo);
}

} // namespace velmora
