/*
 * Shows one dictation cycle inside a fixed dark capsule, swapping a single content widget as the
 * model changes. The constructor connects most model signals to a full rebuild and the two
 * language signals to a refresh of the language button alone. A rebuild picks one of three
 * builders from the phase, after the old content has been taken down; while a recording goes on,
 * it only updates the content in place. The language button works through a coordinator that can
 * outlive the panel when its menu is open at the time the content goes, so content is handed over
 * or deleted later, not deleted on the spot.
 */
#include "Velmora/UI/RecordingHUDView.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/Domain/DictationStatusPresentation.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/EffectiveAppearance.h"
#include "Velmora/UI/FirstMouseRecordingLanguageButton.h"
#include "Velmora/UI/MeteredWaveformView.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Sets the alpha outright and does not scale the one the colour already has. The colour comes in
// by value, so shared constants stay as they are.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

const QColor orange(255, 159, 10);
const QColor green(48, 209, 88);
// The secondary foreground of the dark scheme.
const QColor secondary(235, 235, 245, 153);

// A symbol in a tinted circle, as the processing and result contents show it.
class SymbolBadge : public QWidget {
public:
    SymbolBadge(std::string symbol, int side, double symbolSize, QColor symbolColor, QColor circleColor,
                QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize), symbolColor_(symbolColor),
          circleColor_(circleColor) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(circleColor_);
        painter.drawEllipse(rect());
        const QRectF box(0, 0, symbolSize_, symbolSize_);
        // The symbol's box is moved so that its centre meets the widget's: with side 42 and symbol
        // size 20 the centres are 21 and 10, a shift of 11 both ways. The rectangle is made a
        // QRectF first because the integer centre of 42 pixels would be 20.
        VelmoraSymbol::paint(painter, symbol_, box.translated(QRectF(rect()).center() - box.center()), symbolColor_);
    }

private:
    std::string symbol_;
    double symbolSize_;
    QColor symbolColor_;
    QColor circleColor_;
};

// The small indeterminate spinner of the processing content.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Twelve steps of 80 ms make one turn in 960 ms. The step stays within 0 to 11, which
            // the fade in paintEvent() relies on.
            step_ = (step_ + 1) % 12;
            update();
        });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(rect().center() + QPointF(0.5, 0.5));
        for (int i = 0; i < 12; ++i) {
            // Adding 12 keeps the remainder from going negative when i is below the step. At step
            // 3, spoke 3 gets fade 0 and is the faintest (alpha 0.82 * 0.25 = 0.205), while spoke
            // 2 gets 11/12 and is the brightest (about 0.77). The bright spoke thus moves on
            // clockwise with each step.
            const double fade = static_cast<double>((i - step_ + 12) % 12) / 12.0;
            painter.setPen(QPen(withAlpha(Qt::white, 0.82 * (0.25 + 0.75 * fade)), 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3.5), QPointF(0, -7));
            // The painter itself turns, 30 degrees for each of 12 spokes, so the same upright line
            // is drawn every time.
            painter.rotate(30);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

// The capsule behind the language button.
class LanguageCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Qt::white, 0.11));
        // Half the height as the radius makes the ends semicircles: 16 for the 82 by 32 that the
        // recording content gives it.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

// The label starts from its default font and changes only size and weight. The size is in pixels,
// as the panel's own measures are, and the parent owns the label.
QLabel* makeLabel(const std::string& text, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Takes the first piece that is not empty, in capitals: "en-US" gives "EN" and "-de" gives "DE".
// An empty identifier, or one of hyphens alone, gives the em dash.
std::string firstHyphenPiece(const QString& identifier) {
    for (const QString& piece : identifier.split(QLatin1Char('-'))) {
        if (!piece.isEmpty()) return piece.toUpper().toStdString();
    }
    return "\u2014";
}

} // namespace

