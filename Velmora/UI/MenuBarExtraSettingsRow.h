#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;

namespace velmora {

class SettingsSwitchHeader;

// The switch that shows or hides the tray item, with its explanation.
class MenuBarExtraSettingsRow : public QWidget {
public:
    MenuBarExtraSettingsRow(QWidget* parent = nullptr);

    void set(const std::string& title, const std::string& toggleTitle, const std::string& help, bool isOn);
    void setOnChange(std::function<void(bool)> onChange);

    SettingsSwitchHeader& header() const { return *header_; }

private:
    SettingsSwitchHeader* header_;
    QLabel* help_;
};

} // namespace velmora
