/*
 * Shows a guide of several steps, one page at a time, between a progress header and a row of
 * buttons. The state object holds the data; clicks and edits are passed to it, and the observer
 * registered in the constructor brings its changes back through stateChanged(). That method
 * compares the Shape of the present state with the one last built and calls rebuildStep() only
 * when they differ. updateInPlace() and updateControls() then run in either case and bring the
 * surviving widgets up to date. The member pointers to page widgets are null unless the shown page
 * has that widget.
 */
#include "Velmora/UI/OnboardingView.h"

#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/OnboardingDownloadProgressBar.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraActivityIndicator.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraMenuPicker.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSwitchControl.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace velmora {

namespace {

// The guide's buttons all take their look from here, so the primary action differs from the others
// by `prominent` alone.
VelmoraSettingsBezelModifier bezel(bool prominent) {
    return velmoraSettingsBezel(VelmoraBrand::accent(), prominent, true, 6, false);
}

QFont weighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

// Sizes in points of the views, one pixel each.
QFont sized(int pointSize, QFont::Weight weight) {
    // A pixel size does not depend on the screen's logical DPI as a point size would: sized(28,
    // ...) asks for 28 pixels everywhere.
    QFont font;
    font.setPixelSize(pointSize);
    font.setWeight(weight);
    return font;
}

// The button's symbol beside its title, in the colour of the title where
// the desktop's icon theme has no picture of its own; the title's colour
// changes with the appearance.
void setSymbol(VelmoraSettingsBezelButton& button, const std::string& name) {
    // The name is captured by value because the caller's string may be gone by the time the
    // appearance changes; the button is captured by reference.
    PaletteFollower::follow(button,
                            [&button, name] { button.setIcon(VelmoraSymbol::icon(name, button.face().textColor())); });
}

// A symbol whose colour is read again whenever the appearance changes while
// it is shown: the steps are rebuilt only when what they show changes.
VelmoraSymbolView* symbolView(const std::string& name, double pointSize, std::function<QColor()> color,
                              QWidget* parent) {
    // color() is called for the first colour before the function is moved into the follower. The
    // other way round, a moved-from std::function would be called here.
    auto* view = new VelmoraSymbolView(name, pointSize, color(), parent);
    PaletteFollower::follow(*view, [view, color = std::move(color)] { view->setColor(color()); });
    return view;
}

QFrame* divider() {
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setObjectName(QStringLiteral("onboarding.divider"));
    return line;
}

// A soft rounded grey under what it holds. Painted rather than given by a
// style sheet: a widget with a style sheet keeps the palette it had when
// polished, and so would its children after a switch between light and
// dark.
void paintSoftBackground(QWidget& widget, double alpha, int radius) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The alpha is scaled to Qt's 0 to 255 and rounded: 0.12 gives 30.6 and so 31, 0.22 gives 56.1
    // and so 56.
    painter.setBrush(QColor(128, 128, 128, static_cast<int>(std::lround(alpha * 255))));
    painter.drawRoundedRect(QRectF(widget.rect()), radius, radius);
}

class SoftCard final : public QFrame {
public:
    explicit SoftCard(int radius) : radius_(radius) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        // The grey goes down first. Painted after the base class it would lie over the frame's own
        // drawing.
        paintSoftBackground(*this, 0.12, radius_);
        QFrame::paintEvent(event);
    }

private:
    int radius_;
};

// A shortcut's keys on a small rounded grey.
class KeyCap final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class draws the text on top of the grey, so this order keeps the key's name
        // from being veiled.
        paintSoftBackground(*this, 0.22, 6);
        QLabel::paintEvent(event);
    }
};

// The soft rounded card under the status boxes and summaries.
QWidget* card(int padding, int spacing, int radius, QVBoxLayout** layout) {
    // The card has no parent yet; it gets one when the caller adds it to a page's layout. Through
    // `layout` the caller receives the card's inner layout and puts the rows there, not into the
    // page.
    auto* widget = new SoftCard(radius);
    widget->setObjectName(QStringLiteral("onboarding.card"));
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(padding, padding, padding, padding);
    (*layout)->setSpacing(spacing);
    return widget;
}

// Microphone and speech: which button symbol goes with each status.
std::string microphoneSymbol(OnboardingMicrophoneStatus status) {
    // The grouping matches microphoneActionTitle(): allowed, blocked, and whatever else counts as
    // not asked yet. A status moved to another group here has to move there too, or symbol and
    // title contradict each other.
    switch (status) {
    case OnboardingMicrophoneStatus::authorized:
        return "checkmark.circle.fill";
    case OnboardingMicrophoneStatus::denied:
    case OnboardingMicrophoneStatus::restricted:
        return "gear";
    default:
        return "mic.fill";
    }
}

// Groups the statuses as speechRecognitionActionTitle() does, with notRequired counted as done.
// The pages leave the speech section out for notRequired, so that case only completes the switch.
std::string speechSymbol(OnboardingSpeechRecognitionStatus status) {
    switch (status) {
    case OnboardingSpeechRecognitionStatus::notRequired:
    case OnboardingSpeechRecognitionStatus::authorized:
        return "checkmark.circle.fill";
    case OnboardingSpeechRecognitionStatus::denied:
    case OnboardingSpeechRecognitionStatus::restricted:
        return "gear";
    default:
        return "waveform";
    }
}

// The share of the download done, while it is known.
std::optional<double> downloadFraction(const std::optional<ipc::ParakeetModelSetupProgress>& progress) {
    // Outside the downloading phase the share is unknown, and the page then shows a sweeping bar
    // instead of a measured one.
    if (!progress || progress->phase != ipc::ParakeetModelSetupPhase::downloading) return std::nullopt;
    // A download whose total is still 0 counts as known at 0, so its bar stands at the start and
    // does not sweep. With 300 of 1200 bytes the result below is 0.25.
    if (progress->totalBytes < 1) return 0.0;
    const double fraction = static_cast<double>(progress->completedBytes) / static_cast<double>(progress->totalBytes);
    return std::clamp(fraction, 0.0, 1.0);
}

} // namespace

// What decides which widgets the shown step has. Values a step does not
// show stay at their defaults, and what can change in place (the download's
// byte counts, the launch-at-login switch, the practice text and its
// confirmation) is no part of it: rebuilding the step takes the keyboard
// focus away and drops a click pressed across it.
struct OnboardingView::Shape {
    OnboardingStep step = OnboardingStep::welcome;
    InterfaceLanguage language = InterfaceLanguage::system;
    // An unset optional means that the shown step does not look at the value. A microphone status
    // that changes on the welcome page therefore leaves the shape equal and the page untouched.
    std::optional<OnboardingMicrophoneStatus> microphone;
    std::optional<OnboardingSpeechRecognitionStatus> speech;
    std::optional<bool> accessibility;
    bool requestingMicrophone = false;
    bool requestingSpeech = false;
    std::optional<std::string> message;
    std::optional<LocalSpeechSetupPhase> phase;
    // The bar with a known share and the sweeping one are different widgets.
    bool fractionKnown = false;
    std::optional<GlobalHotKeyTrigger> toggle;
    std::optional<GlobalHotKeyTrigger> pushToTalk;
    bool fallback = false;
    // Where no road reaches the keys the pages teach the buttons instead.
    bool noShortcuts = false;

