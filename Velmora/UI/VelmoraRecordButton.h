#pragma once

#include <QWidget>

#include <functional>
#include <string>

namespace velmora {

class VelmoraSettingsBezelButton;

// The dashboard's full-width start/stop button: the brand's start colour,
// or its stop colour while recording.
class VelmoraRecordButton : public QWidget {
public:
    VelmoraRecordButton(QWidget* parent = nullptr);

    void set(const std::string& title, const std::string& symbol, bool isRecording, bool isDisabled);
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    bool isRecording() const { return isRecording_; }
    const std::string& symbol() const { return symbol_; }
    VelmoraSettingsBezelButton& button() const { return *button_; }

private:
    VelmoraSettingsBezelButton* button_;
    std::function<void()> action_;
    std::string symbol_;
    bool isRecording_ = false;
};

} // namespace velmora
