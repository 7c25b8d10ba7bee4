/*
 * Lays out the dictation card of the dashboard: record button, status, language, interface and
 * appearance choices, login and menu bar rows, and the two shortcuts. The constructor builds and
 * connects the controls once, and update() copies the model's state into them. User input takes
 * the opposite way, through handlers that call the model or the dashboard's operations. While
 * update() runs, `updating_` makes the picker handlers ignore what they receive, so that filling a
 * control is not mistaken for a choice. The picker handlers work by position, so the displayed
 * items must keep the order of the lists behind them.
 */
#include "Velmora/UI/DashboardDictationSettings.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/DashboardModelOperations.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/HotKeyBindingRow.h"
#include "Velmora/UI/LaunchAtLoginSettingsRow.h"
#include "Velmora/UI/MenuBarExtraSettingsRow.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraMenuPicker.h"
#include "Velmora/UI/VelmoraRecordButton.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {
namespace {

constexpr int languagePickerWidth = 290;
constexpr int interfacePickerWidth = 270;
constexpr int appearancePickerWidth = 270;
// The position in this list ties three things together: the text key in `appearanceKeys`, the
// button in `appearanceButtons_` and the button's id in the group. Position 2, for example, is
// `dark`, "appearance.dark" and id 2. A change to one list has to be made in the other at the same
// place.
constexpr std::array<AppAppearance, 3> appearances{AppAppearance::system, AppAppearance::light, AppAppearance::dark};
constexpr std::array<const char*, 3> appearanceKeys{"appearance.system", "appearance.light", "appearance.dark"};

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The widget is needed because the accent and the secondary colour depend on where they are drawn;
// the other tones are the same everywhere. `neutral` leaves the switch and takes the secondary
// colour.
QColor toneColor(DashboardInlineStatusPresentation::Tone tone, const QWidget& widget) {
    using Tone = DashboardInlineStatusPresentation::Tone;
    switch (tone) {
    case Tone::active:
        return VelmoraBrand::accent().resolved(widget);
    case Tone::recording:
        return VelmoraBrand::stopNSColor();
    case Tone::success:
        return VelmoraTextStyle::green();
    case Tone::warning:
        return VelmoraTextStyle::orange();
    case Tone::neutral:
        break;
    }
    return VelmoraTextStyle::secondary(widget);
}

} // namespace

// Creates the title label and hands it back through the reference, so the caller's member is set
// only once this has run. The label has no text until update() gives it one. The stretch between
// the two pushes `content` to the right edge, and the row's layout becomes responsible for its
// parent.
QWidget* DashboardDictationSettings::settingRow(QLabel*& title, QWidget* content) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    title = new QLabel;
    title->setFont(VelmoraTextStyle::subheadline(QFont::Medium));
    layout->addWidget(title);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

