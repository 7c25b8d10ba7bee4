/*
 * Keeps a tray item in step with the application's model and turns menu choices into calls on the
 * model, the bridge or the bound handlers. The model is attached by start; from then on its
 * signals refresh the icon and tooltip through the event loop, while the menu is built from the
 * model's current state when it opens. Before start, and once the model is destroyed, model_ is
 * null: a rebuilt menu is empty and the actions that need the model do nothing.
 */
#include "Velmora/UI/VelmoraMenuBarController.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/System/VelmoraUpdaterController.h"
#include "Velmora/UI/VelmoraMenuBarGlyphView.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "platform/foundation/NotificationCenter.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>

namespace velmora {

namespace {

constexpr std::string_view productName = "Velmora";

QIcon symbolIcon(const std::string& name) {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    VelmoraSymbol::paint(painter, name, QRectF(4, 4, 24, 24), QApplication::palette().color(QPalette::WindowText));
    // The painter has to let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(picture);
}

// Draws the glyph at several sizes so that the tray can pick a fitting one instead of scaling. For
// side 16 the bars are asked for at 12 by 13, from 16 - 16 / 4 and 16 - 16 / 5 in whole numbers,
// and the result is centred in the square.
QIcon glyphIcon() {
    QIcon icon;
    const QColor color = QApplication::palette().color(QPalette::ButtonText);
    for (const int side : {16, 22, 24, 32, 48}) {
        // The glyph fills the item less a small margin, as the bar's button does.
        QPixmap picture(side, side);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        const QPixmap bars = VelmoraMenuBarGlyphView::render(QSize(side - side / 4, side - side / 5), color);
        painter.drawPixmap((side - bars.width()) / 2, (side - bars.height()) / 2, bars);
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

} // namespace

VelmoraMenuBarController& VelmoraMenuBarController::shared() {
    // Never deleted, so the menu and the tray item are not torn down among the static objects at
    // exit, when the application object may already be gone.
    static auto* controller = new VelmoraMenuBarController(AppShellBridge::shared());
    return *controller;
}

// The bridge is held by reference and has to outlive the controller. The item starts hidden; start
// shows it if the model asks for that.
VelmoraMenuBarController::VelmoraMenuBarController(AppShellBridge& bridge)
    : bridge_(bridge), menu_(std::make_unique<QMenu>()), statusItem_(std::make_unique<QSystemTrayIcon>()) {
    statusItem_->setVisible(false);
    statusItem_->setContextMenu(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    // A left click opens the same menu, as the bar item of other desktops does.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click is handled here; the context click belongs to the menu set on the
        // item above.
        if (reason == QSystemTrayIcon::Trigger) {
            rebuildMenu();
            menu_->popup(QCursor::pos());
        }
    });
    // The glyph is drawn in the palette's button-text colour, so a switch
    // between light and dark draws it again; the menu's symbols are drawn
    // afresh each time it opens.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
    refreshPresentation();
}

bool VelmoraMenuBarController::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees the events of the other objects too, hence the check
    // of the receiver. The event is only observed: the base class returns false and it travels on.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        statusItem_->setIcon(glyphIcon());
    }
    return QObject::eventFilter(watched, event);
}

VelmoraMenuBarController::~VelmoraMenuBarController() {
    // Cut here because the QObject base would drop the connections only after the menu and the
    // tray item are gone, and a signal in between would reach a half-destroyed controller.
    for (auto& connection : modelConnections_) disconnect(connection);
}

