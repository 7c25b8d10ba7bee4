#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;

namespace velmora {

class VelmoraSettingsBezelButton;

// The orange banner that asks for a missing permission, with a button that
// asks for it.
class PermissionBanner : public QWidget {
public:
    PermissionBanner(QWidget* parent = nullptr);

    void set(const std::string& symbol, const std::string& title, const std::string& message,
             const std::string& actionTitle, std::function<void()> action);

    const std::string& symbol() const { return symbol_; }
    QString title() const;
    QString message() const;
    VelmoraSettingsBezelButton& actionButton() const { return *button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateIcon();

    std::string symbol_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* message_;
    VelmoraSettingsBezelButton* button_;
    std::function<void()> action_;
};

} // namespace velmora
