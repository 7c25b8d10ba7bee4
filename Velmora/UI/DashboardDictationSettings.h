/*
 * Declares a card that holds its child widgets as plain pointers and hands them out as references,
 * so that DashboardView and other callers can reach a control without searching the widget tree.
 * DashboardView makes one, adds it to its column and calls update() on every refresh. The private
 * update methods divide that work between the language pickers and the shortcuts, and the members
 * further down keep state between two updates.
 */
#pragma once

#include "Velmora/UI/DashboardInlineStatusPresentation.h"
#include "Velmora/UI/ProductCardStyle.h"

#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace velmora {

class DashboardView;
class HotKeyBindingRow;
class LaunchAtLoginSettingsRow;
class MenuBarExtraSettingsRow;
class SymbolLabel;
class VelmoraRecordButton;
struct AppLanguage;

// The dashboard's first card: the record button and status line, the
// dictation and interface languages, the appearance, the tray item, launch
// at login and the two shortcuts.
class DashboardDictationSettings : public ProductCardStyle {
public:
    explicit DashboardDictationSettings(DashboardView& dashboard);

    // Reads the controller again.
    void update();

    VelmoraRecordButton& recordButton() const { return *recordButton_; }
    SymbolLabel& statusLine() const { return *statusLine_; }
    QComboBox& languagePicker() const { return *languagePicker_; }
    SymbolLabel& catalogLoading() const { return *catalogLoading_; }
    QWidget& catalogFailure() const { return *catalogFailure_; }
    QPushButton& retryButton() const { return *retry_; }
    SymbolLabel& unsupportedLanguageNote() const { return *unsupportedNote_; }
    QComboBox& interfaceLanguagePicker() const { return *interfacePicker_; }
    QWidget& appearancePicker() const { return *appearancePicker_; }
    // at() checks the range and throws std::out_of_range. A negative index is caught too, since -1
    // turns into the largest std::size_t in the cast.
    QToolButton& appearanceButton(int index) const { return *appearanceButtons_.at(static_cast<std::size_t>(index)); }
    MenuBarExtraSettingsRow& menuBarRow() const { return *menuBarRow_; }
    LaunchAtLoginSettingsRow& launchAtLoginRow() const { return *launchAtLoginRow_; }
    QWidget& shortcutGroup() const { return *shortcutGroup_; }
    HotKeyBindingRow& toggleRow() const { return *toggleRow_; }
    HotKeyBindingRow& holdRow() const { return *holdRow_; }

private:
    // The title pointer is taken by reference, so the call can set the caller's own member.
    QWidget* settingRow(QLabel*& title, QWidget* content);
    void updateLanguagePicker();
    void updateInterfacePicker();
    void updateShortcuts();

    DashboardView& dashboard_;
    // Pointers here without an initialiser are indeterminate until the constructor sets them, and
    // the accessors above dereference them unchecked.
    SymbolLabel* cardTitle_;
    VelmoraRecordButton* recordButton_;
    SymbolLabel* statusLine_;
    QLabel* languageTitle_ = nullptr;
    QComboBox* languagePicker_;
    // AppLanguage is only forward declared here. A vector member allows that, but the full type
    // must be visible where the constructor and destructor are compiled.
    std::vector<AppLanguage> shownLanguages_;
    SymbolLabel* catalogLoading_;
    QWidget* catalogFailure_;
    SymbolLabel* catalogFailureLabel_;
    QPushButton* retry_;
    SymbolLabel* unsupportedNote_;
    QLabel* interfaceTitle_ = nullptr;
    QComboBox* interfacePicker_;
    int interfacePickerLanguage_ = -1;
    QLabel* appearanceTitle_ = nullptr;
    QWidget* appearancePicker_;
    QButtonGroup* appearanceGroup_;
    std::vector<QToolButton*> appearanceButtons_;
    MenuBarExtraSettingsRow* menuBarRow_;
    LaunchAtLoginSettingsRow* launchAtLoginRow_;
    QWidget* shortcutGroup_;
    QLabel* shortcutHeading_;
    HotKeyBindingRow* toggleRow_;
    HotKeyBindingRow* holdRow_;
    QLabel* spaceNote_;
    bool updating_ = false;
    DashboardInlineStatusPresentation::Tone statusTone_ = DashboardInlineStatusPresentation::Tone::neutral;
};

} // namespace velmora