void VelmoraMenuBarController::start(AppModel& model) {
    // A second call keeps the first model, whatever is passed, and just applies its visibility
    // again, so the signals are not connected twice. Once the model is destroyed, another one can
    // be attached.
    if (model_) {
        setVisible(model_->showsMenuBarExtra());
        return;
    }
    model_ = &model;
    // Every published change may change the title; the refresh runs once the
    // event loop is back, when the change is complete.
    const auto refreshLater = [this] { QTimer::singleShot(0, this, [this] { refreshPresentation(); }); };
    for (auto signal : {&AppModel::phaseChanged, &AppModel::statusDetailChanged, &AppModel::lastCycleFailedChanged,
                        &AppModel::interfaceLanguageChanged, &AppModel::isRecoveryProcessingChanged,
                        &AppModel::isAudioDrainingChanged}) {
        modelConnections_.push_back(connect(&model, signal, this, refreshLater));
    }
    modelConnections_.push_back(connect(&model, &AppModel::showsMenuBarExtraChanged, this, [this] {
        if (model_) setVisible(model_->showsMenuBarExtra());
    }));
    // When destroyed is emitted the AppModel part of the object no longer exists, so the handler
    // clears the pointer and reads nothing from it.
    modelConnections_.push_back(connect(&model, &QObject::destroyed, this, [this] { model_ = nullptr; }));
    setVisible(model.showsMenuBarExtra());
}

void VelmoraMenuBarController::setVisible(bool visible) {
    refreshPresentation();
    statusItem_->setVisible(visible);
    // The log sets what was asked for beside what the item reports and whether the desktop has a
    // tray, which helps to explain an item that does not appear.
    RuntimeDiagnostics::menuBar().log(platform::log::LogType::info,
                                      std::string("Menu bar requested=") + (visible ? "1" : "0") +
                                          " actual=" + (statusItem_->isVisible() ? "1" : "0") + " directGlyph=1 tray=" +
                                          (QSystemTrayIcon::isSystemTrayAvailable() ? "1" : "0"));
}

QString VelmoraMenuBarController::toolTip() const {
    if (!model_) return QString::fromUtf8(productName.data(), productName.size());
    return QString::fromStdString(std::string(productName) + " \u2014 " + model_->statusPresentationTitle());
}

void VelmoraMenuBarController::refreshPresentation() {
    statusItem_->setIcon(glyphIcon());
    statusItem_->setToolTip(toolTip());
}

// A recording can run in a language other than the one set, so while it lasts its own language is
// the current one, both in the item's title and for the check mark.
std::string VelmoraMenuBarController::currentLanguageIdentifier(const AppModel& model) const {
    return model.phase() == DictationPhase::recording ? bridge_.activeRecordingLanguageIdentifier(model)
                                                      : model.languageIdentifier();
}

std::string VelmoraMenuBarController::currentLanguageName(const AppModel& model) const {
    const std::string identifier = currentLanguageIdentifier(model);
    for (const AppLanguage& language : bridge_.selectableLanguages(model)) {
        if (language.id == identifier) return language.displayName;
    }
    // An identifier that is not among the selectable languages gets the general language label, so
    // the item is not left without a title.
    return L10n::string("dashboard.language", model.interfaceLanguage());
}

bool VelmoraMenuBarController::languageSelectionIsDisabled(const AppModel& model) {
    // The phases from arming to inserting, other than recording, lock the language. Recording
    // falls to the default branch and leaves the choice open, unless recovery or audio draining is
    // under way; selectLanguage has a case of its own for it.
    switch (model.phase()) {
    case DictationPhase::arming:
    case DictationPhase::captured:
    case DictationPhase::transcribing:
    case DictationPhase::transcribed:
    case DictationPhase::inserting:
        return true;
    default:
        return model.isRecoveryProcessing() || model.isAudioDraining();
    }
}

QMenu* VelmoraMenuBarController::languageMenu(const AppModel& model) {
    // The main menu is the parent, which is how rebuildMenu finds the submenu again to delete it.
    auto* submenu = new QMenu(menu_.get());
    const std::string current = currentLanguageIdentifier(model);
    for (const AppLanguage& language : bridge_.selectableLanguages(model)) {
        // One way of transcribing is enough for a language to be listed; the automatic entry is
        // listed without any.
        const bool usable = language.supportsSpeechTranscriber || language.supportsDictationTranscriber ||
                            language.id == AppLanguage::automaticIdentifier ||
                            ParakeetV3LanguageCoverage::languageCodes().contains(language.languageCode);
        if (!usable) continue;
        QAction* item = submenu->addAction(QString::fromStdString(language.displayName));
        // The identifier travels with the item, and selectLanguage reads it back from there.
        item->setData(QString::fromStdString(language.id));
        item->setCheckable(true);
        item->setChecked(language.id == current);
        connect(item, &QAction::triggered, this, [this, item] { selectLanguage(*item); });
    }
    return submenu;
}