RecordingHUDView::RecordingHUDView(AppModel& model, AppShellBridge& bridge, QWidget* parent)
    : QWidget(parent), model_(model), bridge_(bridge) {
    setFixedSize(Constants::width, Constants::height);
    // Leaves the corners outside the capsule transparent; paintEvent() fills only the capsule
    // itself.
    setAttribute(Qt::WA_TranslucentBackground);
    // Drawn dark whatever the desktop's appearance.
    setProperty(velmoraAppearanceProperty, QStringLiteral("dark"));
    // The builders add their content to this layout through layout(), so it has to exist before
    // the first rebuild().
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Constants::horizontalPadding, 0, Constants::horizontalPadding, 0);
    // One loop variable takes every pointer in the braces, so the signals listed here must share
    // one signature. With the view as context, the connections end when it is destroyed.
    for (auto signal : {&AppModel::phaseChanged, &AppModel::lastCycleFailedChanged, &AppModel::statusDetailChanged,
                        &AppModel::latestTranscriptChanged, &AppModel::latestTranscriptWasCopiedChanged,
                        &AppModel::interfaceLanguageChanged, &AppModel::toggleHotKeyIsAvailableChanged,
                        &AppModel::toggleHotKeyIsEnabledChanged}) {
        QObject::connect(&model_, signal, this, [this] { rebuild(); });
    }
    // These two change only what the language button offers, so the rest of the content, with its
    // waveform, is left alone.
    for (auto signal : {&AppModel::availableLanguagesChanged, &AppModel::languageIdentifierChanged}) {
        QObject::connect(&model_, signal, this, [this] { refreshLanguageButton(); });
    }
    // Gives the panel its first content without waiting for a signal.
    rebuild();
}

// With the menu open, this also takes the content out of the panel, so that the deletion of the
// panel's children does not reach the button whose press is still running.
RecordingHUDView::~RecordingHUDView() {
    // The button's menu action refers to the coordinator; the button goes first.
    clearContent();
}

// Takes the content down in one of two ways and leaves the content pointers null. It does not
// touch content_, which the next builder sets.
void RecordingHUDView::clearContent() {
    if (coordinator_ && coordinator_->isPresentingMenu) {
        // The language menu is open: its loop runs inside the press on this
        // content's button, so neither may go before the loop has returned.
        if (body_) layout()->removeWidget(body_);
        // Ownership ends here: the coordinator deletes itself and the content after its menu has
        // closed. coordinator_ is null from now on, and with body_ null as well the ordinary
        // removal below is skipped.
        coordinator_.release()->retireAfterMenu(body_);
        body_ = nullptr;
    }
    if (body_) {
        layout()->removeWidget(body_);
        // Later: the language menu may be open inside a press on this content.
        body_->hide();
        // In this case coordinator_ keeps its object until the next recording content replaces it,
        // so a coordinator alone does not mean that there is a language button.
        body_->deleteLater();
        body_ = nullptr;
    }
    // These three are descendants of the content and go with it. Null tells
    // refreshLanguageButton() and the callers of the getters that no recording is shown.
    waveform_ = nullptr;
    languageButton_ = nullptr;
    stopButton_ = nullptr;
}

