/*
 * Lays out the dashboard as one scrolling column of cards and keeps it in step with the
 * application model. Each notify signal of the model's own properties leads to modelChanged(),
 * which runs refresh() or, while the view is hidden, only notes that one is due for showEvent().
 * refresh() rewrites the texts and calls update() on each card; the cards in turn read the model,
 * the settings and the operations through this view. The view also owns the two delete
 * confirmations, the item waiting for one of them, and the set of opened history rows.
 */
#include "Velmora/UI/DashboardView.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Shell/AppVersionPresentation.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/System/VelmoraUpdateCheckStatus.h"
#include "Velmora/System/VelmoraUpdaterController.h"
#include "Velmora/UI/DashboardDictationSettings.h"
#include "Velmora/UI/DashboardHistorySection.h"
#include "Velmora/UI/DashboardModelOperations.h"
#include "Velmora/UI/DashboardVocabularySettings.h"
#include "Velmora/UI/LaunchAtLoginPrompt.h"
#include "Velmora/UI/LocalSpeechSetupCard.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/PermissionBanner.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"
#include "platform/foundation/NotificationCenter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {
namespace {

constexpr int horizontalPadding = 28;
constexpr int verticalPadding = 24;
constexpr int iconSide = 46;

// Looks the text up in the model's current interface language at each call, so a refresh is enough
// to change the language of the texts set there.
std::string text(const AppModel& model, std::string_view key) {
    return L10n::string(key, model.interfaceLanguage());
}

// The column keeps the dashboard readable in a wide window: at most 640
// wide, centred.
class CentredColumn : public QWidget {
public:
    using QWidget::QWidget;
};

} // namespace