    // The defaulted comparison takes in every field, so a field added to the struct counts as a
    // reason to rebuild without further work.
    bool operator==(const Shape&) const = default;
};

// Collects what the build functions read for the present step. A build function that starts to
// depend on another value needs that value here or an update in updateInPlace(); otherwise the
// page keeps showing the old one. The language belongs to each step, because the labels hold
// finished strings.
OnboardingView::Shape OnboardingView::currentShape() const {
    Shape shape;
    shape.step = state_.step();
    shape.language = state_.interfaceLanguage();
    switch (shape.step) {
    case OnboardingStep::welcome:
        shape.noShortcuts = state_.desktopOffersNoShortcuts();
        break;
    case OnboardingStep::microphone:
        shape.microphone = state_.microphoneStatus();
        shape.speech = state_.speechRecognitionStatus();
        shape.requestingMicrophone = state_.isRequestingMicrophone();
        shape.requestingSpeech = state_.isRequestingSpeechRecognition();
        shape.message = state_.permissionMessage();
        break;
    case OnboardingStep::accessibility:
        shape.accessibility = state_.isAccessibilityTrusted();
        break;
    case OnboardingStep::ready:
        // The request flags are left out on purpose of this step: the summary's buttons look the
        // same during a request, so a rebuild would bring nothing.
        shape.microphone = state_.microphoneStatus();
        shape.speech = state_.speechRecognitionStatus();
        shape.accessibility = state_.isAccessibilityTrusted();
        shape.message = state_.permissionMessage();
        shape.noShortcuts = state_.desktopOffersNoShortcuts();
        break;
    case OnboardingStep::tryIt:
        shape.phase = state_.localSpeechSetupPhase();
        // Whether a share is known is recorded, not its value. Going from 10 to 20 percent keeps
        // the shape equal and moves the bar in place; going from an unknown share to a known one
        // flips this flag and builds the other kind of bar.
        shape.fractionKnown = shape.phase == LocalSpeechSetupPhase::preparing &&
                              downloadFraction(state_.localSpeechSetupProgress()).has_value();
        shape.toggle = state_.activeToggleHotKeyTrigger();
        shape.pushToTalk = state_.activePushToTalkHotKeyTrigger();
        shape.fallback = state_.usesFallbackHotKeyForAccessibility();
        shape.noShortcuts = state_.desktopOffersNoShortcuts();
        break;
    }
    return shape;
}

// Builds the frame that outlives the steps, which is the header, the scroll area and the buttons,
// and then fills it for the first time. The button titles stay empty until updateControls() runs
// at the end.
OnboardingView::OnboardingView(OnboardingState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("onboarding.view"));
    setMinimumSize(minimumContentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(0);

    progress_ = new OnboardingProgressHeader(this);
    layout->addWidget(progress_);
    layout->addSpacing(30);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("onboarding.scroll"));
    // The page takes the width of the scroll area, which lets its wrapping labels break their
    // lines there. The horizontal bar can stay off for that reason, and a page that is too tall
    // scrolls vertically.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_, 1);
    layout->addSpacing(24);
    layout->addWidget(divider());
    layout->addSpacing(16);

    auto* controls = new QHBoxLayout();
    leadingButton_ = new VelmoraSettingsBezelButton({}, bezel(false), this);
    skipButton_ = new VelmoraSettingsBezelButton({}, bezel(false), this);
    setAccessibilityIdentifier(*skipButton_, "onboarding.skip");
    primaryButton_ = new VelmoraSettingsBezelButton({}, bezel(true), this);
    setAccessibilityIdentifier(*primaryButton_, "onboarding.primary_action");
    controls->addWidget(leadingButton_);
    controls->addStretch(1);
    controls->addWidget(skipButton_);
    controls->addWidget(primaryButton_);
    layout->addLayout(controls);

    connect(leadingButton_, &QAbstractButton::clicked, this, [this] {
        // One button serves as "later" on the first page and as "back" on the others. The step is
        // read at the moment of the click, so the connection never has to be changed.
        if (state_.step() == OnboardingStep::welcome) {
            // The handler may be empty, and calling an empty std::function would throw.
            if (const auto& dismiss = state_.onDismiss()) dismiss();
        } else {
            state_.goBack();
        }
    });
    connect(skipButton_, &QAbstractButton::clicked, this, [this] { skipAction(); });
    connect(primaryButton_, &QAbstractButton::clicked, this, [this] { primaryAction(); });

    // Escape leaves on the first page, Alt and Left goes back on the others,
    // Return is the primary button wherever it is enabled.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut clicks the button instead of repeating its action, so key and mouse take the
    // same path. The test for the step keeps Escape from going back on later pages.
    connect(escape, &QShortcut::activated, this, [this] {
        if (state_.step() == OnboardingStep::welcome) leadingButton_->click();
    });
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(back, &QShortcut::activated, this, [this] {
        if (state_.step() != OnboardingStep::welcome) leadingButton_->click();
    });
    // Qt treats the Return key and the Enter key of the number pad as different keys, so each gets
    // a shortcut of its own.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* primary = new QShortcut(QKeySequence(key), this);
        connect(primary, &QShortcut::activated, this, [this] {
            if (primaryButton_->isEnabled()) primaryButton_->click();
        });
    }

    // The observer is registered once the frame's widgets exist, because stateChanged() uses the
    // header, the scroll area and the buttons without testing them for null.
    observer_ = state_.addObserver([this] { stateChanged(); });
    followInterfaceLanguage();
    // The page has to be built before updateInPlace(), which fills in what the build leaves open,
    // such as the title of the dictation button.
    rebuildStep();
    updateInPlace();
    updateControls();
}

OnboardingView::~OnboardingView() {
    // The observer's lambda holds `this`. Left registered, it would be called on a destroyed view
    // at the next change of the state.
    state_.removeObserver(observer_);
}

// Looks the key up in the language chosen at the time of the call. Labels already on the page keep
// their old string, which is why a change of language leads to a rebuild.
std::string OnboardingView::text(std::string_view key) const {
    return L10n::string(key, state_.interfaceLanguage());
}

// Runs after a change of the state and brings the whole view in line with it. The order matters:
// the locale comes first, then a rebuild if one is needed, and last the updates that work on
// whichever page is there by then.
void OnboardingView::stateChanged() {
    // The permission monitor runs while monitoring is on; switching it on
    // again starts a fresh loop, which replaces any older one.
    if (state_.isPermissionMonitoringEnabled() != monitoringStarted_) {
        // The new value is stored before monitorPermissions() is called. Should that call notify
        // the observers at once, the nested run finds no difference and does not start the monitor
        // a second time. Switching monitoring off only resets the flag.
        monitoringStarted_ = state_.isPermissionMonitoringEnabled();
        if (monitoringStarted_) state_.monitorPermissions();
    }
    followInterfaceLanguage();
    const Shape shape = currentShape();
    if (!shownShape_ || !(*shownShape_ == shape)) {
        // This must be worked out before rebuildStep(), which replaces shownShape_ with the new
        // shape. A rebuild within the same step, such as a permission being granted, leaves the
        // focus away from the heading.
        const bool stepChanged = shownShape_ && shownShape_->step != shape.step;
        rebuildStep();
        // The heading is bound to the focus only while the guide is on
        // screen (monitoring runs exactly then).
        if (stepChanged && state_.isPermissionMonitoringEnabled()) {
            headingIsFocused_ = true;
            // Moving the focus to the new page's title lets a screen reader start there instead of
            // staying with a widget that has been removed.
            if (headingTitle_) headingTitle_->setFocus(Qt::OtherFocusReason);
        }
    }
    // After a rebuild this works on the new page's widgets, since rebuildStep() has replaced the
    // pointers by now.
    updateInPlace();
    updateControls();
}

