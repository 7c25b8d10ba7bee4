#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace velmora {

class DashboardView;
class VelmoraSettingsBezelButton;

// The one-time invitation to an existing user to start the application at
// login. Shown while the login-item settings offer it; either button
// dismisses it for good.
class LaunchAtLoginPrompt : public QWidget {
public:
    explicit LaunchAtLoginPrompt(DashboardView& dashboard);

    // Follows the settings' prompt flag and the interface language.
    void update();

    VelmoraSettingsBezelButton& enableButton() const { return *enable_; }
    QToolButton& closeButton() const { return *close_; }
    QLabel& message() const { return *message_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DashboardView& dashboard_;
    QLabel* title_;
    QLabel* message_;
    VelmoraSettingsBezelButton* enable_;
    QToolButton* close_;
};

} // namespace velmora