// The defaults of the environment are filled in before any child is made, because children get
// this view and may read from it while they are constructed, as the history section does. The
// first refresh() comes last, since it touches every card and both confirmation boxes.
DashboardView::DashboardView(AppModel& model, Environment environment, QWidget* parent)
    : QWidget(parent), model_(model), environment_(std::move(environment)) {
    if (!environment_.notificationCenter) {
        environment_.notificationCenter = &platform::foundation::NotificationCenter::defaultCenter();
    }
    if (!environment_.updateCheckStatus) environment_.updateCheckStatus = &VelmoraUpdateCheckStatus::shared();
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // The page follows the width of the viewport. With the horizontal bar switched off, content
    // that cannot shrink to that width would be cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* page = new QWidget;
    page->setBackgroundRole(QPalette::Window);
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    auto* column = new CentredColumn;
    column->setMaximumWidth(maximumContentWidth);
    // The column has the only stretch, so it takes all the width up to its maximum, and what is
    // left goes to the empty stretches on both sides. With a limit of 640, a 1000 wide viewport
    // leaves 944 inside the padding, so about 152 stays free on each side.
    pageLayout->addStretch(0);
    pageLayout->addWidget(column, 1);
    pageLayout->addStretch(0);
    scroll->setWidget(page);

    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(sectionSpacing);
    // This also sets title_, checkForUpdates_ and updateLine_, which refresh() uses without a null
    // check.
    column_->addWidget(makeHeader());
    launchAtLoginPrompt_ = new LaunchAtLoginPrompt(*this);
    column_->addWidget(launchAtLoginPrompt_);
    dictationSettings_ = new DashboardDictationSettings(*this);
    column_->addWidget(dictationSettings_);
    microphoneBanner_ = new PermissionBanner;
    accessibilityBanner_ = new PermissionBanner;
    column_->addWidget(microphoneBanner_);
    column_->addWidget(accessibilityBanner_);
    localSpeechSetup_ = new LocalSpeechSetupCard(*this);
    column_->addWidget(localSpeechSetup_);
    vocabularySettings_ = new DashboardVocabularySettings(*this);
    column_->addWidget(vocabularySettings_);
    history_ = new DashboardHistorySection(*this);
    column_->addWidget(history_);
    column_->addStretch(1);

    // Both boxes are made once and reused. Their buttons start without text; refresh() fills it in
    // and tells the buttons apart by their role, so the deleting button must keep DestructiveRole.
    deleteAllConfirmation_ = new QMessageBox(this);
    deleteOneConfirmation_ = new QMessageBox(this);
    for (QMessageBox* box : {deleteAllConfirmation_, deleteOneConfirmation_}) {
        box->setIcon(QMessageBox::Warning);
        box->setWindowModality(Qt::WindowModal);
    }
    auto* deleteAll = deleteAllConfirmation_->addButton(QString(), QMessageBox::DestructiveRole);
    deleteAll->setObjectName(QStringLiteral("history.delete_all.action"));
    deleteAllConfirmation_->addButton(QMessageBox::Cancel);
    auto* deleteOne = deleteOneConfirmation_->addButton(QString(), QMessageBox::DestructiveRole);
    setAccessibilityIdentifier(*deleteOne, "history-confirm-delete");
    deleteOneConfirmation_->addButton(QMessageBox::Cancel);
    // The box is opened without blocking, so the answer arrives here, however the box was closed.
    // The flag is lowered before the deletion, so code that the deletion sets off sees no
    // confirmation pending.
    QObject::connect(deleteAllConfirmation_, &QMessageBox::finished, this, [this, deleteAll] {
        const bool confirmed = deleteAllConfirmation_->clickedButton() == deleteAll;
        isConfirmingDeleteAll_ = false;
        if (confirmed) operations().deleteAllSessions();
    });
    // confirmDeleteOne() clears the pending item itself, after using it; the other branch has to
    // do so here.
    QObject::connect(deleteOneConfirmation_, &QMessageBox::finished, this, [this, deleteOne] {
        if (deleteOneConfirmation_->clickedButton() == deleteOne) {
            confirmDeleteOne();
        } else {
            // Cancelled, or closed any other way.
            pendingDeleteItem_.reset();
        }
    });

    // The history reads the list of sessions only when it changed. Slots
    // run in the order they were connected, so this comes before the
    // redraw below.
    QObject::connect(&model_, &AppModel::recentItemsChanged, this, [this] { history_->itemsChanged(); });
    // Every published value of the controller redraws the dashboard.
    const QMetaObject& meta = *model_.metaObject();
    // The slot is looked up by its text. modelChanged() has to stay a declared slot with this
    // exact signature: otherwise the index is -1, the method is invalid and none of the
    // connections below are made.
    const QMetaMethod changed = metaObject()->method(metaObject()->indexOfSlot("modelChanged()"));
    // Starting at propertyOffset() leaves out the properties inherited from the base classes. A
    // new property of the model is picked up without a change here, provided it has a notify
    // signal. Properties that share a signal each add a connection, so refresh() must bear running
    // more than once for one change.
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
        const QMetaProperty property = meta.property(index);
        if (property.hasNotifySignal()) QObject::connect(&model_, property.notifySignal(), this, changed);
    }
    // These observers are not Qt connections and do not end with the view. The returned values are
    // kept so that the destructor can remove them.
    launchAtLoginObserver_ = launchAtLogin().addObserver([this] { launchAtLoginPrompt_->update(); });
    updateCheckObserver_ = environment_.updateCheckStatus->addObserver([this] { refreshUpdateLine(); });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) launchAtLogin().refresh();
    });
    refresh();
}

DashboardView::~DashboardView() {
    // The child widgets outlive this view's own parts by a moment: a field
    // that loses the focus while they are deleted must not call back into
    // a view that is already gone.
    for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
    // Both callbacks capture this view, and what they are registered with can outlive it, as the
    // shared update status does. Left registered, they would call into a destroyed object.
    launchAtLogin().removeObserver(launchAtLoginObserver_);
    environment_.updateCheckStatus->removeObserver(updateCheckObserver_);
}