void OnboardingView::followInterfaceLanguage() {
    // Formatting and the switch's spoken value follow the chosen language.
    const QLocale locale(QString::fromStdString(resolvedLanguageCode(state_.interfaceLanguage())));
    // Both callers run this before rebuildStep(), so a page built afterwards is placed into a view
    // that already has the new locale.
    if (this->locale() != locale) setLocale(locale);
}

// Changes what can change without a new page. Each pointer is tested first, because it is null on
// the pages that lack the widget; the step itself need not be asked for.
void OnboardingView::updateInPlace() {
    // The comparison protects the user's typing. An edit has already reached the state through
    // textEdited, so the texts are equal and setText(), which moves the cursor to the end, is not
    // called. It runs when the state was changed from elsewhere, for example by a dictation
    // result.
    if (practiceField_ && practiceField_->text().toStdString() != state_.practiceText()) {
        practiceField_->setText(QString::fromStdString(state_.practiceText()));
    }
    if (practiceConfirmation_) practiceConfirmation_->setVisible(state_.hasPracticeDictation());
    if (launchSwitch_ && launchSwitch_->isOn() != state_.launchAtLoginIsSelected()) {
        // This emits toggled, and the handler writes the value back to the state. It is the
        // state's own value, and the comparison above ends the exchange there.
        launchSwitch_->setChecked(state_.launchAtLoginIsSelected());
    }
    const auto& progress = state_.localSpeechSetupProgress();
    const auto fraction = downloadFraction(progress);
    // The text label exists only on a page that was built with a known share, so both conditions
    // are needed.
    if (fraction && progressText_) {
        progressText_->setText(QString::fromStdString(onboardingDownloadProgressText(
            *fraction, progress->completedBytes, progress->totalBytes, state_.interfaceLanguage())));
    }
    // A bar without a fraction is the sweeping kind, which ignores new values. When the share
    // becomes known the shape differs, and the measured bar is already in place by the time this
    // line runs.
    if (fraction && progressBar_ && progressBar_->fractionCompleted()) progressBar_->setFractionCompleted(*fraction);
    if (dictateButton_) {
        // In place: a keyboard user's focus stays on the button.
        const OnboardingDictationAction& action = state_.dictationAction();
        dictateButton_->setText(QString::fromStdString(action.title));
        // The icon is made again only for another symbol. rebuildStep() clears dictateSymbol_, so
        // a new button gets its icon on the first pass even if the symbol is the same as before.
        if (action.symbol != dictateSymbol_) {
            dictateSymbol_ = action.symbol;
            dictateButton_->setIcon(VelmoraSymbol::icon(dictateSymbol_, dictateButton_->face().textColor()));
        }
        dictateButton_->setEnabled(action.isEnabled);
    }
}

// Sets the titles, visibility and enabled state of the fixed buttons and the header from the
// present step. It holds no state, so it can run after any change, and it supplies the titles in
// the present language.
void OnboardingView::updateControls() {
    const OnboardingStep step = state_.step();
    const bool last = step == OnboardingStep::tryIt;
    leadingButton_->setText(
        QString::fromStdString(text(step == OnboardingStep::welcome ? "onboarding.later" : "onboarding.back")));
    skipButton_->setVisible(last);
    skipButton_->setText(QString::fromStdString(text("onboarding.try_it.skip")));
    // Skipping asks for canFinish() but not for a practice dictation; that is the one difference
    // from the primary button on the last page.
    skipButton_->setEnabled(state_.canFinish());
    primaryButton_->setText(QString::fromStdString(text(last ? "onboarding.finish" : "onboarding.continue")));
    // On the earlier pages the button is enabled whatever the permissions are, so a missing
    // permission does not hold the user up there. The last page needs both conditions.
    primaryButton_->setEnabled(!last || (state_.canFinish() && state_.hasPracticeDictation()));
    // The position handed over is the step's enumerator value plus one, so a value of 2 is
    // announced as 3. This needs enumerators that count from 0 in page order. The total is written
    // here as 5, while the header's drawing counts allOnboardingSteps, so a new step has to be
    // entered in both places.
    progress_->setStep(step, text("onboarding.progress"),
                       L10n::string("onboarding.progress.value", state_.interfaceLanguage(),
                                    {static_cast<std::int64_t>(static_cast<int>(step) + 1), std::int64_t{5}}));
}

// Goes to the next page or, on the last one, ends the guide. The button and the Return shortcut
// both end up here.
void OnboardingView::primaryAction() {
    if (state_.step() != OnboardingStep::tryIt) {
        state_.goForward();
        return;
    }
    // A permission may have been withdrawn since the button was last enabled. The permissions are
    // read again first, and the conditions are then tested afresh instead of being taken from the
    // button.
    state_.refreshPermissions();
    if (state_.canFinish() && state_.hasPracticeDictation()) state_.finish();
}

void OnboardingView::skipAction() {
    // Ends the guide without asking for a practice dictation. The condition canFinish() is kept by
    // updateControls(), which disables the button while it is false, so another caller would have
    // to test it first.
    state_.finish();
}

