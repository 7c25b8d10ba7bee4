#pragma once

#include "Velmora/UI/DashboardView.h"

#include <QWidget>

#include <memory>

namespace velmora {

// The settings window's content: a dashboard of its own over the shared
// controller, which grows with the window and never gets smaller than
// 620 by 620.
class VelmoraSettingsView : public QWidget {
public:
    static constexpr int minimumWidth = 620;
    static constexpr int minimumHeight = 620;

    VelmoraSettingsView(AppModel& model, DashboardView::Environment environment, QWidget* parent = nullptr);

    DashboardView& dashboard() const { return *dashboard_; }

private:
    DashboardView* dashboard_;
};

// The settings window. Nothing opens it at launch; `open()` shows it, or
// brings the open one forward. Its dashboard keeps its own drafts and
// confirmations, apart from the main dashboard window's.
class VelmoraSettingsScene {
public:
    VelmoraSettingsScene(AppModel& model, DashboardView::Environment environment);
    ~VelmoraSettingsScene();

    void open();
    // The window while one exists.
    VelmoraSettingsView* window() const { return window_.get(); }

private:
    AppModel& model_;
    DashboardView::Environment environment_;
    std::unique_ptr<VelmoraSettingsView> window_;
};

} // namespace velmora
