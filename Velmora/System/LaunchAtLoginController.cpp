#include "Velmora/System/LaunchAtLoginController.h"

#include "platform/foundation/Bundle.h"
#include "platform/system/XdgAutostartLoginItem.h"

#include <exception>

namespace velmora {

namespace {

bool isHandled(LaunchAtLoginServiceStatus status) {
    return status == LaunchAtLoginServiceStatus::notRegistered || status == LaunchAtLoginServiceStatus::enabled ||
           status == LaunchAtLoginServiceStatus::requiresApproval;
}

bool matches(LaunchAtLoginServiceStatus status, bool enabled) {
    if (enabled) {
        return status == LaunchAtLoginServiceStatus::enabled || status == LaunchAtLoginServiceStatus::requiresApproval;
    }
    return status == LaunchAtLoginServiceStatus::notRegistered;
}

// The application's desktop identity: its autostart entry has the name and
// the icon of the installed desktop entry of the same name.
constexpr const char* applicationIdentifier = "com.velmora.app";

// The desktop's autostart entry as the login-item service. It names the
// program as the user started it: through a link (an installation's
// "/usr/bin" link, say) it is the link, which an update that moves the
// program keeps pointing at it.
class AutostartEntryService final : public LaunchAtLoginServicing {
public:
    AutostartEntryService()
        : item_(applicationIdentifier,
                platform::foundation::Bundle::startedExecutablePath().value_or(std::filesystem::path()), "Velmora",
                applicationIdentifier) {}

    LaunchAtLoginServiceStatus status() const override { return item_.status(); }
    void registerService() override { item_.registerItem(); }
    void unregisterService() override { item_.unregisterItem(); }
    void adoptRegistrationOfAnotherInstallation() override { item_.adoptEntryOfAnotherInstallation(); }

private:
    platform::system::XdgAutostartLoginItem item_;
};

} // namespace

LaunchAtLoginController::LaunchAtLoginController(std::shared_ptr<LaunchAtLoginServicing> service)
    : service_(std::move(service)) {}

LaunchAtLoginController& LaunchAtLoginController::shared() {
    static LaunchAtLoginController controller(std::make_shared<AutostartEntryService>());
    return controller;
}

LaunchAtLoginState LaunchAtLoginController::state(LaunchAtLoginServiceStatus status) {
    switch (status) {
    case LaunchAtLoginServiceStatus::notRegistered:
        return {false, false, true};
    case LaunchAtLoginServiceStatus::enabled:
        return {true, false, true};
    case LaunchAtLoginServiceStatus::requiresApproval:
        return {true, true, true};
    case LaunchAtLoginServiceStatus::notFound:
        break;
    }
    throw LaunchAtLoginControllerError::serviceUnavailable();
}

void LaunchAtLoginController::adoptRegistrationOfAnotherInstallation() {
    service_->adoptRegistrationOfAnotherInstallation();
}

LaunchAtLoginState LaunchAtLoginController::setEnabled(bool enabled) {
    const LaunchAtLoginServiceStatus before = service_->status();
    if (!isHandled(before)) throw LaunchAtLoginControllerError::serviceUnavailable();
    if (matches(before, enabled)) return state(before);

    std::exception_ptr failure;
    try {
        if (enabled) {
            service_->registerService();
        } else {
            service_->unregisterService();
        }
    } catch (...) {
        failure = std::current_exception();
    }

    const LaunchAtLoginServiceStatus after = service_->status();
    if (matches(after, enabled)) return state(after);
    if (failure) std::rethrow_exception(failure);
    throw LaunchAtLoginControllerError::stateDidNotChange();
}

} // namespace velmora