// Replaces the whole page with a new one for the present step and records its shape. What the old
// page must hand on, the practice field's focus and cursor, is read before the pointers are
// cleared. Callers run updateInPlace() afterwards to complete the new page.
void OnboardingView::rebuildStep() {
    // Keep the keyboard in the practice field when a dictation result or a
    // cleared field changes the page around it.
    const bool practiceHadFocus = practiceField_ && practiceField_->hasFocus();
    const int cursor = practiceField_ ? practiceField_->cursorPosition() : 0;
    // The old page lives on until its deferred deletion. Clearing the pointers here keeps later
    // updates away from it, and each build function then sets those of its own widgets.
    headingTitle_ = nullptr;
    practiceField_ = nullptr;
    dictateButton_ = nullptr;
    dictateSymbol_.clear();
    practiceConfirmation_ = nullptr;
    launchSwitch_ = nullptr;
    progressText_ = nullptr;
    progressBar_ = nullptr;
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("onboarding.step"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(state_.step() == OnboardingStep::tryIt ? 14 : 22);
    switch (state_.step()) {
    case OnboardingStep::welcome:
        buildWelcome(*layout);
        break;
    case OnboardingStep::microphone:
        buildMicrophone(*layout);
        break;
    case OnboardingStep::accessibility:
        buildAccessibility(*layout);
        break;
    case OnboardingStep::ready:
        buildReady(*layout);
        break;
    case OnboardingStep::tryIt:
        buildTryIt(*layout);
        break;
    }
    // The stretch takes up the spare height, so a short page stays at the top instead of being
    // spread over the scroll area.
    layout->addStretch(1);
    // The old page may be the sender of the change (the practice field
    // being cleared): it goes once its event is over, never inside it.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The page gets its layout and contents before this call, as QScrollArea requires of a widget
    // that is to show up. From here on the scroll area owns it.
    scroll_->setWidget(content);
    stepContent_ = content;
    // The shape is recorded after the build, so the next stateChanged() compares with what is on
    // screen. Without it each notification would rebuild the page.
    shownShape_ = std::make_unique<Shape>(currentShape());
    if (practiceHadFocus && practiceField_) {
        practiceField_->setFocus(Qt::OtherFocusReason);
        // The new text can be shorter than the old one: a cursor at 12 becomes 0 when the field
        // was cleared, and stays at 12 in a text of 20 characters.
        practiceField_->setCursorPosition(std::min(cursor, static_cast<int>(practiceField_->text().size())));
    }
}

// Builds symbol, title and subtitle, and also points headingTitle_ at the new title, which
// stateChanged() focuses after a change of step. A page should call it once, since a second call
// would move the pointer to the later heading.
QWidget* OnboardingView::stepHeading(const std::string& symbol, const std::string& title, const std::string& subtitle) {
    auto* heading = new QWidget();
    auto* layout = new QVBoxLayout(heading);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* icon = symbolView(symbol, 28, [this] { return VelmoraBrand::accent().resolved(*this); }, heading);
    layout->addWidget(icon, 0, Qt::AlignLeft);
    headingTitle_ = new QLabel(QString::fromStdString(title), heading);
    headingTitle_->setObjectName(QStringLiteral("onboarding.heading"));
    headingTitle_->setFont(sized(28, QFont::Bold));
    headingTitle_->setAccessibleName(QString::fromStdString(title));
    // Reachable by the reader after a step change, not by Tab.
    headingTitle_->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(headingTitle_);
    layout->addWidget(secondaryText(subtitle, QFont()));
    return heading;
}

// The label is returned without a parent and gets one from the layout it is added to. Its colour
// is derived from the view, not from the label, whose own text colour is already the weakened one.
QWidget* OnboardingView::secondaryText(const std::string& value, const QFont& font) {
    auto* label = new QLabel(QString::fromStdString(value));
    label->setFont(font);
    VelmoraTextStyle::makeWrapping(*label);
    followSecondary(*label);
    return label;
}

void OnboardingView::followSecondary(QWidget& widget) {
    // The weaker shade of the text colour is set on the widget itself, so
    // it no longer comes with a new palette: it is taken again from the
    // view's.
    PaletteFollower::follow(widget,
                            [this, &widget] { VelmoraTextStyle::setTextColor(widget, VelmoraTextStyle::secondary(*this)); });
}

// Shows one of two texts with a matching symbol. `isGranted` is fixed for the life of the box,
// which is enough because the status belongs to the shape and a change of it builds a new box.
QWidget* OnboardingView::permissionStatus(bool isGranted, const std::string& grantedText,
                                          const std::string& missingText) {
    QVBoxLayout* layout = nullptr;
    QWidget* box = card(14, 0, 12, &layout);
    box->setObjectName(QStringLiteral("onboarding.card"));
    auto* label = new SymbolLabel(box);
    label->setObjectName(QStringLiteral("onboarding.permission_status"));
    label->set(isGranted ? grantedText : missingText, isGranted ? "checkmark.circle.fill" : "exclamationmark.circle");
    // The symbol is coloured apart from the text: green once granted, the secondary shade before
    // that. Both are chosen again after a change of appearance.
    PaletteFollower::follow(*label, [this, label, isGranted] {
        label->setSymbolColor(isGranted ? VelmoraTextStyle::green() : VelmoraTextStyle::secondary(*this));
    });
    label->setTextFont(weighted(VelmoraTextStyle::callout(), QFont::Medium));
    label->setWrapping(true);
    layout->addWidget(label);
    return box;
}

// Lays out one line of the summary: symbol, two lines of text and, if a title for it is given, a
// button at the end. Without `actionTitle` the last two arguments are not used, so callers can
// pass them in either case.
QWidget* OnboardingView::summaryRow(const std::string& symbol, const std::string& title, const std::string& detail,
                                    bool isReady, const std::optional<std::string>& actionTitle,
                                    const std::string& actionSymbol, std::function<void()> action) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("onboarding.summary_row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* icon = symbolView(
        symbol, 16, [this, isReady] { return isReady ? VelmoraTextStyle::green() : VelmoraTextStyle::secondary(*this); },
        row);
    icon->setObjectName(QStringLiteral("onboarding.summary_symbol"));
    // The fixed width lines up the texts of all rows, although the symbols differ in width.
    icon->setFixedWidth(20);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(QString::fromStdString(title), row);
    titleLabel->setFont(weighted(VelmoraTextStyle::callout(), QFont::DemiBold));
    texts->addWidget(titleLabel);
    auto* detailLabel = new QLabel(QString::fromStdString(detail), row);
    detailLabel->setObjectName(QStringLiteral("onboarding.summary_detail"));
    detailLabel->setFont(VelmoraTextStyle::caption());
    followSecondary(*detailLabel);
    texts->addWidget(detailLabel);
    // The texts take the spare width, which pushes the button to the trailing edge.
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    if (actionTitle) {
        auto* button = new VelmoraSettingsBezelButton(QString::fromStdString(*actionTitle), bezel(false), row);
        button->setObjectName(QStringLiteral("onboarding.summary_action"));
        setSymbol(*button, actionSymbol);
        // The view is the context object, so the action, which captures the view, is not called
        // after the view is gone. The function is moved because nothing needs it afterwards.
        connect(button, &QAbstractButton::clicked, this, std::move(action));
        layout->addWidget(button, 0, Qt::AlignTop);
    }
    return row;
}

QWidget* OnboardingView::permissionProblem(const std::string& message) {
    auto* label = new QLabel(QString::fromStdString(message));
    label->setObjectName(QStringLiteral("onboarding.problem"));
    label->setFont(VelmoraTextStyle::caption());
    VelmoraTextStyle::setTextColor(*label, VelmoraTextStyle::orange());
    VelmoraTextStyle::makeWrapping(*label);
    // The orange colour is lost on someone who hears the page, so the spoken name begins with the
    // word for a problem, followed by a colon and the message.
    label->setAccessibleName(QString::fromStdString(text("onboarding.problem") + ": " + message));
    return label;
}

// Gives the sentence for the present status, including the allowed one: buildMicrophone() calls it
// as an argument on every build, and permissionStatus() then picks the text it shows.
std::string OnboardingView::microphoneMissingText() const {
    switch (state_.microphoneStatus()) {
    case OnboardingMicrophoneStatus::authorized:
        return text("onboarding.microphone.ready");
    case OnboardingMicrophoneStatus::denied:
    case OnboardingMicrophoneStatus::restricted:
        return text("onboarding.microphone.blocked");
    default:
        return text("onboarding.microphone.not_yet_allowed");
    }
}

