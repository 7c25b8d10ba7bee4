#pragma once

#include <QPushButton>

#include <functional>

namespace velmora {

// The recording panel's language button. The panel never takes the keyboard
// focus, so the button opens its menu on the press itself instead of
// running a click: the application being dictated into stays active.
class FirstMouseRecordingLanguageButton : public QPushButton {
public:
    explicit FirstMouseRecordingLanguageButton(QWidget* parent = nullptr);

    std::function<void(FirstMouseRecordingLanguageButton&)> onMouseDown;

    // Sets the identifier "velmora.recording.language" and the texts that
    // assistive technologies read.
    void configureAccessibility(const QString& label, const QString& value, const QString& help);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora
