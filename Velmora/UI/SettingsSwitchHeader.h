#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace velmora {

class VelmoraSwitchControl;

// Gives a switch its accessibility identifier, or leaves it alone without
// one.
struct SettingsSwitchIdentifier {
    std::optional<std::string> identifier;
    void apply(QWidget& control) const;
};

// A setting's title with its switch at the trailing edge. The switch shows
// the value it is given and reports what the user asks for through
// `onChange`; the owner writes the model and sets the value again, so a
// refused change springs back.
class SettingsSwitchHeader : public QWidget {
public:
    SettingsSwitchHeader(const std::string& title, const std::string& voiceOverLabel,
                         std::optional<std::string> accessibilityIdentifier, QWidget* parent = nullptr);

    void setTitle(const std::string& title, const std::string& voiceOverLabel);
    void setIsOn(bool isOn);
    void setIsEnabled(bool isEnabled);
    void setOnChange(std::function<void(bool)> onChange) { onChange_ = std::move(onChange); }

    bool isOn() const;
    QString title() const;
    VelmoraSwitchControl& control() const { return *switch_; }

private:
    QLabel* title_;
    VelmoraSwitchControl* switch_;
    std::function<void(bool)> onChange_;
    bool updating_ = false;
};

} // namespace velmora
