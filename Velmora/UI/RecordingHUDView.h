#pragma once

#include "Velmora/Languages/AppLanguage.h"
#include "Velmora/UI/RecordingLanguageButton.h"

#include <QWidget>

class QPushButton;

#include <memory>
#include <string>

namespace velmora {

class AppModel;
class AppShellBridge;
class FirstMouseRecordingLanguageButton;
class MeteredWaveformView;

// The recording panel's content: a dark capsule that shows the recording
// (microphone, live waveform, language button), the processing of it, or
// its outcome, chosen from the controller's phase at every change.
class RecordingHUDView : public QWidget {
public:
    struct Constants {
        static constexpr int width = 460;
        static constexpr int height = 90;
        static constexpr int horizontalPadding = 22;
    };

    enum class Content { recording, processing, result };

    RecordingHUDView(AppModel& model, AppShellBridge& bridge, QWidget* parent = nullptr);
    ~RecordingHUDView() override;

    // Builds the content for the controller's state now.
    void rebuild();

    Content content() const { return content_; }
    const std::string& title() const { return title_; }
    const std::string& symbol() const { return symbol_; }
    MeteredWaveformView* waveform() const { return waveform_; }
    FirstMouseRecordingLanguageButton* languageButton() const { return languageButton_; }
    // The recording's stop button, shown only while no shortcut can end the
    // recording (none while not recording).
    QPushButton* stopButton() const { return stopButton_; }
    RecordingLanguageButton::Coordinator* languageCoordinator() const { return coordinator_.get(); }

    // The badge of the recording's language: "AUTO", the language code in
    // capitals, or an em dash when there is nothing to show.
    std::string languageBadge() const;
    static std::string languageBadge(const AppLanguage& language);
    static std::string badgeFromIdentifier(const std::string& identifier);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void clearContent();
    void buildRecordingContent();
    void showStopButton(bool shown);
    void buildProcessingContent(const std::string& title, const std::string& symbol);
    void buildResultContent(const std::string& title, const std::string& symbol, const QColor& color);
    RecordingLanguageButton languageMenu();
    void refreshLanguageButton();

    AppModel& model_;
    AppShellBridge& bridge_;
    QWidget* body_ = nullptr;
    Content content_ = Content::result;
    std::string title_;
    std::string symbol_;
    MeteredWaveformView* waveform_ = nullptr;
    FirstMouseRecordingLanguageButton* languageButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    std::unique_ptr<RecordingLanguageButton::Coordinator> coordinator_;
};

} // namespace velmora
