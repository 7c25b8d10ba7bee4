#pragma once

#include "Velmora/UI/WindowPresentation.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace velmora {

class AppModel;
class AppShellBridge;

// The dashboard's window: 700 by 720 at first, centred, never smaller than
// 620 by 620 where the screen holds that; on a smaller screen it fits the
// screen and its content scrolls. Closing it only hides it.
class DashboardWindow : public QWidget {
public:
    DashboardWindow();
    // The dashboard's content, shown in the window's scrolling area.
    void setContent(QWidget* content);
    // Raised to at least 620 by 620.
    void setContentMinSize(QSize size);

private:
    QWidget* content_ = nullptr;
};

// The application's one main window, built on first use and kept for the
// whole run, brought forward from the launch, a second launch, the tray and
// the end of the setup guide.
class DashboardWindowController {
public:
    static DashboardWindowController& shared();
    DashboardWindowController(AppModel& model, AppShellBridge& bridge, QWidget* content);
    ~DashboardWindowController();

    // Makes the window's content for the controller; the application binds
    // its dashboard view here before the first `shared()`.
    static std::function<QWidget*(AppModel&)>& contentFactory();

    void present(WindowShowing showing = WindowShowing::answeringTheUser);
    DashboardWindow& window() const { return *window_; }

private:
    AppModel& model_;
    AppShellBridge& bridge_;
    std::unique_ptr<DashboardWindow> window_;
};

} // namespace velmora