// Most children start without a parent and are adopted when a layout takes them in. The button
// group is not a widget, so no layout would adopt it, and it is given `this` as its parent
// directly. The launch-at-login row takes its settings and a first language here; later languages
// reach it through update().
DashboardDictationSettings::DashboardDictationSettings(DashboardView& dashboard)
    : ProductCardStyle(16), dashboard_(dashboard), cardTitle_(new SymbolLabel), recordButton_(new VelmoraRecordButton),
      statusLine_(new SymbolLabel), languagePicker_(new VelmoraMenuPicker), catalogLoading_(new SymbolLabel),
      catalogFailure_(new QWidget), catalogFailureLabel_(new SymbolLabel), retry_(new QPushButton),
      unsupportedNote_(new SymbolLabel), interfacePicker_(new VelmoraMenuPicker), appearancePicker_(new QWidget),
      appearanceGroup_(new QButtonGroup(this)), menuBarRow_(new MenuBarExtraSettingsRow),
      launchAtLoginRow_(new LaunchAtLoginSettingsRow(dashboard.launchAtLogin(), dashboard.model().interfaceLanguage())),
      shortcutGroup_(new QWidget), shortcutHeading_(new QLabel), toggleRow_(new HotKeyBindingRow),
      holdRow_(new HotKeyBindingRow), spaceNote_(new QLabel) {
    AppModel& model = dashboard_.model();
    QBoxLayout& column = content();

    cardTitle_->setTextFont(VelmoraTextStyle::headline());
    column.addWidget(cardTitle_);

    recordButton_->setAction([this] { dashboard_.operations().toggleDictation(); });
    column.addWidget(recordButton_);

    statusLine_->setTextFont(VelmoraTextStyle::caption());
    statusLine_->setWrapping(true);
    statusLine_->setContentsMargins(2, 0, 2, 0);
    setAccessibilityIdentifier(*statusLine_, "dashboard.inline_status");
    column.addWidget(statusLine_);
    column.addWidget(divider());

    languagePicker_->setFixedWidth(languagePickerWidth);
    column.addWidget(settingRow(languageTitle_, languagePicker_));
    // QComboBox emits `activated` for a user's choice and not for setCurrentIndex(). The index is
    // a position in `shownLanguages_`, which is why updateLanguagePicker() must refill the list
    // and the items together.
    QObject::connect(languagePicker_, &QComboBox::activated, this, [this](int index) {
        // Rejects a missing selection (-1) and positions past the end before the index is used on
        // the vector.
        if (updating_ || index < 0 || static_cast<std::size_t>(index) >= shownLanguages_.size()) return;
        dashboard_.model().setLanguageIdentifier(shownLanguages_[static_cast<std::size_t>(index)].id);
    });

    catalogLoading_->setTextFont(VelmoraTextStyle::caption());
    column.addWidget(catalogLoading_);
    auto* failureRow = new QHBoxLayout(catalogFailure_);
    failureRow->setContentsMargins(0, 0, 0, 0);
    failureRow->setSpacing(8);
    catalogFailureLabel_->setTextFont(VelmoraTextStyle::caption());
    catalogFailureLabel_->setColor(VelmoraTextStyle::orange());
    catalogFailureLabel_->setSymbolColor(VelmoraTextStyle::orange());
    failureRow->addWidget(catalogFailureLabel_);
    failureRow->addStretch(1);
    retry_->setFlat(true);
    retry_->setFont(VelmoraTextStyle::caption());
    retry_->setCursor(Qt::PointingHandCursor);
    retry_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    failureRow->addWidget(retry_);
    QObject::connect(retry_, &QPushButton::clicked, this, [this] { dashboard_.operations().reloadLanguageCatalog(); });
    column.addWidget(catalogFailure_);
    unsupportedNote_->setTextFont(VelmoraTextStyle::caption());
    unsupportedNote_->setColor(VelmoraTextStyle::orange());
    unsupportedNote_->setSymbolColor(VelmoraTextStyle::orange());
    unsupportedNote_->setWrapping(true);
    column.addWidget(unsupportedNote_);
    column.addWidget(divider());

    interfacePicker_->setFixedWidth(interfacePickerWidth);
    column.addWidget(settingRow(interfaceTitle_, interfacePicker_));
    // The items follow the order of `allInterfaceLanguages`, so the index leads straight to the
    // language.
    QObject::connect(interfacePicker_, &QComboBox::activated, this, [this](int index) {
        if (updating_ || index < 0 || static_cast<std::size_t>(index) >= allInterfaceLanguages.size()) return;
        dashboard_.model().setInterfaceLanguage(allInterfaceLanguages[static_cast<std::size_t>(index)]);
    });
    column.addWidget(divider());

    auto* segments = new QHBoxLayout(appearancePicker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    appearancePicker_->setFixedWidth(appearancePickerWidth);
    // Lets one segment at a time be checked; update() relies on this when it moves the mark.
    appearanceGroup_->setExclusive(true);
    for (std::size_t i = 0; i < appearances.size(); ++i) {
        auto* segment = new QToolButton;
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The loop index becomes the button's id, which the click handler uses to look up the
        // appearance.
        appearanceGroup_->addButton(segment, static_cast<int>(i));
        appearanceButtons_.push_back(segment);
        segments->addWidget(segment);
    }
    // `idClicked` comes from clicks, not from setChecked(). The id needs no range check, as the
    // loop above gave out only valid positions.
    QObject::connect(appearanceGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        if (updating_) return;
        dashboard_.model().setAppearance(appearances[static_cast<std::size_t>(id)]);
    });
    column.addWidget(settingRow(appearanceTitle_, appearancePicker_));
    column.addWidget(divider());

    menuBarRow_->setOnChange([this](bool shows) { dashboard_.model().setShowsMenuBarExtra(shows); });
    column.addWidget(menuBarRow_);
    column.addWidget(divider());
    column.addWidget(launchAtLoginRow_);
    column.addWidget(divider());

    // Both shortcut rows and the note sit in one container, so update() can disable them with a
    // single call.
    auto* shortcuts = new QVBoxLayout(shortcutGroup_);
    shortcuts->setContentsMargins(0, 0, 0, 0);
    shortcuts->setSpacing(10);
    shortcutHeading_->setFont(VelmoraTextStyle::subheadline(QFont::Medium));
    shortcuts->addWidget(shortcutHeading_);
    shortcuts->addWidget(toggleRow_);
    shortcuts->addWidget(divider());
    shortcuts->addWidget(holdRow_);
    spaceNote_->setFont(VelmoraTextStyle::caption());
    VelmoraTextStyle::makeWrapping(*spaceNote_);
    shortcuts->addWidget(spaceNote_);
    // Each row is bound to its slot here, since the selection it reports does not say which
    // shortcut it is for.
    toggleRow_->setOnSelection([this](std::optional<GlobalHotKeyTrigger> selection) {
        dashboard_.operations().setHotKeySelection(selection, HotKeySlot::toggle);
    });
    holdRow_->setOnSelection([this](std::optional<GlobalHotKeyTrigger> selection) {
        dashboard_.operations().setHotKeySelection(selection, HotKeySlot::pushToTalk);
    });
    column.addWidget(shortcutGroup_);
    // Covers the colours that are worked out from this widget's palette. The tone is read from
    // `statusTone_` when the callback runs, so the symbol keeps the colour of the latest status.
    // The orange labels are left out because their colour takes no widget into account.
    PaletteFollower::follow(*this, [this] {
        statusLine_->setColor(VelmoraTextStyle::secondary(*this));
        statusLine_->setSymbolColor(toneColor(statusTone_, *this));
        catalogLoading_->setColor(VelmoraTextStyle::secondary(*this));
        VelmoraTextStyle::setTextColor(*spaceNote_, VelmoraTextStyle::secondary(*this));
    });
    (void)model;
}

