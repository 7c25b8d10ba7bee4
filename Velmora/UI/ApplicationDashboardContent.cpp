/*
 * Assembles the dashboard window's content: it creates the operations, settles which login-item
 * settings to use, and hands both to a DashboardView that fills the widget. Both constructors end
 * in build(), which must run once and after the operations exist, as the view receives plain
 * pointers.
 */
#include "Velmora/UI/ApplicationDashboardContent.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/System/VelmoraBundleInfo.h"
#include "Velmora/UI/AppModelDashboardOperations.h"
#include "Velmora/UI/DashboardView.h"

#include <QVBoxLayout>

namespace velmora {

ApplicationDashboardContent::ApplicationDashboardContent(AppModel& model, LaunchAtLoginController& loginController,
                                                         QWidget* parent)
    : QWidget(parent), operations_(std::make_unique<AppModelDashboardOperations>(model)),
      ownLaunchAtLogin_(std::make_unique<LaunchAtLoginSettings>(loginController, model.environment().defaults)) {
    build(model, *ownLaunchAtLogin_);
}

// Leaves `ownLaunchAtLogin_` null, since the settings belong to the caller.
ApplicationDashboardContent::ApplicationDashboardContent(AppModel& model, LaunchAtLoginSettings& launchAtLogin,
                                                         QWidget* parent)
    : QWidget(parent), operations_(std::make_unique<AppModelDashboardOperations>(model)) {
    build(model, launchAtLogin);
}

void ApplicationDashboardContent::build(AppModel& model, LaunchAtLoginSettings& launchAtLogin) {
    DashboardView::Environment environment;
    environment.launchAtLogin = &launchAtLogin;
    environment.operations = operations_.get();
    // The section flags sit with the rest of the application's preferences.
    environment.defaults = model.environment().defaults;
    environment.infoDictionary = VelmoraBundleInfo::main();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    dashboard_ = new DashboardView(model, std::move(environment), this);
    layout->addWidget(dashboard_);
}

// The view goes first, while the operations and settings it observes are
// still there.
ApplicationDashboardContent::~ApplicationDashboardContent() {
    // Left to QWidget, the child would be deleted in the base destructor, after the members it
    // points to are gone. Deleting it here also takes it off the parent's child list, so it is not
    // deleted twice.
    delete dashboard_;
}

} // namespace velmora
