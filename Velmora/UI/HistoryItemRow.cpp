/*
 * Shows one stored session as a row and keeps its widgets in step with the inputs the list hands
 * over. The constructor builds the layout and the connections once; update() then writes texts,
 * icons, colours and visibility from inputs_, so a change of content goes into inputs_ first and
 * is drawn after. A press on the summary runs the list's action, and the row opens when the list
 * answers through set() with isExpanded changed. A copy keeps its own short-lived state here,
 * ended by a single-shot timer or by the row being hidden.
 */
#include "Velmora/UI/HistoryItemRow.h"

#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/HistoryShownText.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraChevron.h"
#include "Velmora/UI/VelmoraColorSchemeContrast.h"
#include "Velmora/UI/VelmoraMotion.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {
namespace {

// Less the margins of 7 on each side set in the constructor, 16 pixels remain for the symbol.
constexpr int badgeSide = 30;
constexpr int transcriptMaximumHeight = 240;

// Maps a status to the key of its text. The switch has no default, so a compiler can point out a
// status added later; unavailable leaves the switch and shares the last return with a value
// outside the enumeration.
std::string statusKey(HistoryRowPresentation::Status status) {
    using Status = HistoryRowPresentation::Status;
    switch (status) {
    case Status::copied:
        return "history.status.copied";
    case Status::inserted:
        return "history.status.inserted";
    case Status::secured:
        return "history.status.saved";
    case Status::recordingAvailable:
        return "history.status.audio_available";
    case Status::unavailable:
        break;
    }
    return "history.status.unavailable";
}

// Success and warning have fixed sources of colour, while the neutral tone is asked of the widget,
// so the result has to be fetched again when the widget's appearance changes.
QColor historyToneColor(HistoryRowPresentation::Tone tone, const QWidget& widget) {
    switch (tone) {
    case HistoryRowPresentation::Tone::success:
        return VelmoraTextStyle::green();
    case HistoryRowPresentation::Tone::warning:
        return VelmoraTextStyle::orange();
    case HistoryRowPresentation::Tone::neutral:
        break;
    }
    return VelmoraTextStyle::secondary(widget);
}

platform::foundation::Date currentDate() {
    return platform::foundation::Date::now();
}

} // namespace

// An empty clock falls back to currentDate, so refresh() can call now_ without a check. The first
// refresh runs here because the timer's first tick comes a full minute later.
HistoryRelativeTimestamp::HistoryRelativeTimestamp(platform::foundation::Date date, InterfaceLanguage language,
                                                   std::function<platform::foundation::Date()> now, QWidget* parent)
    : QLabel(parent), date_(date), language_(language), now_(now ? std::move(now) : currentDate),
      timer_(new QTimer(this)) {
    setTextFormat(Qt::PlainText);
    // Every minute from the moment the row was made, not on whole minutes.
    timer_->setInterval(refreshIntervalMilliseconds);
    // With the label as context object, the connection ends when the label is destroyed.
    QObject::connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_->start();
    refresh();
}

// The timer keeps its rhythm: a date set 50 seconds after a tick is shown at once and refreshed
// again 10 seconds later.
void HistoryRelativeTimestamp::set(platform::foundation::Date date, InterfaceLanguage language) {
    date_ = date;
    language_ = language;
    refresh();
}

// Asks the clock anew on each call, so the text moves on although date_ stays the same.
void HistoryRelativeTimestamp::refresh() {
    setText(
        QString::fromStdString(HistoryRowTimestampFormatter::string(date_, now_(), resolvedLanguageCode(language_))));
}

