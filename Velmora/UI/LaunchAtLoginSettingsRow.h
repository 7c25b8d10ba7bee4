#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"
#include "Velmora/System/LaunchAtLoginState.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QPushButton;

namespace velmora {

class LaunchAtLoginSettings;
class SettingsSwitchHeader;
class SymbolLabel;

// The launch-at-login switch with the login item's status, the way to the
// desktop's startup settings while approval is pending, and the reason of a
// failed change. It follows the settings by itself.
class LaunchAtLoginSettingsRow : public QWidget {
public:
    struct Status {
        std::string key;
        std::string symbol;
        bool isAttention = false;
        bool operator==(const Status&) const = default;
    };
    // The status line for a state: the first matching rule wins.
    static Status status(const LaunchAtLoginState& state);

    LaunchAtLoginSettingsRow(LaunchAtLoginSettings& settings, InterfaceLanguage language, QWidget* parent = nullptr);
    ~LaunchAtLoginSettingsRow() override;

    void setLanguage(InterfaceLanguage language);

    SettingsSwitchHeader& header() const { return *header_; }
    SymbolLabel& statusLine() const { return *status_; }
    QPushButton& openSettingsButton() const { return *openSettings_; }
    SymbolLabel& errorLine() const { return *error_; }

private:
    void update();

    LaunchAtLoginSettings& settings_;
    InterfaceLanguage language_;
    std::uint64_t observer_ = 0;
    SettingsSwitchHeader* header_;
    SymbolLabel* status_;
    QPushButton* openSettings_;
    SymbolLabel* error_;
};

} // namespace velmora