// Returns the header without a parent; adding it to the column gives it one. Texts that depend on
// the language are left to refresh(), while the version is set here once.
QWidget* DashboardView::makeHeader() {
    auto* header = new QWidget;
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto* top = new QWidget;
    lines->addWidget(top);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(13);
    icon_ = new QLabel;
    icon_->setFixedSize(iconSide, iconSide);
    // The program's icon, or the shipped logo where no window icon was set
    // (a view shown on its own).
    QIcon appIcon = QApplication::windowIcon();
    // An icon can be non-null and still have no image to give at this size, so both are tested. If
    // the shipped logo is missing too, the label stays an empty square.
    if (appIcon.isNull() || appIcon.pixmap(iconSide, iconSide).isNull())
        appIcon = VelmoraSymbol::shippedIcon("velmora");
    if (!appIcon.isNull()) icon_->setPixmap(appIcon.pixmap(iconSide, iconSide));
    icon_->setScaledContents(true);
    row->addWidget(icon_);
    title_ = new QLabel;
    QFont titleFont = font();
    titleFont.setPixelSize(24);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setTextFormat(Qt::PlainText);
    row->addWidget(title_);
    row->addStretch(1);
    row->addSpacing(16);
    version_ = new QLabel;
    setAccessibilityIdentifier(*version_, "dashboard.version");
    QFont versionFont = VelmoraTextStyle::caption();
    versionFont.setStyleHint(QFont::Monospace);
    version_->setFont(versionFont);
    // Without a version to show the label is hidden, and fitCheckForUpdatesLabel() then leaves its
    // width and gap out of the sum.
    if (const auto presentation = AppVersionPresentation::make(environment_.infoDictionary)) {
        version_->setText(QString::fromStdString(presentation->versionText()));
        const QString label = QString::fromStdString(presentation->accessibilityLabel());
        version_->setToolTip(label);
        version_->setAccessibleName(label);
    } else {
        version_->hide();
    }
    row->addWidget(version_);
    // The row puts 13 between its widgets, and 12 - 13 = -1 trims that to 12 between the version
    // and the button. fitCheckForUpdatesLabel() counts on the same 12.
    row->addSpacing(12 - row->spacing());
    checkForUpdates_ = new QToolButton;
    setAccessibilityIdentifier(*checkForUpdates_, "dashboard.check_updates");
    checkForUpdates_->setAutoRaise(true);
    checkForUpdates_->setFont(VelmoraTextStyle::caption());
    checkForUpdates_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button's own palette holds its weaker text, so the icon's colour
    // comes from the dashboard's.
    PaletteFollower::follow(*this, [this] {
        VelmoraTextStyle::setTextColor(*version_, VelmoraTextStyle::tertiary(*this));
        checkForUpdates_->setIcon(
            VelmoraSymbol::icon("arrow.triangle.2.circlepath", palette().color(QPalette::ButtonText)));
        VelmoraTextStyle::setTextColor(*checkForUpdates_, VelmoraTextStyle::secondary(*this));
    });
    // The click only posts a request. The result comes back through the observer of the update
    // status, which calls refreshUpdateLine().
    QObject::connect(checkForUpdates_, &QToolButton::clicked, this,
                     [this] { environment_.notificationCenter->post(std::string(velmoraCheckForUpdatesRequested)); });
    row->addWidget(checkForUpdates_);

    // The answer to the update button (or the tray's entry), under the row
    // that holds the button.
    updateLine_ = new QLabel;
    setAccessibilityIdentifier(*updateLine_, "dashboard.update_status");
    updateLine_->setFont(VelmoraTextStyle::caption());
    updateLine_->setTextFormat(Qt::PlainText);
    updateLine_->setWordWrap(true);
    updateLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    updateLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PaletteFollower::follow(
        *this, [this] { VelmoraTextStyle::setTextColor(*updateLine_, VelmoraTextStyle::secondary(*this)); });
    // The line takes up no room until there is an outcome to report.
    updateLine_->hide();
    lines->addWidget(updateLine_);
    return header;
}

// Called when the outcome changes and also from refresh(), because the sentence is worded in the
// interface language and has to be made again when that changes.
void DashboardView::refreshUpdateLine() {
    const std::optional<VelmoraUpdateCheckOutcome>& outcome = environment_.updateCheckStatus->outcome();
    if (!outcome) {
        updateLine_->hide();
        return;
    }
    const QString line = QString::fromStdString(outcome->localizedDescription(model_.interfaceLanguage()));
    updateLine_->setText(line);
    updateLine_->setAccessibleName(line);
    updateLine_->show();
}

// However many changes arrive while the view is hidden, they cost one refresh, run by the next
// showEvent().
void DashboardView::modelChanged() {
    // A view not yet on the screen keeps up, as it is being made ready to
    // show; a closed one waits until it is shown again.
    if (isClosed_) {
        refreshIsDue_ = true;
        return;
    }
    refresh();
}

