#pragma once

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/Localization/InterfaceLanguage.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;

namespace velmora {

class SymbolLabel;

// One shortcut slot: its title and instruction, a picker of "off" and the
// twelve triggers, and at most one orange note about the shortcut that is
// really installed.
class HotKeyBindingRow : public QWidget {
public:
    struct Inputs {
        std::string title;
        std::string instruction;
        // Absent: the slot is off.
        std::optional<GlobalHotKeyTrigger> selection;
        // The other slot's trigger while that slot is on; it cannot be chosen.
        std::optional<GlobalHotKeyTrigger> unavailableTrigger;
        std::string preferredDisplayName;
        std::string activeDisplayName;
        bool needsAccessibility = false;
        bool isEnabled = false;
        bool isAvailable = false;
        std::optional<std::string> error;
        InterfaceLanguage interfaceLanguage = InterfaceLanguage::english;
    };
    struct Note {
        std::string text;
        std::string symbol;
        bool operator==(const Note&) const = default;
    };
    // The note under the picker, if any.
    static std::optional<Note> note(const Inputs& inputs);

    HotKeyBindingRow(QWidget* parent = nullptr);

    void set(const Inputs& inputs);
    // Called with the entry the user picked (absent for "off").
    void setOnSelection(std::function<void(std::optional<GlobalHotKeyTrigger>)> onSelection) {
        onSelection_ = std::move(onSelection);
    }

    QComboBox& picker() const { return *picker_; }
    SymbolLabel& noteLabel() const { return *note_; }

private:
    QLabel* title_;
    QLabel* instruction_;
    QComboBox* picker_;
    SymbolLabel* note_;
    std::function<void(std::optional<GlobalHotKeyTrigger>)> onSelection_;
    std::optional<InterfaceLanguage> pickerLanguage_;
    bool updating_ = false;
};

} // namespace velmora