// Serves the microphone page and the summary, so the same status carries the same button title in
// both. A blocked microphone offers to open the settings instead of asking again.
std::string OnboardingView::microphoneActionTitle() const {
    switch (state_.microphoneStatus()) {
    case OnboardingMicrophoneStatus::authorized:
        return text("onboarding.allowed");
    case OnboardingMicrophoneStatus::denied:
    case OnboardingMicrophoneStatus::restricted:
        return text("onboarding.microphone.open");
    default:
        return text("onboarding.microphone.allow");
    }
}

// The empty text for notRequired is not shown, because buildMicrophone() leaves out the whole
// section in that case.
std::string OnboardingView::speechRecognitionMissingText() const {
    switch (state_.speechRecognitionStatus()) {
    case OnboardingSpeechRecognitionStatus::notRequired:
        return {};
    case OnboardingSpeechRecognitionStatus::authorized:
        return text("onboarding.speech.ready");
    case OnboardingSpeechRecognitionStatus::denied:
    case OnboardingSpeechRecognitionStatus::restricted:
        return text("onboarding.speech.blocked");
    default:
        return text("onboarding.speech.not_yet_allowed");
    }
}

// The counterpart of microphoneActionTitle() for speech recognition, likewise shared by the
// permission page and the summary. Its groups have to stay the same as those in speechSymbol().
std::string OnboardingView::speechRecognitionActionTitle() const {
    switch (state_.speechRecognitionStatus()) {
    case OnboardingSpeechRecognitionStatus::notRequired:
    case OnboardingSpeechRecognitionStatus::authorized:
        return text("onboarding.allowed");
    case OnboardingSpeechRecognitionStatus::denied:
    case OnboardingSpeechRecognitionStatus::restricted:
        return text("onboarding.speech.open");
    default:
        return text("onboarding.speech.allow");
    }
}

// Builds the first page: the heading, the choice of the interface language and two notes. Where
// the desktop offers no shortcuts the subtitle is another one, so that it does not promise keys
// that cannot work.
void OnboardingView::buildWelcome(QVBoxLayout& layout) {
    layout.addWidget(stepHeading("waveform", text("onboarding.welcome.title"),
                                 text(state_.desktopOffersNoShortcuts() ? "onboarding.welcome.subtitle.without_shortcut"
                                                                        : "onboarding.welcome.subtitle")));
    auto* languageBlock = new QVBoxLayout();
    languageBlock->setSpacing(8);
    auto* title = new QLabel(QString::fromStdString(text("onboarding.interface_language")));
    title->setFont(VelmoraTextStyle::headline());
    languageBlock->addWidget(title);
    auto* picker = new VelmoraMenuPicker();
    setAccessibilityIdentifier(*picker, "onboarding.interface_language");
    picker->setAccessibleName(QString::fromStdString(text("onboarding.interface_language")));
    picker->setMaximumWidth(320);
    // Each entry carries its language as item data, so the order of the list is free to change.
    // The entry just added is the last one, hence count() - 1 for the selection.
    for (const InterfaceLanguage language : allInterfaceLanguages) {
        picker->addItem(QString::fromStdString(displayName(language, state_.interfaceLanguage())),
                        static_cast<int>(language));
        if (language == state_.interfaceLanguage()) picker->setCurrentIndex(picker->count() - 1);
    }
    // activated reports the user's choice and not a setCurrentIndex() from code. The new language
    // can lead to a rebuild while the picker is still inside this signal; the deferred deletion in
    // rebuildStep() keeps the picker alive until it returns.
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        state_.setInterfaceLanguage(static_cast<InterfaceLanguage>(picker->itemData(index).toInt()));
    });
    languageBlock->addWidget(picker);
    layout.addLayout(languageBlock);
    for (const auto& [key, symbol] : {std::pair{"onboarding.welcome.local", "lock.shield"},
                                      std::pair{"local_speech.setup.required", "arrow.down.circle"}}) {
        auto* line = new SymbolLabel();
        line->set(text(key), symbol);
        line->setTextFont(VelmoraTextStyle::callout());
        // The line's colour comes from the view's palette and is read again when the appearance
        // changes.
        PaletteFollower::follow(*line, [this, line] { line->setColor(VelmoraTextStyle::secondary(*this)); });
        line->setWrapping(true);
        layout.addWidget(line);
    }
}

// Builds the permission page: the microphone first, then speech recognition where it is required,
// and last a message if the state has one. It reads the status and the request flags once; when
// one of them changes, the page is built anew.
void OnboardingView::buildMicrophone(QVBoxLayout& layout) {
    layout.addWidget(
        stepHeading("mic.fill", text("onboarding.microphone.title"), text("onboarding.microphone.subtitle")));
    const bool microphoneGranted = state_.microphoneStatus() == OnboardingMicrophoneStatus::authorized;
    layout.addWidget(permissionStatus(microphoneGranted, text("onboarding.microphone.ready"), microphoneMissingText()));
    // The title has three sources in order: the running request, then the allowed status, then the
    // offer to ask or to open the settings.
    auto* microphoneButton = new VelmoraSettingsBezelButton(
        QString::fromStdString(state_.isRequestingMicrophone() ? text("onboarding.microphone.requesting")
                                                               : microphoneActionTitle()),
        bezel(true));
    microphoneButton->setObjectName(QStringLiteral("onboarding.microphone.request"));
    if (state_.isRequestingMicrophone()) {
        // The indicator stands where the symbol would be. It need not be removed by hand, since
        // the end of the request changes the shape and the new button comes without it.
        new VelmoraActivityIndicator(*microphoneButton, microphoneButton->face().textColor());
    } else {
        setSymbol(*microphoneButton, microphoneSymbol(state_.microphoneStatus()));
    }
    // A granted permission leaves nothing to do, and a running request must not be started twice.
    // A blocked microphone keeps the button enabled, and the click goes to the same
    // requestMicrophone().
    microphoneButton->setEnabled(!microphoneGranted && !state_.isRequestingMicrophone());
    connect(microphoneButton, &QAbstractButton::clicked, this, [this] { state_.requestMicrophone(); });
    layout.addWidget(microphoneButton, 0, Qt::AlignLeft);

    // Without this test a setup that needs no speech permission would show a section with an empty
    // status and nothing to ask for.
    if (state_.speechRecognitionStatus() != OnboardingSpeechRecognitionStatus::notRequired) {
        layout.addWidget(divider());
        auto* speech = new QWidget();
        speech->setObjectName(QStringLiteral("onboarding.speech"));
        auto* section = new QVBoxLayout(speech);
        section->setContentsMargins(0, 0, 0, 0);
        section->setSpacing(12);
        auto* title = new QLabel(QString::fromStdString(text("onboarding.speech.title")));
        title->setFont(VelmoraTextStyle::headline());
        section->addWidget(title);
        section->addWidget(secondaryText(text("onboarding.speech.subtitle"), VelmoraTextStyle::callout()));
        const bool speechGranted = state_.speechRecognitionStatus() == OnboardingSpeechRecognitionStatus::authorized;
        section->addWidget(
            permissionStatus(speechGranted, text("onboarding.speech.ready"), speechRecognitionMissingText()));
        // This button is not prominent, which leaves the microphone's as the one that stands out
        // in the page's content.
        auto* speechButton = new VelmoraSettingsBezelButton(
            QString::fromStdString(state_.isRequestingSpeechRecognition() ? text("onboarding.speech.requesting")
                                                                          : speechRecognitionActionTitle()),
            bezel(false));
        speechButton->setObjectName(QStringLiteral("onboarding.speech.request"));
        if (state_.isRequestingSpeechRecognition()) {
            new VelmoraActivityIndicator(*speechButton, speechButton->face().textColor());
        } else {
            setSymbol(*speechButton, speechSymbol(state_.speechRecognitionStatus()));
        }
        // The same rule as for the microphone: disabled when granted or while a request runs. The
        // two flags are separate, so a request for one permission leaves the other button usable.
        speechButton->setEnabled(!speechGranted && !state_.isRequestingSpeechRecognition());
        connect(speechButton, &QAbstractButton::clicked, this, [this] { state_.requestSpeechRecognition(); });
        section->addWidget(speechButton, 0, Qt::AlignLeft);
        layout.addWidget(speech);
    }
    if (state_.permissionMessage()) layout.addWidget(permissionProblem(*state_.permissionMessage()));
}