void DashboardView::refresh() {
    // Numbers, dates and the tint of selections and progress follow the
    // interface language and the brand accent.
    const QLocale locale(QString::fromStdString(resolvedLanguageCode(model_.interfaceLanguage())));
    // Setting a locale sends change events to this widget and its children, so it is done only
    // when the language really differs.
    if (this->locale() != locale) setLocale(locale);
    QPalette tinted = palette();
    const QColor accent = VelmoraBrand::accent().resolved(*this);
    // The same goes for the palette: this runs at every change of the model, and an unconditional
    // setPalette() would send palette changes through the whole dashboard each time.
    if (tinted.color(QPalette::Highlight) != accent) {
        tinted.setColor(QPalette::Highlight, accent);
        setPalette(tinted);
    }
    const QString checkTitle = QString::fromStdString(text(model_, "menu.check_updates"));
    title_->setText(QString::fromStdString(text(model_, "dashboard.title")));
    checkForUpdates_->setText(checkTitle);
    checkForUpdates_->setToolTip(checkTitle);
    checkForUpdates_->setAccessibleName(checkTitle);
    // This has to follow the new title and button texts, as it measures both.
    fitCheckForUpdatesLabel();
    refreshUpdateLine();
    launchAtLoginPrompt_->update();
    dictationSettings_->update();
    refreshBanners();
    localSpeechSetup_->update();
    vocabularySettings_->update();
    history_->update();

    deleteAllConfirmation_->setText(QString::fromStdString(text(model_, "history.delete_all.title")));
    deleteAllConfirmation_->setInformativeText(QString::fromStdString(text(model_, "history.delete_all.message")));
    // Each box has one destructive button and one cancel button, so the role is enough to choose
    // the text.
    for (QAbstractButton* button : deleteAllConfirmation_->buttons()) {
        const bool isAction = deleteAllConfirmation_->buttonRole(button) == QMessageBox::DestructiveRole;
        button->setText(QString::fromStdString(text(model_, isAction ? "history.delete_all.action" : "common.cancel")));
    }
    deleteOneConfirmation_->setText(QString::fromStdString(text(model_, "history.delete_one.title")));
    deleteOneConfirmation_->setInformativeText(QString::fromStdString(text(model_, "history.delete_one.message")));
    for (QAbstractButton* button : deleteOneConfirmation_->buttons()) {
        const bool isAction = deleteOneConfirmation_->buttonRole(button) == QMessageBox::DestructiveRole;
        button->setText(QString::fromStdString(text(model_, isAction ? "history.delete_one.action" : "common.cancel")));
    }
}

// Anything other than authorized, whether refused or not yet asked, shows the microphone banner. A
// banner's texts are set only while it is needed, and again at each refresh, so they follow the
// language.
void DashboardView::refreshBanners() {
    const bool microphoneMissing =
        model_.microphoneAuthorization() != platform::system::AuthorizationStatus::authorized;
    if (microphoneMissing) {
        microphoneBanner_->set("mic.slash.fill", text(model_, "dashboard.permission.microphone.title"),
                               text(model_, "dashboard.permission.microphone.message"),
                               text(model_, "dashboard.permission.allow"),
                               [this] { operations().requestMicrophone(); });
    }
    microphoneBanner_->setVisible(microphoneMissing);
    const bool accessibilityMissing = !model_.isAccessibilityTrusted();
    if (accessibilityMissing) {
        // One missing permission has two explanations: if the chosen shortcut needs it, the banner
        // speaks of shortcuts, otherwise of inserting text.
        const bool forShortcuts = operations().selectedHotKeyNeedsAccessibility();
        accessibilityBanner_->set(
            "hand.raised.fill",
            text(model_, forShortcuts ? "dashboard.permission.hotkeys.title" : "dashboard.permission.insert.title"),
            text(model_, forShortcuts ? "dashboard.permission.hotkeys.message" : "dashboard.permission.insert.message"),
            text(model_, "dashboard.permission.macos"), [this] { operations().requestAccessibility(); });
    }
    accessibilityBanner_->setVisible(accessibilityMissing);
}