// Runs at each connected model change, often several times within one phase. Outside a recording
// it builds everything anew, which is cheap and keeps no state; a recording that stays one takes
// the early return.
void RecordingHUDView::rebuild() {
    const InterfaceLanguage language = model_.interfaceLanguage();
    const auto text = [language](std::string_view key) { return L10n::string(key, language); };
    const DictationPhase phase = model_.phase();
    // The recording content keeps its waveform history and menu across
    // changes that leave the phase at recording.
    if (phase == DictationPhase::recording && content_ == Content::recording && body_) {
        body_->setAccessibleName(QString::fromStdString(model_.statusDetail()));
        refreshLanguageButton();
        // The button's visibility is asked for again here, since the hot key's availability can
        // change in the middle of a recording.
        if (stopButton_) {
            stopButton_->setText(QString::fromStdString(text("status.stop_dictation")));
            showStopButton(model_.recordingStopsOnlyFromTheButton());
        }
        return;
    }
    // From here on the panel has no content, so every phase needs a case below that builds some.
    clearContent();
    switch (phase) {
    case DictationPhase::idle:
        // The idle phase covers both a fresh start and a cycle that failed; only this flag tells
        // them apart.
        if (model_.lastCycleFailed()) {
            buildResultContent(text("status.recording_not_started"), "exclamationmark.triangle.fill", orange);
        } else {
            buildResultContent(text("status.ready"), "checkmark", secondary);
        }
        break;
    case DictationPhase::arming:
        buildProcessingContent(text("status.microphone_preparing"), "mic.fill");
        break;
    case DictationPhase::recording:
        buildRecordingContent();
        break;
    // Captured sound that awaits its transcription already reads as transcribing, so the panel
    // does not change its words between the two phases. The transcribed and inserting phases share
    // a title in the same way.
    case DictationPhase::captured:
    case DictationPhase::transcribing:
        buildProcessingContent(text("status.transcribing"), "waveform");
        break;
    case DictationPhase::transcribed:
    case DictationPhase::inserting:
        buildProcessingContent(text("status.inserting"), "text.cursor");
        break;
    case DictationPhase::delivered:
        buildResultContent(DictationStatusPresentation::deliveryTitle(model_.statusDetail(), language), "checkmark",
                           green);
        break;
    case DictationPhase::recoverable:
        // The title speaks of a copy only if there is a transcript and it was copied; with an
        // empty transcript the flag alone is not enough.
        buildResultContent(!model_.latestTranscript().empty() && model_.latestTranscriptWasCopied()
                               ? text("status.copied_history_saved")
                               : text("status.history_saved"),
                           "tray.and.arrow.down.fill", orange);
        break;
    // Only the status detail tells a recording that was too short from another cancellation.
    // Canonical form lets an accented letter match whether it is stored as one character or as a
    // letter with a combining mark.
    case DictationPhase::cancelled: {
        // Compared as text in canonical form, without trimming or case folding.
        const bool tooShort =
            QString::fromStdString(model_.statusDetail()).normalized(QString::NormalizationForm_C) ==
            QString::fromStdString(text("status.too_short_retry")).normalized(QString::NormalizationForm_C);
        buildResultContent(tooShort ? text("status.recording_too_short") : text("status.not_recorded"), "xmark",
                           secondary);
        break;
    }
    }
}

// Builds the row from left to right: microphone, waveform, language button, stop button. title_
// stays empty because this content shows no title; assistive tools get the status detail as its
// name.
void RecordingHUDView::buildRecordingContent() {
    content_ = Content::recording;
    title_.clear();
    symbol_ = "mic.fill";
    body_ = new QWidget(this);
    body_->setAccessibleName(QString::fromStdString(model_.statusDetail()));
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    auto* microphone = new VelmoraSymbolView("mic.fill", 24, Qt::white, body_);
    microphone->setFixedWidth(28);
    row->addWidget(microphone);
    waveform_ = new MeteredWaveformView(model_.audioLevelMeter(), body_);
    waveform_->setMaximumHeight(44);
    waveform_->setMinimumHeight(44);
    waveform_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The only stretch in the row, so the waveform takes what is left: 460 less the side paddings
    // of 44, the microphone's 28, the capsule's 82 and two gaps of 18 is 270 while the stop button
    // is hidden.
    row->addWidget(waveform_, 1);

    auto* capsule = new LanguageCapsule(body_);
    capsule->setFixedSize(82, 32);
    capsule->setToolTip(QString::fromStdString(L10n::string("hud.language.help", model_.interfaceLanguage())));
    const RecordingLanguageButton representable = languageMenu();
    // The order matters: the button's handlers need the coordinator, and updateView() needs both.
    // That first update also gives the button its text and the coordinator its menu.
    coordinator_ = representable.makeCoordinator();
    languageButton_ = representable.makeView(*coordinator_);
    // makeView() returns a button without a parent. The capsule takes it over here, and through
    // the capsule it is deleted with the content. No layout places it, so its geometry repeats the
    // capsule's 82 by 32.
    languageButton_->setParent(capsule);
    languageButton_->setGeometry(0, 0, 82, 32);
    representable.updateView(*languageButton_, *coordinator_);
    // The two buttons sit closer together than the rest, leaving the level
    // its room.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(capsule);
    row->addLayout(buttons);

    // Where no shortcut can end the recording (no shortcut service, a key
    // another program took), the panel the user looks at ends it.
    stopButton_ = new QPushButton(
        QString::fromStdString(L10n::string("status.stop_dictation", model_.interfaceLanguage())), body_);
    stopButton_->setObjectName(QStringLiteral("velmora.recording.stop"));
    stopButton_->setCursor(Qt::PointingHandCursor);
    // The keyboard reaches it where the desktop gives the panel the keys
    // (a Wayland compositor focuses every new window): Space and Return
    // stop there. A click never asks for the focus, so on X11, where the
    // panel takes none, the target keeps it at the press.
    stopButton_->setFocusPolicy(Qt::TabFocus);
    // Space presses a focused button anyway; Return does so only for a default or auto-default
    // one.
    stopButton_->setAutoDefault(true);
    QFont font = stopButton_->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    stopButton_->setFont(font);
    // The style sheet's corner radius of 16 is half this height; change the two together.
    stopButton_->setFixedHeight(32);
    stopButton_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; "
                                              "border-radius: 16px; padding: 0 10px; }"
                                              "QPushButton:focus { border: 2px solid rgba(255, 255, 255, 217); }")
                                   .arg(VelmoraBrand::stopNSColor().name()));
    AppModel* model = &model_;
    AppShellBridge* bridge = &bridge_;
    // The phase is asked again at the click, so a click that comes after the recording has ended
    // toggles nothing. The toggle may change the phase at once and run rebuild() inside this
    // click; clearContent() then defers the deletion, so the pressed button is not destroyed under
    // its own handler.
    QObject::connect(stopButton_, &QPushButton::clicked, body_, [model, bridge] {
        if (bridge->toggleDictation && model->phase() == DictationPhase::recording) bridge->toggleDictation(*model);
    });
    buttons->addWidget(stopButton_);
    layout()->addWidget(body_);
    showStopButton(model_.recordingStopsOnlyFromTheButton());
}

