#pragma once

#include <QWidget>

#include <memory>

namespace velmora {

class AppModel;
class AppModelDashboardOperations;
class DashboardView;
class LaunchAtLoginController;
class LaunchAtLoginSettings;

// The content of the application's dashboard window: the dashboard view
// over the controller, with the operations and the launch-at-login settings
// it works through, all living as long as the window.
class ApplicationDashboardContent : public QWidget {
public:
    ApplicationDashboardContent(AppModel& model, LaunchAtLoginController& loginController, QWidget* parent = nullptr);
    // Over login-item settings shared with other windows, which outlive it.
    ApplicationDashboardContent(AppModel& model, LaunchAtLoginSettings& launchAtLogin, QWidget* parent = nullptr);
    ~ApplicationDashboardContent() override;

    DashboardView& dashboard() const { return *dashboard_; }

private:
    void build(AppModel& model, LaunchAtLoginSettings& launchAtLogin);

    std::unique_ptr<AppModelDashboardOperations> operations_;
    std::unique_ptr<LaunchAtLoginSettings> ownLaunchAtLogin_;
    DashboardView* dashboard_ = nullptr;
};

} // namespace velmora