void DashboardView::fitCheckForUpdatesLabel() {
    // The titled label when the header has room for it, else the bare
    // symbol in a 28-point square.
    const QWidget* header = checkForUpdates_->parentWidget();
    // The full label is restored before measuring, because an icon-only button would report a
    // width without its title. Both size limits are lifted as well, since setFixedSize() below
    // sets the minimum and the maximum.
    checkForUpdates_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    checkForUpdates_->setMinimumSize(0, 0);
    checkForUpdates_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The constants repeat the spacings of makeHeader(): two gaps of 13, the extra 16, and 12
    // beside the version, so a change there must be made here too. With the icon at 46, a title of
    // 120, a version of 60 and a button of 130, the sum is 46 + 120 + 26 + 16 + 72 + 130 = 410: a
    // header of 400 gets the bare symbol, one of 640 the label. isVisibleTo() is used because
    // isVisible() is false for everything until the window is shown.
    const int needed = icon_->width() + title_->sizeHint().width() + 13 * 2 + 16 +
                       (version_->isVisibleTo(header) ? version_->sizeHint().width() + 12 : 0) +
                       checkForUpdates_->sizeHint().width();
    if (header->width() > 0 && needed > header->width()) {
        checkForUpdates_->setToolButtonStyle(Qt::ToolButtonIconOnly);
        checkForUpdates_->setFixedSize(28, 28);
    }
}

void DashboardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCheckForUpdatesLabel();
}

// The closed mark is cleared and the refresh caught up on before the test for a spontaneous event,
// because both are needed for a restored window too. Only the steps after that test are kept for a
// real appearance.
void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    isClosed_ = false;
    if (refreshIsDue_) {
        refreshIsDue_ = false;
        refresh();
    }
    // A window coming back from the task bar is no new appearance.
    if (event->spontaneous()) return;
    launchAtLogin().refresh();
    // A zero timer runs once control is back in the event loop, so the request is made after this
    // event has been handled. With the view as its context, it is dropped if the view is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { operations().scheduleDashboardPermissionRefresh(); });
}

// Qt can also send this for a minimised window, which then counts as closed until it is shown
// again.
void DashboardView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    isClosed_ = true;
}

// True from arming to inserting, and in any other phase while a recovery runs or audio drains: a
// delivered dictation whose audio is still draining keeps the settings disabled. A phase added
// later counts as free unless it is listed here.
bool DashboardView::settingsAreDisabled() const {
    switch (model_.phase()) {
    case DictationPhase::arming:
    case DictationPhase::recording:
    case DictationPhase::captured:
    case DictationPhase::transcribing:
    case DictationPhase::transcribed:
    case DictationPhase::inserting:
        return true;
    default:
        break;
    }
    if (model_.isRecoveryProcessing()) return true;
    return model_.isAudioDraining();
}

// The first condition that holds decides, so a failed cycle hides a settings notice, and a notice
// hides a shortcut problem. The result can be empty, for which inlineStatus() has a fallback.
std::string DashboardView::idleStatusMessage() const {
    if (model_.lastCycleFailed()) return model_.statusDetail();
    if (OptionalText notice = model_.settingsNotice()) return std::move(*notice);
    if (!model_.languageSelectionIsReady()) return operations().selectedLanguageSupportDetail();
    // Why: no shortcut service on this desktop, a key another program took,
    // a registration that failed.
    if (!model_.hotKeyIsAvailable()) {
        return model_.hotKeyError().value_or(text(model_, "dashboard.hotkeys.unavailable"));
    }
    // Reached only when none of the problems above applies; the four combinations of the two
    // shortcuts each have their own sentence.
    const bool toggle = model_.toggleHotKeyIsEnabled();
    const bool pushToTalk = model_.pushToTalkHotKeyIsEnabled();
    if (!toggle && !pushToTalk) return text(model_, "dashboard.hotkeys.off");
    if (toggle && pushToTalk) return text(model_, "dashboard.hotkeys.both_active");
    if (toggle) return text(model_, "dashboard.hotkeys.toggle_active");
    return text(model_, "dashboard.hotkeys.hold_active");
}