// Builds the page for the accessibility permission. The text for the missing case is the
// "optional" one, and the primary button stays enabled here, so the user can go on without
// granting it.
void OnboardingView::buildAccessibility(QVBoxLayout& layout) {
    layout.addWidget(stepHeading("hand.raised.fill", text("onboarding.accessibility.title"),
                                 text("onboarding.accessibility.subtitle")));
    const bool trusted = state_.isAccessibilityTrusted();
    layout.addWidget(
        permissionStatus(trusted, text("onboarding.accessibility.ready"), text("onboarding.accessibility.optional")));
    auto* button = new VelmoraSettingsBezelButton(
        QString::fromStdString(text(trusted ? "onboarding.allowed" : "onboarding.accessibility.open")), bezel(false));
    button->setObjectName(QStringLiteral("onboarding.accessibility.request"));
    setSymbol(*button, trusted ? "checkmark.circle.fill" : "gear");
    // Once trusted, the button stays as a disabled confirmation with a check mark.
    button->setEnabled(!trusted);
    connect(button, &QAbstractButton::clicked, this, [this] { state_.requestAccessibility(); });
    layout.addWidget(button, 0, Qt::AlignLeft);
    layout.addWidget(secondaryText(text("onboarding.accessibility.explanation"), VelmoraTextStyle::caption()));
}

// Builds the summary before the practice page: a row for each permission, the launch-at-login
// switch and any message. A row offers a button only while its permission is missing, so a click
// here can mend what was passed over earlier.
void OnboardingView::buildReady(QVBoxLayout& layout) {
    layout.addWidget(
        stepHeading("checkmark.circle.fill", text("onboarding.ready.title"), text("onboarding.ready.subtitle")));
    QVBoxLayout* rows = nullptr;
    QWidget* summary = card(16, 14, 14, &rows);
    const bool microphone = state_.microphoneStatus() == OnboardingMicrophoneStatus::authorized;
    // One flag decides symbol, detail, colour and button together, so the row cannot contradict
    // itself. When granted, std::nullopt leaves the button out and the action goes unused.
    rows->addWidget(
        summaryRow(microphone ? "checkmark.circle.fill" : "exclamationmark.circle", text("onboarding.microphone.title"),
                   text(microphone ? "onboarding.microphone.ready" : "onboarding.ready.microphone_missing"), microphone,
                   microphone ? std::nullopt : std::optional<std::string>(microphoneActionTitle()),
                   microphoneSymbol(state_.microphoneStatus()), [this] { state_.requestMicrophone(); }));
    // As on the microphone page, speech recognition gets a row only where it is required.
    if (state_.speechRecognitionStatus() != OnboardingSpeechRecognitionStatus::notRequired) {
        const bool speech = state_.speechRecognitionStatus() == OnboardingSpeechRecognitionStatus::authorized;
        rows->addWidget(
            summaryRow(speech ? "checkmark.circle.fill" : "exclamationmark.circle", text("onboarding.speech.title"),
                       text(speech ? "onboarding.speech.ready" : "onboarding.ready.speech_missing"), speech,
                       speech ? std::nullopt : std::optional<std::string>(speechRecognitionActionTitle()),
                       speechSymbol(state_.speechRecognitionStatus()), [this] { state_.requestSpeechRecognition(); }));
    }
    const bool trusted = state_.isAccessibilityTrusted();
    // A missing permission is marked with a dashed circle here instead of the exclamation mark of
    // the rows above, in keeping with its being optional.
    rows->addWidget(
        summaryRow(trusted ? "checkmark.circle.fill" : "circle.dashed", text("onboarding.accessibility.title"),
                   text(trusted ? "onboarding.accessibility.ready" : "onboarding.ready.accessibility_missing"), trusted,
                   trusted ? std::nullopt : std::optional<std::string>(text("onboarding.accessibility.open")), "gear",
                   [this] { state_.requestAccessibility(); }));
    rows->addWidget(divider());

    auto* launchRow = new QHBoxLayout();
    auto* launchTitle = new QLabel(QString::fromStdString(text("launch_at_login.onboarding_title")));
    launchTitle->setFont(weighted(VelmoraTextStyle::callout(), QFont::Medium));
    launchRow->addWidget(launchTitle);
    launchRow->addStretch(1);
    // The pointer is kept for updateInPlace(), which moves the switch when the setting changes
    // elsewhere. The setting is no part of the shape, so without the pointer the switch would keep
    // its old position.
    auto* launchSwitch = launchSwitch_ =
        new VelmoraSwitchControl(VelmoraSwitchToggleStyle{false, text("launch_at_login.onboarding_title")},
                                 QString::fromStdString(text("launch_at_login.onboarding_title")));
    setAccessibilityIdentifier(*launchSwitch, "onboarding.launch_at_login");
    // The position is set before the handler is connected, so showing the present value does not
    // write it back to the state as if the user had chosen it.
    launchSwitch->setChecked(state_.launchAtLoginIsSelected());
    connect(launchSwitch, &QAbstractButton::toggled, this, [this](bool on) { state_.setLaunchAtLoginIsSelected(on); });
    launchRow->addWidget(launchSwitch);
    auto* launchBlock = new QVBoxLayout();
    launchBlock->setSpacing(5);
    launchBlock->addLayout(launchRow);
    launchBlock->addWidget(secondaryText(
        text(state_.desktopOffersNoShortcuts() ? "launch_at_login.help.without_shortcut" : "launch_at_login.help"),
        VelmoraTextStyle::caption()));
    rows->addLayout(launchBlock);
    layout.addWidget(summary);

    if (state_.permissionMessage()) layout.addWidget(permissionProblem(*state_.permissionMessage()));
    layout.addWidget(secondaryText(text("onboarding.ready.reopen"), VelmoraTextStyle::caption()));
}

