/*
 * Turns a value that describes the recording's languages into a button and its popup menu. The
 * value is short-lived, while a coordinator keeps the menu, the callback and the open state
 * between updates. Make the coordinator first, then the view, then call updateView(), which fills
 * in the button and builds the menu when its inputs have changed. A press runs the menu's own
 * event loop inside showMenu(), and a chosen item goes through selectLanguage() to the callback.
 */
#include "Velmora/UI/RecordingLanguageButton.h"

#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/FirstMouseRecordingLanguageButton.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace velmora {

namespace {

QString text(std::string_view key, InterfaceLanguage language) {
    return QString::fromStdString(L10n::string(key, language));
}

} // namespace

RecordingLanguageButton::Coordinator::Coordinator(std::function<void(const std::string&)> onSelect)
    : onSelect(std::move(onSelect)) {}

RecordingLanguageButton::Coordinator::~Coordinator() = default;

// Blocks until the menu has closed. Both the mouse press and the click lead here, so a second call
// during the loop must return without opening anything.
void RecordingLanguageButton::Coordinator::showMenu(FirstMouseRecordingLanguageButton& target) {
    button = &target;
    // The menu's own event loop delivers clicks too; one menu at a time.
    if (isPresentingMenu || isRetired_) return;
    isPresentingMenu = true;
    if (menu) {
        // Global coordinates of the button's lower left corner, with a gap of 4 below it.
        const QPoint below = target.mapToGlobal(QPoint(0, target.height() + 4));
        // Whatever happens inside the loop, this coordinator outlives it
        // (see retireAfterMenu); the menu itself may be replaced.
        QPointer<QMenu> shown(menu.get());
        shown->exec(below);
    }
    isPresentingMenu = false;
    // Read only after the loop, since retireAfterMenu() may have run inside it. From here on
    // nothing else owns this object.
    if (isRetired_) {
        // Deferred from here, outside the menu's loop: after the press.
        if (retiredContent_) retiredContent_->deleteLater();
        deleteLater();
    }
}

// The caller must have given up its ownership before this call, because the coordinator deletes
// itself at the end of showMenu(). The content may be null.
void RecordingLanguageButton::Coordinator::retireAfterMenu(QWidget* content) {
    isRetired_ = true;
    if (content) {
        content->hide();
        content->setParent(nullptr);
        retiredContent_ = content;
    }
    // Closing the menu ends the loop in showMenu(). The retired flag is already set by then, so
    // the code after the loop finds it.
    if (menu) menu->close();
}

void RecordingLanguageButton::Coordinator::selectLanguage(QAction& item) {
    const QVariant identifier = item.data();
    // Only the language items carry a string, set in makeMenu(); an action without one is ignored.
    if (identifier.typeId() != QMetaType::QString) return;
    if (onSelect) onSelect(identifier.toString().toStdString());
}

// One of the four conditions is enough. The coverage is looked up by language code and not by id,
// so regional variants that share a code are listed alike.
bool RecordingLanguageButton::isListed(const AppLanguage& language) {
    return language.supportsSpeechTranscriber || language.supportsDictationTranscriber ||
           language.id == AppLanguage::automaticIdentifier ||
           ParakeetV3LanguageCoverage::languageCodes().contains(language.languageCode);
}

std::unique_ptr<RecordingLanguageButton::Coordinator> RecordingLanguageButton::makeCoordinator() const {
    return std::make_unique<Coordinator>(onSelect);
}

// The caller owns the returned button, which has no parent, no text and no menu behind it until
// updateView() runs.
FirstMouseRecordingLanguageButton* RecordingLanguageButton::makeView(Coordinator& coordinator) const {
    auto* button = new FirstMouseRecordingLanguageButton();
    QObject::connect(button, &QPushButton::clicked, &coordinator,
                     [&coordinator, button] { coordinator.showMenu(*button); });
    // The click connection ends by itself when the coordinator is destroyed, as that is its
    // context object. onMouseDown is a plain function without such a tie, so it checks a guarded
    // pointer.
    QPointer<Coordinator> weakCoordinator(&coordinator);
    button->onMouseDown = [weakCoordinator](FirstMouseRecordingLanguageButton& pressed) {
        if (weakCoordinator) weakCoordinator->showMenu(pressed);
    };
    coordinator.button = button;
    return button;
}

void RecordingLanguageButton::updateView(FirstMouseRecordingLanguageButton& button, Coordinator& coordinator) const {
    // Replaced at every update, even when the menu stays: the items call through the coordinator,
    // so an older menu uses the newest callback.
    coordinator.onSelect = onSelect;
    button.setText(QString::fromStdString(badge) + QStringLiteral(" \u2304"));
    const QString tooltip = text("hud.language.tooltip", interfaceLanguage);
    button.setToolTip(tooltip);
    button.configureAccessibility(text("hud.language.accessibility", interfaceLanguage),
                                  QString::fromStdString(selectedDisplayName), tooltip);

    // The selected id belongs to the signature because makeMenu() sets the tick from it. The badge
    // does not, since it appears only on the button.
    std::vector<std::string> signature{selectedIdentifier, std::string(rawValue(interfaceLanguage))};
    for (const AppLanguageSection& section : sections) {
        signature.push_back(section.id);
        signature.push_back(section.title);
        for (const AppLanguage& language : section.languages) {
            if (isListed(language)) signature.push_back(language.id);
        }
    }
    // A new coordinator has an empty signature and this one holds at least two strings, so the
    // first update always builds a menu.
    if (signature != coordinator.menuSignature) {
        coordinator.menuSignature = std::move(signature);
        // A menu that is open right now stays alive until its loop returns.
        if (coordinator.menu && coordinator.isPresentingMenu) {
            coordinator.menu.release()->deleteLater();
        }
        coordinator.menu = makeMenu(coordinator);
    }
}

std::unique_ptr<QMenu> RecordingLanguageButton::makeMenu(Coordinator& coordinator) const {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("velmora.recording.language.menu"));
    QAction* title = menu->addAction(text("hud.language.menu_title", interfaceLanguage));
    title->setEnabled(false);
    menu->addSeparator();
    bool first = true;
    for (const AppLanguageSection& section : sections) {
        // A separator already follows the menu's title, so the first section must not add a second
        // one.
        if (!first) menu->addSeparator();
        first = false;
        QAction* sectionTitle = menu->addAction(QString::fromStdString(section.title));
        sectionTitle->setEnabled(false);
        for (const AppLanguage& language : section.languages) {
            if (!isListed(language)) continue;
            // Indented under its section title, as the platform menus do it.
            QAction* item = menu->addAction(QStringLiteral("    ") + QString::fromStdString(language.displayName));
            // Stored as a QString, the one type that selectLanguage() accepts.
            item->setData(QString::fromStdString(language.id));
            item->setCheckable(true);
            item->setChecked(language.id == selectedIdentifier);
            item->setObjectName(QStringLiteral("velmora.recording.language.option.") +
                                QString::fromStdString(language.id));
            QObject::connect(item, &QAction::triggered, &coordinator,
                             [&coordinator, item] { coordinator.selectLanguage(*item); });
        }
    }
    return menu;
}

} // namespace velmora