DashboardInlineStatusPresentation DashboardView::inlineStatus() const {
    using Tone = DashboardInlineStatusPresentation::Tone;
    // These are the same four conditions that idleStatusMessage() tests first. They have to stay
    // in step, or a problem would be shown with the check mark, or a plain shortcut hint with the
    // warning sign.
    const bool warning = model_.lastCycleFailed() || model_.settingsNotice() || !model_.languageSelectionIsReady() ||
                         !model_.hotKeyIsAvailable();
    const bool busy = model_.isRecoveryProcessing() || model_.isAudioDraining();
    const DictationPhase phase = model_.phase();
    if (phase == DictationPhase::idle && !busy) {
        std::string line = nonEmpty(idleStatusMessage()).value_or(model_.statusPresentationTitle());
        if (warning) return {std::move(line), "exclamationmark.triangle.fill", Tone::warning};
        return {std::move(line), "checkmark.circle.fill", Tone::neutral};
    }
    std::string line = nonEmpty(model_.statusDetail()).value_or(model_.statusPresentationTitle());
    // Recovery and draining come before the phase: while audio drains, even a recording phase
    // shows the turning arrows and not the waveform.
    if (busy) return {std::move(line), "arrow.triangle.2.circlepath", Tone::active};
    switch (phase) {
    case DictationPhase::arming:
        return {std::move(line), "mic.fill", Tone::active};
    case DictationPhase::recording:
        return {std::move(line), "waveform", Tone::recording};
    case DictationPhase::delivered:
        return {std::move(line), "checkmark.circle.fill", Tone::success};
    case DictationPhase::recoverable:
        return {std::move(line), "exclamationmark.triangle.fill", Tone::warning};
    case DictationPhase::cancelled:
        return {std::move(line), "xmark.circle", Tone::neutral};
    // Left for this are the steps between recording and delivery, from captured to inserting. Idle
    // does not get here: it returned above, either as idle or as busy.
    default:
        return {std::move(line), "arrow.triangle.2.circlepath", Tone::active};
    }
}

// An empty result means that there is nothing to say, as when the speech model is ready.
std::string DashboardView::localSpeechSetupMessage() const {
    switch (model_.localSpeechSetupPhase()) {
    case LocalSpeechSetupPhase::needsDownload:
        return text(model_, "local_speech.setup.required");
    case LocalSpeechSetupPhase::preparing:
        return text(model_, "local_speech.setup.preparing");
    case LocalSpeechSetupPhase::failed:
        return model_.localSpeechSetupFailure().localizedDescription(model_.interfaceLanguage());
    case LocalSpeechSetupPhase::ready:
        break;
    }
    return {};
}

// open() returns at once, and the visibility tests keep a repeated call from opening or rejecting
// twice. reject() leads to the finished handler, which sets the flag directly and does not call
// this method again.
void DashboardView::setIsConfirmingDeleteAll(bool confirming) {
    isConfirmingDeleteAll_ = confirming;
    if (confirming && !deleteAllConfirmation_->isVisible()) {
        deleteAllConfirmation_->open();
    } else if (!confirming && deleteAllConfirmation_->isVisible()) {
        deleteAllConfirmation_->reject();
    }
}

void DashboardView::setPendingDeleteItem(std::optional<RecoveryItem> item) {
    // Presenting again while pending changes nothing but the item.
    pendingDeleteItem_ = std::move(item);
    // The item is stored before the box opens, so it is in place by the time an answer arrives.
    // Passing no item closes an open box, and its finished handler then finds nothing left to
    // delete.
    if (pendingDeleteItem_ && !deleteOneConfirmation_->isVisible()) {
        deleteOneConfirmation_->open();
    } else if (!pendingDeleteItem_ && deleteOneConfirmation_->isVisible()) {
        deleteOneConfirmation_->reject();
    }
}

void DashboardView::confirmDeleteOne() {
    if (!pendingDeleteItem_) return;
    // The copy keeps the item and its ID usable for the next lines, even if the deletion causes
    // pendingDeleteItem_ to change.
    const RecoveryItem item = *pendingDeleteItem_;
    operations().deleteRecovery(item);
    // The opened rows are remembered by ID in this view, not in the model. The ID goes with its
    // session, and as that announces no change, the history is updated by hand below.
    expandedHistoryItemIDs_.erase(item.id());
    pendingDeleteItem_.reset();
    history_->update();
}

} // namespace velmora