// Builds the row with the shortcuts that are in effect and a hint below it. With no active trigger
// the row has its title and no badges, and the hint carries the explanation.
QWidget* OnboardingView::tryItHotKeyRow() {
    auto* block = new QWidget();
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* icon = symbolView("keyboard", 16, [this] { return VelmoraBrand::accent().resolved(*this); }, block);
    icon->setFixedWidth(20);
    row->addWidget(icon);
    auto* title = new QLabel(QString::fromStdString(text("dashboard.keys")), block);
    title->setFont(weighted(VelmoraTextStyle::callout(), QFont::DemiBold));
    row->addWidget(title);
    row->addSpacing(8);
    row->addStretch(1);
    auto* badges = new QHBoxLayout();
    badges->setSpacing(6);
    // Adds one pair of a caption and a key to the badges. It captures the locals by reference,
    // which is fine because it is called only within this method.
    const auto addBadge = [&](const std::string& label, GlobalHotKeyTrigger trigger) {
        auto* badge = new QWidget(block);
        badge->setObjectName(QStringLiteral("onboarding.try_it.badge"));
        auto* badgeLayout = new QHBoxLayout(badge);
        badgeLayout->setContentsMargins(0, 0, 0, 0);
        badgeLayout->setSpacing(4);
        auto* slot = new QLabel(QString::fromStdString(label), badge);
        QFont small = VelmoraTextStyle::caption();
        // The caption is one point smaller than the key beside it: a caption font of 11 points
        // gives 10.
        small.setPointSizeF(small.pointSizeF() - 1);
        slot->setFont(small);
        followSecondary(*slot);
        badgeLayout->addWidget(slot);
        auto* key = new KeyCap(QString::fromStdString(displayName(trigger, state_.interfaceLanguage())), badge);
        setAccessibilityIdentifier(*key, "onboarding.try_it.key");
        key->setFont(weighted(VelmoraTextStyle::caption(), QFont::DemiBold));
        key->setContentsMargins(7, 3, 7, 3);
        badgeLayout->addWidget(key);
        badges->addWidget(badge);
    };
    // The toggle and the hold trigger are tested separately, so either one can show without the
    // other. Both belong to the shape, and a newly installed shortcut therefore rebuilds the row.
    if (const auto toggle = state_.activeToggleHotKeyTrigger()) addBadge(text("dashboard.toggle"), *toggle);
    if (const auto hold = state_.activePushToTalkHotKeyTrigger()) addBadge(text("dashboard.hold"), *hold);
    row->addLayout(badges);
    layout->addLayout(row);
    const bool fallback = state_.usesFallbackHotKeyForAccessibility();
    // Without a road to the keys the hint says why no shortcut shows.
    const bool noShortcuts = state_.desktopOffersNoShortcuts();
    // The first matching case wins: missing shortcuts come before the fallback key, and the usual
    // instruction is last. A fallback hint on a desktop without shortcuts would speak of a key
    // that does not work.
    auto* hint = secondaryText(text(noShortcuts ? "hotkey.error.no_desktop_shortcuts"
                                    : fallback  ? "onboarding.try_it.fallback_hint"
                                                : "dashboard.toggle.instruction"),
                               VelmoraTextStyle::caption());
    // The identifier follows the same order of cases as the text above; a change to one has to be
    // made in the other.
    setAccessibilityIdentifier(*hint, noShortcuts ? "onboarding.try_it.no_shortcuts_hint"
                                      : fallback  ? "onboarding.try_it.fallback_hint"
                                                  : "onboarding.try_it.hotkey_instruction");
    layout->addWidget(hint);
    return block;
}

// Builds the speech setup's row for the phase: a confirmation when ready, progress while
// preparing, otherwise an explanation with a button. It also sets progressText_ and progressBar_
// where they exist, so that updateInPlace() can carry the progress on without a rebuild.
QWidget* OnboardingView::tryItSpeechSetupRow() {
    const LocalSpeechSetupPhase phase = state_.localSpeechSetupPhase();
    auto* block = new QWidget();
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    const auto addSymbol = [&](const std::string& name, std::function<QColor()> color) {
        auto* icon = symbolView(name, 16, std::move(color), block);
        icon->setObjectName(QStringLiteral("onboarding.try_it.setup_symbol"));
        icon->setFixedWidth(20);
        row->addWidget(icon);
    };
    // Shared by the two branches in which the model is not ready yet; the ready branch has nothing
    // to wait for and leaves it out.
    const auto waitLine = [&] {
        auto* wait = secondaryText(text("onboarding.try_it.wait_for_download"), VelmoraTextStyle::caption());
        setAccessibilityIdentifier(*wait, "onboarding.try_it.wait_for_download");
        layout->addWidget(wait);
    };
    if (phase == LocalSpeechSetupPhase::ready) {
        setAccessibilityIdentifier(*block, "onboarding.try_it.speech_ready");
        addSymbol("checkmark.circle.fill", [] { return VelmoraTextStyle::green(); });
        auto* label = new QLabel(QString::fromStdString(text("onboarding.speech.ready")), block);
        label->setFont(weighted(VelmoraTextStyle::callout(), QFont::Medium));
        row->addWidget(label);
        row->addStretch(1);
        layout->addLayout(row);
    } else if (phase == LocalSpeechSetupPhase::preparing) {
        addSymbol("arrow.down.circle.fill", [this] { return VelmoraBrand::accent().resolved(*this); });
        auto* label = new QLabel(QString::fromStdString(text("local_speech.setup.preparing")), block);
        label->setFont(weighted(VelmoraTextStyle::callout(), QFont::Medium));
        row->addWidget(label);
        row->addSpacing(8);
        row->addStretch(1);
        const auto fraction = downloadFraction(state_.localSpeechSetupProgress());
        // A share is known in the download alone. During the other work of this phase there are no
        // figures to show, so the row has no text and the bar below sweeps.
        if (fraction) {
            const auto& progress = *state_.localSpeechSetupProgress();
            // The label is stored in progressText_ as well, because the byte counts change far
            // more often than the page is built. The first text comes from the same function that
            // updateInPlace() uses, so the format does not jump.
            auto* percent = progressText_ =
                new QLabel(QString::fromStdString(onboardingDownloadProgressText(
                               *fraction, progress.completedBytes, progress.totalBytes, state_.interfaceLanguage())),
                           block);
            setAccessibilityIdentifier(*percent, "onboarding.try_it.progress_text");
            QFont digits = VelmoraTextStyle::caption();
            digits.setStyleHint(QFont::Monospace);
            percent->setFont(digits);
            followSecondary(*percent);
            row->addWidget(percent);
        }
        layout->addLayout(row);
        // An empty fraction makes the sweeping kind of bar, and the bar keeps its kind. The
        // shape's fractionKnown sees to it that a new one is built when that changes.
        progressBar_ = new OnboardingDownloadProgressBar(fraction, text("local_speech.setup.preparing"), block);
        layout->addWidget(progressBar_);
        waitLine();
    } else {
        // This branch takes every phase other than ready and preparing, so the setup that has not
        // begun and the one that failed share it and differ in symbol, text and button title.
        const bool failed = phase == LocalSpeechSetupPhase::failed;
        addSymbol(failed ? "exclamationmark.triangle.fill" : "arrow.down.circle.fill", [this, failed] {
            return failed ? VelmoraTextStyle::orange() : VelmoraBrand::accent().resolved(*this);
        });
        // The failure message arrives from the state as finished text and is shown as it is; the
        // other text is looked up by key.
        auto* label =
            secondaryText(failed ? state_.localSpeechSetupFailureMessage() : text("local_speech.setup.required"),
                          VelmoraTextStyle::caption());
        row->addWidget(label, 1);
        row->addSpacing(8);
        auto* button = new VelmoraSettingsBezelButton(
            QString::fromStdString(text(failed ? "common.retry" : "local_speech.setup.action")), bezel(false), block);
        setAccessibilityIdentifier(*button, "onboarding.try_it.setup");
        setSymbol(*button, "arrow.down.circle");
        connect(button, &QAbstractButton::clicked, this, [this] { state_.startLocalSpeechSetup(); });
        row->addWidget(button);
        layout->addLayout(row);
        waitLine();
    }
    return block;
}