void VelmoraMenuBarController::rebuildMenu() {
    // Items of the previous menu may still be in a queued signal; they go later.
    for (QAction* action : menu_->actions()) {
        menu_->removeAction(action);
        // Removing an action only detaches it, so the ones the menu owns have to be deleted as
        // well.
        if (action->parent() == menu_.get()) action->deleteLater();
    }
    // An action does not own the menu set on it, so without this each opening would leave another
    // language submenu behind.
    for (QMenu* submenu : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) submenu->deleteLater();
    // Checked after the clearing, so that items of a model that is gone do not stay in the menu.
    if (!model_) return;
    AppModel& model = *model_;
    const auto text = [&model](std::string_view key) {
        return QString::fromStdString(L10n::string(key, model.interfaceLanguage()));
    };
    const auto addItem = [this](const QString& title, const std::string& symbol,
                                void (VelmoraMenuBarController::*action)()) {
        QAction* item = menu_->addAction(symbolIcon(symbol), title);
        // The language item passes no action, since choosing it only opens its submenu.
        if (action) connect(item, &QAction::triggered, this, action);
        return item;
    };
    QAction* primary = addItem(QString::fromStdString(model.primaryActionTitle()), model.primaryActionSymbol(),
                               &VelmoraMenuBarController::toggleDictation);
    primary->setEnabled(!model.primaryActionIsDisabled());
    QAction* language = addItem(QString::fromStdString(currentLanguageName(model)), "globe", nullptr);
    language->setMenu(languageMenu(model));
    language->setEnabled(!languageSelectionIsDisabled(model));
    menu_->addSeparator();
    addItem(text("menu.open"), "macwindow", &VelmoraMenuBarController::openDashboard);
    addItem(text("setup.open"), "checklist", &VelmoraMenuBarController::openSetup);
    addItem(text("menu.check_updates"), "arrow.triangle.2.circlepath", &VelmoraMenuBarController::checkForUpdates);
    menu_->addSeparator();
    addItem(text("menu.quit"), "power", &VelmoraMenuBarController::quit);
}

void VelmoraMenuBarController::toggleDictation() {
    if (model_) model_->toggleDictation(std::nullopt);
}

void VelmoraMenuBarController::selectLanguage(QAction& item) {
    if (!model_) return;
    const QVariant identifier = item.data();
    // An item without a text identifier is ignored rather than passed on as an empty language.
    if (identifier.typeId() != QMetaType::QString) return;
    // The phase is read at the click, not when the menu was built, because a recording may have
    // begun or ended while the menu was open.
    if (model_->phase() == DictationPhase::recording) {
        (void)bridge_.setActiveRecordingLanguageIdentifier(*model_, identifier.toString().toStdString());
    } else {
        bridge_.setLanguageIdentifier(*model_, identifier.toString().toStdString());
    }
}

void VelmoraMenuBarController::openDashboard() {
    // Calling an empty std::function throws, so an unbound handler is skipped; the same holds for
    // the setup guide and for quitting.
    if (onOpenDashboard) onOpenDashboard();
}

void VelmoraMenuBarController::openSetup() {
    if (onOpenSetup) onOpenSetup();
}

void VelmoraMenuBarController::checkForUpdates() {
    if (onCheckForUpdates) {
        onCheckForUpdates();
        return;
    }
    // The request is posted before the dashboard is opened, and a bound handler replaces both
    // steps.
    platform::foundation::NotificationCenter::defaultCenter().post(std::string(velmoraCheckForUpdatesRequested));
    // The menu closes at once; the dashboard's update line is where the
    // user sees the check under way and what it found.
    openDashboard();
}

void VelmoraMenuBarController::quit() {
    if (onQuit) onQuit();
}

} // namespace velmora
