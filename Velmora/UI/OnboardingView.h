#pragma once

#include "Velmora/Shell/OnboardingState.h"

#include <QWidget>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

class OnboardingDownloadProgressBar;
class OnboardingProgressHeader;
class VelmoraSettingsBezelButton;
class VelmoraSwitchControl;

// The onboarding window's content: the progress capsules, the shown step in
// a scroll area, and the row of buttons. Everything it shows comes from the
// state, and every control calls one of its operations.
class OnboardingView : public QWidget {
public:
    static constexpr QSize minimumContentSize{600, 500};

    explicit OnboardingView(OnboardingState& state, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingState& state() const { return state_; }
    // Whether the step heading took the keyboard and reader focus after a
    // step change; the first step shown never takes it.
    bool headingIsFocused() const { return headingIsFocused_; }
    OnboardingProgressHeader& progressHeader() const { return *progress_; }

    // The controls row.
    VelmoraSettingsBezelButton& leadingButton() const { return *leadingButton_; }
    VelmoraSettingsBezelButton* skipButton() const { return skipButton_; }
    VelmoraSettingsBezelButton& primaryButton() const { return *primaryButton_; }

    // Texts by permission status, also used by the ready step.
    std::string microphoneMissingText() const;
    std::string microphoneActionTitle() const;
    std::string speechRecognitionMissingText() const;
    std::string speechRecognitionActionTitle() const;

    void primaryAction();
    void skipAction();

private:
    struct Shape;
    Shape currentShape() const;
    std::string text(std::string_view key) const;
    void stateChanged();
    void followInterfaceLanguage();
    void rebuildStep();
    // What changes without a new step: the download's progress, the
    // launch-at-login switch, the practice text and its confirmation.
    void updateInPlace();
    void updateControls();
    QWidget* stepHeading(const std::string& symbol, const std::string& title, const std::string& subtitle);
    QWidget* permissionStatus(bool isGranted, const std::string& grantedText, const std::string& missingText);
    QWidget* summaryRow(const std::string& symbol, const std::string& title, const std::string& detail, bool isReady,
                        const std::optional<std::string>& actionTitle, const std::string& actionSymbol,
                        std::function<void()> action);
    QWidget* permissionProblem(const std::string& message);
    QWidget* secondaryText(const std::string& text, const QFont& font);
    // Gives `widget`'s text the weaker shade of the view's text colour, now
    // and after every change of appearance.
    void followSecondary(QWidget& widget);
    void buildWelcome(QVBoxLayout& layout);
    void buildMicrophone(QVBoxLayout& layout);
    void buildAccessibility(QVBoxLayout& layout);
    void buildReady(QVBoxLayout& layout);
    void buildTryIt(QVBoxLayout& layout);
    QWidget* tryItHotKeyRow();
    QWidget* tryItSpeechSetupRow();

    OnboardingState& state_;
    OnboardingState::ObserverToken observer_ = 0;
    OnboardingProgressHeader* progress_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* stepContent_ = nullptr;
    QLabel* headingTitle_ = nullptr;
    QLineEdit* practiceField_ = nullptr;
    VelmoraSettingsBezelButton* dictateButton_ = nullptr;
    // The symbol the button shows now, drawn again in the title's colour at
    // every change of appearance.
    std::string dictateSymbol_;
    QWidget* practiceConfirmation_ = nullptr;
    VelmoraSwitchControl* launchSwitch_ = nullptr;
    QLabel* progressText_ = nullptr;
    OnboardingDownloadProgressBar* progressBar_ = nullptr;
    VelmoraSettingsBezelButton* leadingButton_ = nullptr;
    VelmoraSettingsBezelButton* skipButton_ = nullptr;
    VelmoraSettingsBezelButton* primaryButton_ = nullptr;
    std::unique_ptr<Shape> shownShape_;
    bool headingIsFocused_ = false;
    bool monitoringStarted_ = false;
};

// The five capsules over the step, one for each step; those up to the
// current one are in the accent colour.
class OnboardingProgressHeader : public QWidget {
public:
    explicit OnboardingProgressHeader(QWidget* parent = nullptr);
    void setStep(OnboardingStep step, const std::string& label, const std::string& value);
    OnboardingStep step() const { return step_; }
    // Whether the capsule of `step` shows as done or current.
    bool isFilled(OnboardingStep step) const { return static_cast<int>(step) <= static_cast<int>(step_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingStep step_ = OnboardingStep::welcome;
};

} // namespace velmora

namespace velmora {
// "25% · 50 bytes / 200 bytes": the whole percent, then both byte counts as
// reported, never clamped, as `language` writes them.
std::string onboardingDownloadProgressText(double fraction, std::int64_t completedBytes, std::int64_t totalBytes,
                                           InterfaceLanguage language);
} // namespace velmora
