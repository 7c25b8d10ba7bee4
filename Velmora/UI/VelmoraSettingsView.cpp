/*
 * Builds the settings window at the first `open()` and keeps it, so later calls show, raise and
 * activate the same widget. The scene holds on to its environment because the view is built later,
 * from a copy of it.
 */
#include "Velmora/UI/VelmoraSettingsView.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Localization/L10n.h"

#include <QVBoxLayout>

namespace velmora {

VelmoraSettingsView::VelmoraSettingsView(AppModel& model, DashboardView::Environment environment, QWidget* parent)
    : QWidget(parent), dashboard_(new DashboardView(model, std::move(environment))) {
    // The layout installs itself on this widget and adopts the dashboard, which was created
    // without a parent.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dashboard_);
    setMinimumSize(minimumWidth, minimumHeight);
}

VelmoraSettingsScene::VelmoraSettingsScene(AppModel& model, DashboardView::Environment environment)
    : model_(model), environment_(std::move(environment)) {}

VelmoraSettingsScene::~VelmoraSettingsScene() = default;

void VelmoraSettingsScene::open() {
    if (!window_) {
        window_ = std::make_unique<VelmoraSettingsView>(model_, environment_);
        window_->setWindowTitle(QString::fromStdString(L10n::string("dashboard.title", model_.interfaceLanguage())));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace velmora
