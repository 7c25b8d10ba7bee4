/*
 * Shows one shortcut slot and reports the trigger a user picks for it. set() writes the inputs
 * into the labels, the picker and the note, with note() choosing the note's text and symbol. A
 * pick travels the other way, from the combo box through the `activated` handler to onSelection_.
 * The picker's entries are rebuilt when the interface language changes, and `updating_` mutes the
 * handler while set() runs.
 */
#include "Velmora/UI/HotKeyBindingRow.h"

#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraMenuPicker.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace velmora {
namespace {

constexpr const char* warningSymbol = "exclamationmark.triangle.fill";
constexpr const char* fallbackSymbol = "arrow.triangle.2.circlepath";
constexpr int pickerWidth = 210;
// "off", then the divider, then the triggers.
constexpr int firstTriggerIndex = 2;

} // namespace

// A disabled slot has no note. When the preferred shortcut is the active one, a note appears only
// for an error or an unavailable shortcut. When another one is active there is always a note, and
// a missing permission outranks the error. Preferred "A" with active "B", no error and no missing
// permission gives the fallback note naming "B".
std::optional<HotKeyBindingRow::Note> HotKeyBindingRow::note(const Inputs& inputs) {
    if (!inputs.isEnabled) return std::nullopt;
    const std::optional<std::string> error = inputs.error ? nonEmpty(*inputs.error) : std::nullopt;
    // The message itself, untrimmed, as the controller worded it.
    const std::optional<std::string> errorText = error ? inputs.error : std::nullopt;
    if (inputs.preferredDisplayName == inputs.activeDisplayName) {
        if (inputs.isAvailable) {
            if (!errorText) return std::nullopt;
            return Note{*errorText, warningSymbol};
        }
        return Note{errorText.value_or(L10n::string("hotkey.current_unavailable", inputs.interfaceLanguage)),
                    warningSymbol};
    }
    if (inputs.needsAccessibility) {
        return Note{L10n::string("hotkey.active_pending_permission", inputs.interfaceLanguage,
                                 {FormatArgument(inputs.activeDisplayName)}),
                    fallbackSymbol};
    }
    if (errorText) return Note{*errorText, fallbackSymbol};
    return Note{
        L10n::string("hotkey.active_fallback", inputs.interfaceLanguage, {FormatArgument(inputs.activeDisplayName)}),
        fallbackSymbol};
}

HotKeyBindingRow::HotKeyBindingRow(QWidget* parent)
    : QWidget(parent), title_(new QLabel), instruction_(new QLabel), picker_(new VelmoraMenuPicker),
      note_(new SymbolLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_->setFont(VelmoraTextStyle::subheadline(QFont::DemiBold));
    instruction_->setFont(VelmoraTextStyle::caption());
    PaletteFollower::follow(
        *this, [this] { VelmoraTextStyle::setTextColor(*instruction_, VelmoraTextStyle::secondary(*this)); });
    VelmoraTextStyle::makeWrapping(*instruction_);
    // Plain text keeps a title or instruction that contains markup characters from being read as
    // rich text.
    for (QLabel* label : {title_, instruction_}) label->setTextFormat(Qt::PlainText);
    texts->addWidget(title_);
    texts->addWidget(instruction_);
    row->addLayout(texts, 1);
    picker_->setFixedWidth(pickerWidth);
    row->addWidget(picker_, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(row);
    note_->setTextFont(VelmoraTextStyle::caption());
    note_->setColor(VelmoraTextStyle::orange());
    note_->setWrapping(true);
    column->addWidget(note_);
    // `activated` comes from the user's choice, also when the same entry is picked again, and not
    // from setCurrentIndex().
    QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (updating_ || !onSelection_) return;
        const QVariant data = picker_->itemData(index);
        // The "off" entry is added without data, so an invalid QVariant stands for no trigger.
        if (!data.isValid()) {
            onSelection_(std::nullopt);
        } else {
            onSelection_(allGlobalHotKeyTriggers[static_cast<std::size_t>(data.toInt())]);
        }
    });
}

void HotKeyBindingRow::set(const Inputs& inputs) {
    updating_ = true;
    title_->setText(QString::fromStdString(inputs.title));
    instruction_->setText(QString::fromStdString(inputs.instruction));
    picker_->setAccessibleName(title_->text());
    // pickerLanguage_ starts empty, so the first set() also fills the picker.
    if (pickerLanguage_ != inputs.interfaceLanguage) {
        pickerLanguage_ = inputs.interfaceLanguage;
        picker_->clear();
        picker_->addItem(QString::fromStdString(L10n::string("common.off", inputs.interfaceLanguage)));
        picker_->insertSeparator(1);
        for (std::size_t i = 0; i < allGlobalHotKeyTriggers.size(); ++i) {
            const GlobalHotKeyTrigger trigger = allGlobalHotKeyTriggers[i];
            picker_->addItem(QString::fromStdString(title(trigger, inputs.interfaceLanguage)), static_cast<int>(i));
        }
    }
    // A QComboBox has a QStandardItemModel by default; the cast holds as long as nobody gives the
    // picker another model.
    auto* items = static_cast<QStandardItemModel*>(picker_->model());
    for (std::size_t i = 0; i < allGlobalHotKeyTriggers.size(); ++i) {
        // An absent unavailableTrigger equals no trigger, so every entry is enabled again.
        const bool unavailable = inputs.unavailableTrigger == allGlobalHotKeyTriggers[i];
        items->item(firstTriggerIndex + static_cast<int>(i))->setEnabled(!unavailable);
    }
    // The trigger's numeric value serves as its position, so the enumerators must count from 0 in
    // the order of allGlobalHotKeyTriggers. A trigger of value 3 selects index 5.
    picker_->setCurrentIndex(inputs.selection ? firstTriggerIndex + static_cast<int>(*inputs.selection) : 0);
    const std::optional<Note> current = note(inputs);
    // Without a note the label keeps its old text and is merely hidden.
    if (current) note_->set(current->text, current->symbol);
    note_->setVisible(current.has_value());
    updating_ = false;
}

} // namespace velmora