// Needs a stop button: rebuild() checks for one first, and buildRecordingContent() has just made
// it.
void RecordingHUDView::showStopButton(bool shown) {
    stopButton_->setVisible(shown);
    // The panel's one control to take the keys: the focus waits on it for
    // the panel to get them, and a panel that has them gives it at once.
    if (shown) stopButton_->setFocus(Qt::OtherFocusReason);
}

// Setting content_ here makes the next recording phase build its content afresh, with a new
// waveform, and not take the early return in rebuild().
void RecordingHUDView::buildProcessingContent(const std::string& title, const std::string& symbol) {
    content_ = Content::processing;
    title_ = title;
    symbol_ = symbol;
    // Resolved against this panel, which carries the dark appearance set in the constructor.
    const QColor accent = VelmoraBrand::accent().resolved(*this);
    body_ = new QWidget(this);
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new SymbolBadge(symbol, 42, 20, accent, withAlpha(accent, 0.25), body_));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    // The stretch above the two lines and the one below them keep the pair centred in height.
    texts->addStretch();
    texts->addWidget(makeLabel(title, 17, QFont::DemiBold, Qt::white, body_));
    texts->addWidget(makeLabel(L10n::string("status.local_mac", model_.interfaceLanguage()), 12, QFont::Medium,
                               withAlpha(Qt::white, 0.58), body_));
    texts->addStretch();
    row->addLayout(texts);
    // The fixed space keeps a gap before the spinner even when the title is long; the stretch
    // after it pushes the spinner to the right edge.
    row->addSpacing(12);
    row->addStretch(1);
    row->addWidget(new Spinner(body_));
    body_->setAccessibleName(QString::fromStdString(title));
    layout()->addWidget(body_);
}

