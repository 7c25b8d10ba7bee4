#include "Velmora/System/VelmoraUpdaterController.h"

#include "Velmora/App/MainThreadExecutor.h"
#include "Velmora/System/VelmoraBundleInfo.h"
#include "Velmora/System/VelmoraUpdateChannelPolicy.h"
#include "platform/update/JournalUserDriver.h"

namespace velmora {

// Counts the checks asked for and the outcomes come back, on the main
// thread, so that only the latest check's outcome replaces "checking".
struct VelmoraUpdaterController::Reporting {
    VelmoraUpdateCheckStatus* status = nullptr;
    int requested = 0;
    int answered = 0;

    void answer(VelmoraUpdateCheckOutcome outcome) {
        if (++answered == requested) status->setOutcome(std::move(outcome));
    }
};

namespace {

// Tells the journal (or the driver the environment names) and hands the
// outcome to the main thread. Outcomes that arrive after the controller
// has gone are dropped.
class ReportingUserDriver final : public platform::update::UserDriver {
public:
    ReportingUserDriver(std::shared_ptr<platform::update::UserDriver> inner,
                        std::weak_ptr<VelmoraUpdaterController::Reporting> reporting,
                        std::shared_ptr<MainThreadExecutor> mainThread)
        : inner_(std::move(inner)), reporting_(std::move(reporting)), mainThread_(std::move(mainThread)) {}

    void showUpdateFound(const platform::update::AppcastItem& item) override {
        inner_->showUpdateFound(item);
        report(VelmoraUpdateCheckOutcome::updateAvailable(item.version));
    }
    void showUpdateNotFound() override {
        inner_->showUpdateNotFound();
        report(VelmoraUpdateCheckOutcome::upToDate());
    }
    void showUpdaterError(const platform::update::UpdaterError& error) override {
        inner_->showUpdaterError(error);
        report(VelmoraUpdateCheckOutcome::failed(error));
    }

private:
    void report(VelmoraUpdateCheckOutcome outcome) {
        if (!mainThread_) return;
        mainThread_->post([reporting = reporting_, outcome = std::move(outcome)]() mutable {
            if (auto alive = reporting.lock()) alive->answer(std::move(outcome));
        });
    }

    std::shared_ptr<platform::update::UserDriver> inner_;
    std::weak_ptr<VelmoraUpdaterController::Reporting> reporting_;
    std::shared_ptr<MainThreadExecutor> mainThread_;
};

} // namespace

VelmoraUpdaterController& VelmoraUpdaterController::shared(std::shared_ptr<MainThreadExecutor> mainThread) {
    static VelmoraUpdaterController controller(Environment{
        VelmoraBundleInfo::main(), std::make_shared<platform::foundation::UserDefaults>("com.velmora.app"),
        &platform::foundation::NotificationCenter::defaultCenter(), nullptr, nullptr, std::move(mainThread)});
    return controller;
}

VelmoraUpdaterController::VelmoraUpdaterController(Environment environment)
    : environment_(std::move(environment)), reporting_(std::make_shared<Reporting>()) {
    if (!environment_.notificationCenter) {
        environment_.notificationCenter = &platform::foundation::NotificationCenter::defaultCenter();
    }
    reporting_->status = environment_.status ? environment_.status : &VelmoraUpdateCheckStatus::shared();
    std::shared_ptr<platform::update::UserDriver> told = environment_.userDriver;
    if (!told) told = std::make_shared<platform::update::JournalUserDriver>();
    environment_.userDriver =
        std::make_shared<ReportingUserDriver>(std::move(told), reporting_, environment_.mainThread);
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
    platform::update::StandardUpdaterController& controller = updaterController();
    // A stopped updater takes no check, and without a main thread no
    // outcome comes back: either way nothing would replace "checking".
    if (controller.updater().sessionStarted() && environment_.mainThread) {
        ++reporting_->requested;
        reporting_->status->setOutcome(VelmoraUpdateCheckOutcome::checking());
    }
    controller.checkForUpdates();
}

std::set<std::string> VelmoraUpdaterController::allowedChannels(const platform::update::Updater&) {
    return VelmoraUpdateChannelPolicy::allowedChannels(environment_.bundleInfo);
}

} // namespace velmora