// Builds the practice page: a card with shortcuts and setup, then the sample sentence, the field
// and its confirmation. The dictation button is added only where there are no shortcuts, as the
// one way to start from this page.
void OnboardingView::buildTryIt(QVBoxLayout& layout) {
    layout.addWidget(stepHeading("text.bubble", text("onboarding.try_it.title"), text("onboarding.try_it.subtitle")));
    QVBoxLayout* setup = nullptr;
    QWidget* setupCard = card(12, 10, 14, &setup);
    setup->addWidget(tryItHotKeyRow());
    setup->addWidget(divider());
    setup->addWidget(tryItSpeechSetupRow());
    layout.addWidget(setupCard);

    auto* practice = new QVBoxLayout();
    practice->setSpacing(6);
    const bool noShortcuts = state_.desktopOffersNoShortcuts();
    const InterfaceLanguage language = state_.interfaceLanguage();
    // Without shortcuts the practice starts with the page's button and ends
    // with the recording panel's Stop button.
    auto* sample = new QLabel(
        QString::fromStdString(noShortcuts ? L10n::string("onboarding.try_it.sample.without_shortcut", language,
                                                          {L10n::string("status.start_dictation", language),
                                                           L10n::string("status.stop_dictation", language)})
                                           : text("onboarding.try_it.sample")));
    sample->setObjectName(QStringLiteral("onboarding.try_it.sample"));
    sample->setFont(weighted(VelmoraTextStyle::callout(), QFont::Medium));
    VelmoraTextStyle::makeWrapping(*sample);
    practice->addWidget(sample);
    if (noShortcuts) {
        // The button starts without title, symbol or enabled state. updateInPlace() supplies all
        // three, and it runs after each rebuild, so the button is complete before it is painted.
        dictateButton_ = new VelmoraSettingsBezelButton({}, bezel(true));
        setAccessibilityIdentifier(*dictateButton_, "onboarding.try_it.dictate");
        // The button's pointer is captured by value. Reading dictateButton_ later would be wrong
        // for an old button awaiting deletion, since the member is null or names its successor by
        // then.
        PaletteFollower::follow(*dictateButton_, [this, button = dictateButton_] {
            // The symbol is empty between the build and the first updateInPlace(), and there is no
            // icon to make until then.
            if (!dictateSymbol_.empty())
                button->setIcon(VelmoraSymbol::icon(dictateSymbol_, button->face().textColor()));
        });
        connect(dictateButton_, &QAbstractButton::clicked, this, [this] { state_.startDictation(); });
        practice->addWidget(dictateButton_, 0, Qt::AlignLeft);
    }
    practiceField_ = new QLineEdit();
    setAccessibilityIdentifier(*practiceField_, "onboarding.try_it.field");
    practiceField_->setPlaceholderText(QString::fromStdString(text("onboarding.try_it.placeholder")));
    practiceField_->setAccessibleName(QString::fromStdString(text("onboarding.try_it.placeholder")));
    practiceField_->setText(QString::fromStdString(state_.practiceText()));
    // textEdited reports the user's edits and stays silent on setText(), so a text that came from
    // the state is not sent back to it.
    connect(practiceField_, &QLineEdit::textEdited, this,
            [this](const QString& value) { state_.setPracticeText(value.toStdString()); });
    practice->addWidget(practiceField_);
    auto* confirmation = new SymbolLabel();
    practiceConfirmation_ = confirmation;
    setAccessibilityIdentifier(*confirmation, "onboarding.try_it.ready");
    confirmation->set(text("onboarding.try_it.ready"), "checkmark.circle.fill");
    confirmation->setTextFont(weighted(VelmoraTextStyle::caption(), QFont::Medium));
    confirmation->setColor(VelmoraTextStyle::green());
    // The confirmation is always created and merely hidden, so a finished dictation can reveal it
    // in place. Building the page again would disturb the focus in the field above.
    confirmation->setVisible(state_.hasPracticeDictation());
    practice->addWidget(confirmation);
    layout.addLayout(practice);
}

OnboardingProgressHeader::OnboardingProgressHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onboarding.progress"));
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Takes label and value as finished texts and stores just the step, which decides the filled
// parts. The bar has no text of its own, so name and description are all a screen reader gets.
void OnboardingProgressHeader::setStep(OnboardingStep step, const std::string& label, const std::string& value) {
    step_ = step;
    setAccessibleName(QString::fromStdString(label));
    setAccessibleDescription(QString::fromStdString(value));
    update();
}

void OnboardingProgressHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    constexpr double spacing = 8;
    const double count = static_cast<double>(allOnboardingSteps.size());
    // The gaps lie between the capsules, one fewer than there are steps. With a width of 532 and
    // five steps, 32 go to the gaps and each capsule is 100 wide, starting at 0, 108, 216 and so
    // on.
    const double capsule = (width() - spacing * (count - 1)) / count;
    QColor pending = palette().color(QPalette::PlaceholderText);
    pending.setAlphaF(0.22);
    const QColor accent = VelmoraBrand::accent().resolved(*this);
    double x = 0;
    for (const OnboardingStep step : allOnboardingSteps) {
        painter.setBrush(isFilled(step) ? accent : pending);
        // A radius of half the height rounds the ends fully: 2 for the fixed height of 4.
        painter.drawRoundedRect(QRectF(x, 0, capsule, height()), height() / 2.0, height() / 2.0);
        x += capsule + spacing;
    }
}

// Joins percent and byte counts for the setup row. The percent is rounded down, so 0.996 reads 99%
// and 100% appears only when the fraction has reached 1. The fraction is expected between 0 and 1,
// as downloadFraction() returns it, and is not clamped again.
std::string onboardingDownloadProgressText(double fraction, std::int64_t completedBytes, std::int64_t totalBytes,
                                           InterfaceLanguage language) {
    return std::to_string(static_cast<long long>(std::floor(fraction * 100))) + "% \u00B7 " +
           L10n::fileByteCount(completedBytes, language) + " / " + L10n::fileByteCount(totalBytes, language);
}

} // namespace velmora
