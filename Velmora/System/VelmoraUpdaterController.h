#pragma once

#include "Velmora/System/VelmoraUpdateCheckStatus.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/update/StandardUpdaterController.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmora {

// Posted by the dashboard and the menu bar to ask for a user-initiated
// update check; they never call the update controller directly.
inline constexpr std::string_view velmoraCheckForUpdatesRequested = "com.velmora.app.check-for-updates-requested";

class MainThreadExecutor;

// Connects the application to the updater: starts it at launch, runs a
// check whenever the check-for-updates notification is posted, shows its
// outcome through the update-check status (where the dashboard's update
// line reads it) and names the channels this build may receive. Used on the
// main thread.
class VelmoraUpdaterController final : public platform::update::UpdaterDelegate {
public:
    struct Environment {
        platform::foundation::JsonValue::Object bundleInfo;
        std::shared_ptr<platform::foundation::UserDefaults> defaults;
        platform::foundation::NotificationCenter* notificationCenter = nullptr;
        // Told every outcome as well; none: the journal driver.
        std::shared_ptr<platform::update::UserDriver> userDriver;
        // Where the outcomes are shown; none: the shared status.
        VelmoraUpdateCheckStatus* status = nullptr;
        // Where outcomes, found on the updater's thread, reach the status;
        // none: they reach only the driver above.
        std::shared_ptr<MainThreadExecutor> mainThread;
    };

    // Over the build's information dictionary, the application's defaults
    // domain, the default notification center and the shared status;
    // created and started on first use, with the main thread of that first
    // call (the application's event loop).
    static VelmoraUpdaterController& shared(std::shared_ptr<MainThreadExecutor> mainThread = nullptr);

    // Creates the updater, clears a feed address stored in the defaults,
    // starts the updater and observes the notification.
    explicit VelmoraUpdaterController(Environment environment);
    ~VelmoraUpdaterController() override;
    VelmoraUpdaterController(const VelmoraUpdaterController&) = delete;
    VelmoraUpdaterController& operator=(const VelmoraUpdaterController&) = delete;

    // Created on first access, without starting it.
    platform::update::StandardUpdaterController& updaterController();
    // A check the user asked for: the status shows it under way until the
    // outcome of the latest such check arrives.
    void checkForUpdates();
    std::set<std::string> allowedChannels(const platform::update::Updater& updater) override;

    struct Reporting;

private:
    Environment environment_;
    std::shared_ptr<Reporting> reporting_;
    std::once_flag created_;
    std::unique_ptr<platform::update::StandardUpdaterController> updaterController_;
    platform::foundation::NotificationCenter::ObserverToken observer_ = 0;
};

} // namespace velmora