// Copies the present state into all controls, in the language set at that moment. `updating_` has
// to be cleared on the way out: an early return added in between would leave the picker handlers
// ignoring the user from then on.
void DashboardDictationSettings::update() {
    updating_ = true;
    AppModel& model = dashboard_.model();
    const InterfaceLanguage language = model.interfaceLanguage();
    const auto text = [language](std::string_view key) { return L10n::string(key, language); };
    // Being busy disables the two language pickers and the shortcuts below. The appearance, menu
    // bar and login rows are not touched by it, and the record button follows the model's own test
    // instead.
    const bool busy = dashboard_.settingsAreDisabled();

    cardTitle_->set(text("dashboard.dictate"), "mic.fill");
    recordButton_->set(model.primaryActionTitle(), model.primaryActionSymbol(),
                       model.phase() == DictationPhase::recording, model.primaryActionIsDisabled());

    const DashboardInlineStatusPresentation status = dashboard_.inlineStatus();
    statusLine_->set(status.text, status.symbolName);
    // Stored before it is used, so that a later change of palette finds the tone of this status
    // and not of the one before.
    statusTone_ = status.tone;
    statusLine_->setSymbolColor(toneColor(statusTone_, *this));

    languageTitle_->setText(QString::fromStdString(text("dashboard.language")));
    languagePicker_->setAccessibleName(languageTitle_->text());
    updateLanguagePicker();
    languagePicker_->setEnabled(!busy);

    catalogLoading_->set(text("dashboard.language.loading"), "arrow.triangle.2.circlepath");
    catalogLoading_->setVisible(model.languageCatalogIsLoading());
    catalogFailureLabel_->set(text("dashboard.language.load_failed"), "exclamationmark.triangle");
    retry_->setText(QString::fromStdString(text("common.retry")));
    VelmoraTextStyle::setTextColor(*retry_, VelmoraBrand::accent().resolved(*this));
    // An error is shown only when no loading is under way, so during a retry the loading line
    // takes the place of the failure row, even if the model still holds the old error.
    catalogFailure_->setVisible(!model.languageCatalogIsLoading() && model.languageCatalogError().has_value());
    const bool ready = model.languageSelectionIsReady();
    // The detail is fetched only when it will be seen. Once the selection is ready, the old text
    // stays in the label but the label is hidden.
    if (!ready) {
        unsupportedNote_->set(dashboard_.operations().selectedLanguageSupportDetail(), "exclamationmark.triangle");
    }
    unsupportedNote_->setVisible(!ready);

    interfaceTitle_->setText(QString::fromStdString(text("interface.language")));
    interfacePicker_->setAccessibleName(interfaceTitle_->text());
    updateInterfacePicker();
    interfacePicker_->setEnabled(!busy);

    appearanceTitle_->setText(QString::fromStdString(text("appearance")));
    appearancePicker_->setAccessibleName(appearanceTitle_->text());
    for (std::size_t i = 0; i < appearances.size(); ++i) {
        appearanceButtons_[i]->setText(QString::fromStdString(text(appearanceKeys[i])));
        // An exclusive group ignores an attempt to uncheck its checked button, so the mark moves
        // when the new one is checked. Going from `system` to `dark`, the first pass changes
        // nothing and the third checks `dark`, which clears `system`.
        appearanceButtons_[i]->setChecked(model.appearance() == appearances[i]);
    }

    menuBarRow_->set(text("menu_bar.title"), text("menu_bar.show"), text("menu_bar.help"), model.showsMenuBarExtra());
    launchAtLoginRow_->setLanguage(language);
    updateShortcuts();
    shortcutGroup_->setEnabled(!busy);
    updating_ = false;
}