void RecordingHUDView::buildResultContent(const std::string& title, const std::string& symbol, const QColor& color) {
    content_ = Content::result;
    title_ = title;
    symbol_ = symbol;
    body_ = new QWidget(this);
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    QColor opaque = color;
    opaque.setAlpha(255);
    // The symbol keeps the colour's own alpha, 153 of 255 for the secondary one, while the circle
    // is at 0.2 for every colour.
    row->addWidget(new SymbolBadge(symbol, 40, 18, color, withAlpha(opaque, 0.2), body_));
    // An outcome such as "copied and saved" is a sentence in most languages,
    // longer than one line of the capsule: it wraps onto a second line
    // rather than being cut off.
    QLabel* label = makeLabel(title, 17, QFont::DemiBold, Qt::white, body_);
    label->setWordWrap(true);
    // The stretch gives the label all the width left beside the badge, 416 - 40 - 14 = 362, and
    // the text wraps within that.
    row->addWidget(label, 1);
    body_->setAccessibleName(QString::fromStdString(title));
    layout()->addWidget(body_);
}

// Collects a fresh value from the model and the bridge on each call. It keeps nothing itself; what
// must last between calls lives in the coordinator.
RecordingLanguageButton RecordingHUDView::languageMenu() {
    RecordingLanguageButton button;
    button.sections = bridge_.languageSections(model_);
    button.selectedIdentifier = bridge_.activeRecordingLanguageIdentifier(model_);
    const std::optional<AppLanguage> active = bridge_.activeRecordingLanguage(model_);
    // Without a known active language the button is described by the bare identifier, so assistive
    // tools still have something to read.
    button.selectedDisplayName = active ? active->displayName : button.selectedIdentifier;
    button.badge = languageBadge();
    AppModel* model = &model_;
    AppShellBridge* bridge = &bridge_;
    // Holds the model and the bridge but not this view, because a retired coordinator can outlive
    // the view. Both must therefore live longer than the coordinator.
    button.onSelect = [model, bridge](const std::string& identifier) {
        (void)bridge->setActiveRecordingLanguageIdentifier(*model, identifier);
    };
    button.interfaceLanguage = model_.interfaceLanguage();
    return button;
}

void RecordingHUDView::refreshLanguageButton() {
    // Language signals also arrive while no recording is shown. The coordinator may then remain
    // from an earlier recording, so both pointers are checked.
    if (!languageButton_ || !coordinator_) return;
    languageMenu().updateView(*languageButton_, *coordinator_);
}

// The automatic choice is tested first, so it reads "AUTO" whatever language the bridge reports as
// active. Without an active language, the identifier itself supplies the badge.
std::string RecordingHUDView::languageBadge() const {
    const std::string identifier = bridge_.activeRecordingLanguageIdentifier(model_);
    if (identifier == AppLanguage::automaticIdentifier) return "AUTO";
    if (const std::optional<AppLanguage> active = bridge_.activeRecordingLanguage(model_)) {
        return languageBadge(*active);
    }
    return badgeFromIdentifier(identifier);
}

std::string RecordingHUDView::languageBadge(const AppLanguage& language) {
    // A code of blanks counts as none: " en " gives "EN", while a blank code with the id "pt-BR"
    // falls back to "PT".
    const QString code = QString::fromStdString(language.languageCode).trimmed();
    if (!code.isEmpty()) return code.toUpper().toStdString();
    return badgeFromIdentifier(language.id);
}

std::string RecordingHUDView::badgeFromIdentifier(const std::string& identifier) {
    return firstHyphenPiece(QString::fromStdString(identifier));
}

void RecordingHUDView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(rect());
    // Half the height, 45 at the panel's 90, so both ends are full semicircles.
    const double radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.setClipPath(capsule);
    painter.fillPath(capsule, withAlpha(Qt::black, 0.82));
    // A faint lightening in place of the frosted material behind it.
    painter.fillPath(capsule, withAlpha(Qt::white, 0.04));
    // The border fades from top to bottom, from alpha 0.3 to 0.08, which makes 0.19 at half
    // height.
    QLinearGradient border(bounds.topLeft(), bounds.bottomLeft());
    border.setColorAt(0, withAlpha(Qt::white, 0.3));
    border.setColorAt(1, withAlpha(Qt::white, 0.08));
    // A pen 1 wide covers half a unit on each side of its path. Moved in by 0.5, the line lies
    // wholly inside the clip; on the bounds themselves its outer half would be cut away. The
    // radius follows the smaller height: 89 / 2 = 44.5.
    const QRectF inner = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QBrush(border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
}

} // namespace velmora