// The parameter inputs is moved from in the first initializer, so those after it read inputs_
// instead. This relies on inputs_ being declared before timestamp_ and shownTitle_, since members
// are initialized in the order of their declaration. The child widgets start without a parent and
// get one from the layout or scroll area that takes them in.
HistoryItemRow::HistoryItemRow(Inputs inputs, Actions actions, std::function<platform::foundation::Date()> now,
                               QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), actions_(std::move(actions)), copyFeedbackReset_(new QTimer(this)),
      badge_(new SymbolLabel), summaryButton_(new QToolButton), chevron_(new VelmoraChevron(9)), headline_(new QLabel),
      timestamp_(
          new HistoryRelativeTimestamp(inputs_.item.metadata.updatedAt, inputs_.interfaceLanguage, std::move(now))),
      metadata_(new QLabel),
      copy_(new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), false, true, 6, true))),
      transcribe_(
          new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), false, true, 6, true))),
      delete_(new QToolButton), menu_(new QToolButton), transcriptArea_(new QScrollArea), transcript_(new QLabel),
      shownTitle_(QString::fromStdString(HistoryShownText::make(
          inputs_.presentation.title, HistoryShownText::headlineCodePoints, HistoryShownText::LineBreaks::spaces))) {
    // One timeout for each start: copyTranscript() starts it and nothing else does.
    copyFeedbackReset_->setSingleShot(true);
    // A coarse timer may fire 5 % early; the confirmation lasts the full time.
    copyFeedbackReset_->setTimerType(Qt::PreciseTimer);
    copyFeedbackReset_->setInterval(copyFeedbackMilliseconds);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* main = new QHBoxLayout;
    main->setSpacing(12);
    badge_->setFixedSize(badgeSide, badgeSide);
    badge_->setContentsMargins(7, 7, 7, 7);
    main->addWidget(badge_, 0, Qt::AlignTop);

    // The summary: the whole block is the expansion button when the row
    // has a transcript to show.
    auto* summary = new QHBoxLayout(summaryButton_);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    headline_->setFont(VelmoraTextStyle::subheadline());
    headline_->setTextFormat(Qt::PlainText);
    // The width hint is ignored, so a long title does not widen the row; the label takes what the
    // layout leaves it.
    headline_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(headline_);
    auto* line = new QHBoxLayout;
    line->setSpacing(5);
    QFont caption2 = VelmoraTextStyle::caption();
    // Eleven twelfths of the caption size: a 12 point caption gives 11 points here.
    caption2.setPointSizeF(caption2.pointSizeF() * 11.0 / 12.0);
    for (QLabel* label : {static_cast<QLabel*>(timestamp_), metadata_}) label->setFont(caption2);
    metadata_->setTextFormat(Qt::PlainText);
    line->addWidget(timestamp_);
    line->addWidget(metadata_, 1);
    texts->addLayout(line);
    summary->addLayout(texts, 1);
    chevron_->setFixedSize(20, 20);
    // 90 is the closed position. It matches shownExpanded_ starting as false, since update() turns
    // the chevron only when that value changes.
    chevron_->setRotation(90);
    summary->addWidget(chevron_, 0, Qt::AlignTop);
    // The labels and the chevron lie on top of the button and would take the press themselves;
    // letting the mouse through makes the whole block one target.
    for (QWidget* part : {static_cast<QWidget*>(headline_), static_cast<QWidget*>(timestamp_),
                          static_cast<QWidget*>(metadata_), static_cast<QWidget*>(chevron_)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    summaryButton_->setAutoRaise(true);
    summaryButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    main->addWidget(summaryButton_, 1);
    main->addSpacing(10);

    main->addWidget(copy_, 0, Qt::AlignTop);
    main->addWidget(transcribe_, 0, Qt::AlignTop);
    delete_->setAutoRaise(true);
    delete_->setFixedSize(20, 20);
    main->addWidget(delete_, 0, Qt::AlignTop);
    menu_->setAutoRaise(true);
    menu_->setText(QStringLiteral("\u2026"));
    menu_->setFixedSize(20, 20);
    // The menu opens on the press itself, so the button needs no clicked handler.
    menu_->setPopupMode(QToolButton::InstantPopup);
    menu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(menu_);
    // Both entries get their text in update(), which knows the language.
    revealAction_ = menu->addAction(QString());
    detailsAction_ = menu->addAction(QString());
    // setMenu() does not take ownership; the menu is destroyed with menu_ because that is its
    // parent.
    menu_->setMenu(menu);
    main->addWidget(menu_, 0, Qt::AlignTop);
    column->addLayout(main);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setForegroundRole(QPalette::Mid);
    auto* area = new QWidget;
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    transcript_->setFont(VelmoraTextStyle::callout());
    transcript_->setTextFormat(Qt::PlainText);
    transcript_->setWordWrap(true);
    transcript_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    areaLayout->addWidget(divider);
    areaLayout->addWidget(transcript_);
    transcriptArea_->setWidget(area);
    // The content follows the width of the viewport, so the transcript wraps instead of running
    // out to the side, and the horizontal bar can stay off. Text higher than the maximum height
    // scrolls.
    transcriptArea_->setWidgetResizable(true);
    transcriptArea_->setFrameShape(QFrame::NoFrame);
    transcriptArea_->setMaximumHeight(transcriptMaximumHeight);
    transcriptArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Starts closed, in agreement with shownExpanded_.
    transcriptArea_->hide();
    column->addWidget(transcriptArea_);

    // Each action runs from a copy: what it does may redraw the list, which
    // hands this row new actions while the old one is still running.
    QObject::connect(summaryButton_, &QToolButton::clicked, this, [this] {
        // Checked at the press, against the inputs of that moment. update() already keeps mouse
        // and focus away from a row without a transcript, but click() called from code still
        // arrives here.
        if (inputs_.presentation.canCopy) toggleExpansion();
    });
    QObject::connect(copy_, &QAbstractButton::clicked, this, [this] { copyTranscript(); });
    // actions_ is read when the button is pressed, so actions replaced later through set() or
    // setActions() need no new connection.
    QObject::connect(transcribe_, &QAbstractButton::clicked, this, [this] { run(actions_.onTranscribe); });
    QObject::connect(delete_, &QToolButton::clicked, this, [this] { run(actions_.onDeleteRequested); });
    QObject::connect(revealAction_, &QAction::triggered, this, [this] { run(actions_.onReveal); });
    QObject::connect(detailsAction_, &QAction::triggered, this, [this] { showDetails(); });
    // The headline's strength follows the desktop's contrast while shown.
    QObject::connect(&VelmoraColorSchemeContrast::shared(), &VelmoraColorSchemeContrast::changed, this,
                     [this] { colorHeadline(); });
    QObject::connect(copyFeedbackReset_, &QTimer::timeout, this, [this] {
        // Only the confirmation of the last copy is hidden.
        const std::int64_t generation = copyFeedbackReset_->property("generation").toLongLong();
        // The timer carries the generation of the copy that started it. If a copy stored 1 and
        // hiding the row raised the count to 2, a timeout that still carries 1 changes nothing.
        if (copyFeedback_.generation == generation && copyFeedback_.isVisible) {
            // The fade is asked for before update() puts in the other label, in the same order as
            // in copyTranscript().
            copy_->fadeToNextLabel(VelmoraMotion::Durations::copyFeedbackSeconds);
            copyFeedback_.isVisible = false;
        }
        update();
    });
    // Every colour the row shows comes from the palette: it follows the
    // appearance while shown.
    PaletteFollower::follow(*this, [this] { update(); });
}

// Both comparisons need the old inputs, so they come before the move. The title is shortened again
// only when it differs, which spares that work when just the expansion or a flag changed.
void HistoryItemRow::set(Inputs inputs, Actions actions) {
    if (inputs.presentation.title != inputs_.presentation.title) {
        shownTitle_ = QString::fromStdString(HistoryShownText::make(
            inputs.presentation.title, HistoryShownText::headlineCodePoints, HistoryShownText::LineBreaks::spaces));
    }
    // Clears the mark only. A closed row keeps the old text in its hidden label until update()
    // next finds it expanded and fills it again.
    if (inputs.presentation.transcript != inputs_.presentation.transcript) transcriptIsShown_ = false;
    inputs_ = std::move(inputs);
    actions_ = std::move(actions);
    // update() gives the timestamp its colour but not its date or language, so they are handed
    // over here.
    timestamp_->set(inputs_.item.metadata.updatedAt, inputs_.interfaceLanguage);
    update();
}

// The flags are stored in inputs_ as well as applied, so a later update() repeats them and
// inputs() reports them to the list, which compares against them.
void HistoryItemRow::setFlags(bool interactionIsDisabled, bool transcriptionIsDisabled, bool deletionIsDisabled) {
    inputs_.interactionIsDisabled = interactionIsDisabled;
    inputs_.transcriptionIsDisabled = transcriptionIsDisabled;
    inputs_.deletionIsDisabled = deletionIsDisabled;
    applyFlags();
}

// Deletion is stopped by either of two flags: with only deletionIsDisabled set, copy and menu
// still work. Transcription has a flag of its own, which interactionIsDisabled does not touch. The
// summary button is left out, so a transcript can be opened and closed meanwhile.
void HistoryItemRow::applyFlags() {
    copy_->setEnabled(!inputs_.interactionIsDisabled);
    transcribe_->setEnabled(!inputs_.transcriptionIsDisabled);
    delete_->setEnabled(!inputs_.interactionIsDisabled && !inputs_.deletionIsDisabled);
    menu_->setEnabled(!inputs_.interactionIsDisabled);
}

bool HistoryItemRow::hasPendingCopyFeedbackReset() const {
    return copyFeedbackReset_->isActive();
}

// Hides QWidget::update(): inside this class the call rewrites the row's content instead of
// scheduling a repaint. It may run at any time and as often as needed, since it derives everything
// from the stored state and animates only a real change of expansion.
void HistoryItemRow::update() {
    const HistoryRowPresentation& presentation = inputs_.presentation;
    const InterfaceLanguage language = inputs_.interfaceLanguage;
    const auto text = [language](std::string_view key) { return QString::fromStdString(L10n::string(key, language)); };
    const QString uuid = QString::fromStdString(inputs_.item.metadata.id.uuidString());
    // The list may ask for expansion of a session that has no transcript; the area then stays
    // closed.
    const bool expanded = inputs_.isExpanded && presentation.transcript.has_value();

    for (QLabel* label : {static_cast<QLabel*>(timestamp_), metadata_})
        VelmoraTextStyle::setTextColor(*label, VelmoraTextStyle::secondary(*this));
    badge_->set({}, presentation.symbolName);
    const QColor tone = historyToneColor(presentation.tone, *this);
    badge_->setSymbolColor(tone);
    QColor wash = tone;
    // The badge's ground is the symbol's own colour at 11 % opacity.
    wash.setAlphaF(0.11);
    badge_->setStyleSheet(QStringLiteral("background-color: rgba(%1, %2, %3, %4); border-radius: 8px;")
                              .arg(wash.red())
                              .arg(wash.green())
                              .arg(wash.blue())
                              .arg(wash.alphaF()));

    // The headline: one line while expanded or without a transcript, two
    // when a collapsed row can be opened.
    const int lines = (!inputs_.isExpanded && presentation.canCopy) ? 2 : 1;
    headline_->setWordWrap(lines > 1);
    // A single line has no room for breaks, so runs of white space become one space.
    headline_->setText(lines > 1 ? shownTitle_ : shownTitle_.simplified());
    // Cuts off what does not fit: with a line spacing of 16 the limit is 34 for two lines and 18
    // for one.
    headline_->setMaximumHeight(lines * headline_->fontMetrics().lineSpacing() + 2);
    headline_->setProperty("lineLimit", lines);
    colorHeadline();

    QString line;
    // With an application name the line reads "· Name · status", without one just "· status". The
    // leading dot separates it from the timestamp to its left.
    if (presentation.targetApplicationName) {
        line += QStringLiteral("\u00B7 ") +
                QString::fromStdString(HistoryShownText::make(*presentation.targetApplicationName,
                                                              HistoryShownText::nameCodePoints,
                                                              HistoryShownText::LineBreaks::spaces)) +
                QLatin1Char(' ');
    }
    line += QStringLiteral("\u00B7 ") + text(statusKey(presentation.status));
    metadata_->setText(line);

    // A disabled button would disable the labels inside it too and grey them out. A row that
    // cannot be opened therefore stays enabled and loses only mouse and focus.
    summaryButton_->setEnabled(true);
    summaryButton_->setAttribute(Qt::WA_TransparentForMouseEvents, !presentation.canCopy);
    summaryButton_->setFocusPolicy(presentation.canCopy ? Qt::StrongFocus : Qt::NoFocus);
    chevron_->setVisible(presentation.canCopy);
    chevron_->setColor(palette().color(QPalette::WindowText));
    const QString toggleHelp = text(inputs_.isExpanded ? "history.text.collapse" : "history.text.show");
    summaryButton_->setToolTip(presentation.canCopy ? toggleHelp : QString());
    summaryButton_->setAccessibleName(presentation.canCopy ? toggleHelp : QString());
    // The session's id keeps the names of different rows apart; a row with nothing to toggle has
    // none.
    summaryButton_->setObjectName(
        presentation.canCopy ? QStringLiteral("history.") + uuid + QStringLiteral(".text_toggle") : QString());

    copy_->setVisible(presentation.canCopy);
    const bool confirmed = copyFeedback_.isVisible;
    // Measured below with its icon, which is as wide in both labels.
    copy_->setIcon(
        VelmoraSymbol::icon(confirmed ? "checkmark" : "doc.on.doc", copy_->palette().color(QPalette::ButtonText)));
    // The button keeps the width of the wider of its two labels, so the
    // confirmation does not move its neighbours.
    int copyWidth = 0;
    // Sets each label in turn just to measure it, so the text that counts must be set after the
    // loop. If "Copied" needs 72 pixels and "Copy" 60, the button stays at least 72 wide in both
    // states.
    for (const char* key : {"common.copied", "common.copy"}) {
        copy_->setText(text(key));
        copyWidth = std::max(copyWidth, copy_->sizeHint().width());
    }
    copy_->setMinimumWidth(copyWidth);
    copy_->setText(text(confirmed ? "common.copied" : "common.copy"));
    copy_->setLook(
        velmoraSettingsBezel(confirmed ? VelmoraBrandColor::fixed(VelmoraTextStyle::green()) : VelmoraBrand::accent(),
                             false, true, 6, true));
    copy_->setToolTip(copy_->text());
    copy_->setAccessibleName(copy_->text());
    copy_->setObjectName(QStringLiteral("history.") + uuid + QStringLiteral(".copy"));

    transcribe_->setIcon(VelmoraSymbol::icon("waveform", transcribe_->palette().color(QPalette::ButtonText)));
    // Copy and transcribe exclude each other: a session that can be copied does not offer
    // transcription, and one that allows neither shows no button here.
    transcribe_->setVisible(!presentation.canCopy && presentation.canTranscribe);
    transcribe_->setText(text("history.transcribe"));
    transcribe_->setToolTip(text("history.transcribe.help"));

    delete_->setIcon(VelmoraSymbol::icon("trash", delete_->palette().color(QPalette::ButtonText)));
    const QString deleteHelp = text("history.delete.help");
    delete_->setToolTip(deleteHelp);
    delete_->setAccessibleName(deleteHelp);
    delete_->setObjectName(QStringLiteral("history-delete-") + uuid);
    // Comes from the stored flags, so a redraw does not enable a button the list has disabled.
    applyFlags();

    revealAction_->setText(text("history.reveal"));
    detailsAction_->setText(text("common.details") + QStringLiteral(" \u2026"));
    // The entry is missing when there is nothing to show; showDetails() called directly has a text
    // of its own for that case.
    detailsAction_->setVisible(presentation.technicalDetails.has_value());

    // Laid out only while it can be seen.
    if (expanded && !transcriptIsShown_) {
        // Filled before the area is opened below, so the opening already has the text in it. The
        // empty fallback is not reached, because expanded implies a transcript.
        transcript_->setText(QString::fromStdString(
            HistoryShownText::make(presentation.transcript.value_or(""), HistoryShownText::transcriptCodePoints)));
        transcriptIsShown_ = true;
    }
    // Opened or closed by the user's press, the change is animated; a row
    // opened by the list itself (a new transcript) opens at once.
    if (expanded != shownExpanded_) {
        // Remembered so that an update() for another reason, such as a new palette, neither turns
        // the chevron nor starts the disclosure again.
        shownExpanded_ = expanded;
        chevron_->turn(expanded ? 270 : 90, animatesExpansion_);
        VelmoraMotion::setShown(*transcriptArea_, expanded,
                                animatesExpansion_ ? VelmoraMotion::Durations::disclosureSeconds : 0);
    }
}

// The window colour decides: a lightness of 0.2 counts as dark and gives white text, at 85 %
// opacity or at full strength with increased contrast.
void HistoryItemRow::colorHeadline() {
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    const float strength = VelmoraColorSchemeContrast::shared().isIncreased() ? 1.0f : 0.85f;
    VelmoraTextStyle::setTextColor(*headline_, QColor::fromRgbF(dark ? 1 : 0, dark ? 1 : 0, dark ? 1 : 0, strength));
}

void HistoryItemRow::run(std::function<void()> action) {
    if (action) action();
}

// The flag holds only while the action runs, so the change is animated if the list calls set()
// before returning; a later answer opens the row at once. It is cleared through this after the
// call, so the row must outlive the action, which the list ensures by removing rows with
// deleteLater().
void HistoryItemRow::toggleExpansion() {
    animatesExpansion_ = true;
    run(actions_.onToggleExpansion);
    animatesExpansion_ = false;
}

void HistoryItemRow::copyTranscript() {
    // A local copy, since the action may replace actions_ while it runs. A missing action or one
    // that returns false leaves the button unconfirmed.
    const std::function<bool()> copy = actions_.onCopy;
    if (!copy || !copy()) return;
    // A newer copy takes over the pending hide.
    copyFeedbackReset_->stop();
    // A second copy during the confirmation does not change the label, so there is nothing to
    // fade.
    if (!copyFeedback_.isVisible) copy_->fadeToNextLabel(VelmoraMotion::Durations::copyFeedbackSeconds);
    copyFeedback_.isVisible = true;
    // Raised before it is stored with the timer, so the two agree at the timeout. With copies at 0
    // and 0.8 seconds the first wait is dropped and the confirmation ends at 2.0 seconds.
    copyFeedback_.generation += 1;
    copyFeedbackReset_->setProperty("generation", QVariant::fromValue<qlonglong>(copyFeedback_.generation));
    copyFeedbackReset_->start();
    update();
}

// A hidden row ends its confirmation at once, without a fade, and raises the generation so that an
// earlier timeout no longer matches.
void HistoryItemRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    copyFeedbackReset_->stop();
    if (copyFeedback_.isVisible) {
        copyFeedback_.isVisible = false;
        copyFeedback_.generation += 1;
        update();
    }
    // Gone from the screen, it comes back as it is now.
    copy_->finishLabelFade();
}

// The box is made on first use and kept as a child of the row. Its texts are set on each opening,
// so they follow the present language and details.
void HistoryItemRow::showDetails() {
    const InterfaceLanguage language = inputs_.interfaceLanguage;
    if (!details_) {
        details_ = new QMessageBox(this);
        details_->setWindowModality(Qt::WindowModal);
    }
    details_->setText(QString::fromStdString(L10n::string("common.details", language)));
    details_->setInformativeText(QString::fromStdString(
        inputs_.presentation.technicalDetails.value_or(L10n::string("history.details.none", language))));
    // Must come before the next line: button() returns null for a standard button the box does not
    // have.
    details_->setStandardButtons(QMessageBox::Ok);
    details_->button(QMessageBox::Ok)->setText(QString::fromStdString(L10n::string("common.ok", language)));
    // Returns at once; the box blocks its window without holding up this call.
    details_->open();
}

} // namespace velmora