// Rebuilds the items only when the list of languages differs from the one shown; otherwise just
// the selection is set.
void DashboardDictationSettings::updateLanguagePicker() {
    AppModel& model = dashboard_.model();
    std::vector<AppLanguage> languages = dashboard_.operations().selectableLanguages();
    if (languages != shownLanguages_) {
        // List and items change together, since the choice handler reads this vector by item
        // position.
        shownLanguages_ = std::move(languages);
        languagePicker_->clear();
        for (const AppLanguage& entry : shownLanguages_) {
            languagePicker_->addItem(QString::fromStdString(entry.displayName), QString::fromStdString(entry.id));
        }
    }
    // The current language is found by its id, not by its name. If it is not in the list,
    // findData() returns -1 and the picker shows no selection.
    languagePicker_->setCurrentIndex(languagePicker_->findData(QString::fromStdString(model.languageIdentifier())));
}

void DashboardDictationSettings::updateInterfacePicker() {
    const InterfaceLanguage language = dashboard_.model().interfaceLanguage();
    // The names are themselves translated, so a new interface language means writing all items
    // again. The member remembers which language the present items were written in.
    if (interfacePickerLanguage_ != static_cast<int>(language)) {
        interfacePickerLanguage_ = static_cast<int>(language);
        interfacePicker_->clear();
        for (InterfaceLanguage entry : allInterfaceLanguages) {
            interfacePicker_->addItem(QString::fromStdString(displayName(entry, language)));
        }
    }
    // The position found here is also the item's index, as the items were added in the order of
    // the same array.
    for (std::size_t i = 0; i < allInterfaceLanguages.size(); ++i) {
        if (allInterfaceLanguages[i] == language) interfacePicker_->setCurrentIndex(static_cast<int>(i));
    }
}

// Collects the inputs for both rows from the model and the operations and passes each set in one
// call. The two blocks mirror each other, so a field added to one usually needs its counterpart in
// the other.
void DashboardDictationSettings::updateShortcuts() {
    AppModel& model = dashboard_.model();
    DashboardModelOperations& operations = dashboard_.operations();
    const InterfaceLanguage language = model.interfaceLanguage();
    shortcutHeading_->setText(QString::fromStdString(L10n::string("dashboard.keys", language)));
    spaceNote_->setText(QString::fromStdString(L10n::string("dashboard.space_unavailable", language)));

    HotKeyBindingRow::Inputs toggle;
    toggle.title = L10n::string("dashboard.toggle", language);
    toggle.instruction = L10n::string("dashboard.toggle.instruction", language);
    toggle.selection = operations.hotKeySelection(HotKeySlot::toggle);
    // The other shortcut's trigger is marked unavailable only while that shortcut is on. With
    // push-to-talk on and toggle off, the toggle row is given the push-to-talk trigger, while the
    // hold row's field keeps its default.
    if (model.pushToTalkHotKeyIsEnabled()) toggle.unavailableTrigger = model.pushToTalkHotKeyTrigger();
    // The chosen trigger's name and the active one are passed separately, so the row can tell them
    // apart if they differ.
    toggle.preferredDisplayName = displayName(model.toggleHotKeyTrigger(), language);
    toggle.activeDisplayName = model.toggleHotKeyDisplayName();
    toggle.needsAccessibility = operations.hotKeyNeedsAccessibility(HotKeySlot::toggle);
    toggle.isEnabled = model.toggleHotKeyIsEnabled();
    toggle.isAvailable = model.toggleHotKeyIsAvailable();
    toggle.error = model.toggleHotKeyError();
    toggle.interfaceLanguage = language;
    toggleRow_->set(toggle);

    HotKeyBindingRow::Inputs hold;
    hold.title = L10n::string("dashboard.hold", language);
    hold.instruction = L10n::string("dashboard.hold.instruction", language);
    hold.selection = operations.hotKeySelection(HotKeySlot::pushToTalk);
    if (model.toggleHotKeyIsEnabled()) hold.unavailableTrigger = model.toggleHotKeyTrigger();
    hold.preferredDisplayName = displayName(model.pushToTalkHotKeyTrigger(), language);
    hold.activeDisplayName = model.pushToTalkHotKeyDisplayName();
    hold.needsAccessibility = operations.hotKeyNeedsAccessibility(HotKeySlot::pushToTalk);
    hold.isEnabled = model.pushToTalkHotKeyIsEnabled();
    hold.isAvailable = model.pushToTalkHotKeyIsAvailable();
    hold.error = model.pushToTalkHotKeyError();
    hold.interfaceLanguage = language;
    holdRow_->set(hold);
}

} // namespace velmora
