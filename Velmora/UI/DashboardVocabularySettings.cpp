/*
 * Shows and edits the custom words, their spoken forms, the text snippets and two switches in one
 * collapsible dashboard card. The constructor builds the fixed widgets and wires their signals;
 * update() then fills in texts, values and enabled states from the dashboard's model and
 * operations, and rebuilds a list's rows only when its contents or the language differ from what
 * was last shown. User actions go the other way, as calls on the model or the operations, so the
 * rows change through update() and not in the click handlers. A removal joins the two directions:
 * the handler leaves a picture of the row in removedRow_, and an update() that runs during the
 * removal animates that picture away.
 */
#include "Velmora/UI/DashboardVocabularySettings.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/CountBadge.h"
#include "Velmora/UI/CustomWordsBoostSettings.h"
#include "Velmora/UI/DashboardModelOperations.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SettingsSwitchHeader.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraChevron.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"
#include "platform/foundation/UserDefaults.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {
namespace {

// Both widths are used as maximums, so the fields can still shrink in a narrow window.
constexpr int pronunciationFieldWidth = 190;
constexpr int shortcutFieldWidth = 160;
// The rows are not kept in members. update() finds their buttons and fields again by these object
// names, so a widget built without its name would no longer be enabled, disabled or refreshed.
constexpr const char* removeButtonName = "remove";
constexpr const char* pronunciationFieldName = "pronunciation";

// A plain frame line is drawn in the widget's foreground role, so choosing Mid gives a muted line
// that follows the palette without a PaletteFollower.
QFrame* vocabularyDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Returns a label without text, because update() sets the wording in the current language. The
// colour is computed from the owner's palette and not the label's, so the owner is the widget to
// follow.
QLabel* explanation(QWidget& owner) {
    auto* label = new QLabel;
    label->setFont(VelmoraTextStyle::caption());
    label->setTextFormat(Qt::PlainText);
    PaletteFollower::follow(
        owner, [&owner, label] { VelmoraTextStyle::setTextColor(*label, VelmoraTextStyle::secondary(owner)); });
    VelmoraTextStyle::makeWrapping(*label);
    return label;
}

// The list's tinted, rounded background.
class ListPanel : public QWidget {
public:
    // The layout is created here so that the card's constructor can fetch it with layout() and
    // fill it with rows. There is no vertical margin because the rows bring their own.
    ListPanel() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 0, 12, 0);
        column->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        QColor quaternary = palette().color(QPalette::WindowText);
        // The two factors multiply to an opacity of 0.035, a faint tint of the text colour that
        // darkens a light theme and lightens a dark one.
        quaternary.setAlphaF(0.1 * 0.35);
        painter.fillPath(path, quaternary);
    }
};

// A snippet's row: its shortcut, an arrow and its replacement. The row
// draws the arrow itself, in a place its layout keeps for it, so that no
// element of its own stands between the two texts for a screen reader,
// which would announce the arrow as text.
class SnippetRow : public QWidget {
public:
    static constexpr const char* arrowSymbol = "arrow.right";

    // The arrow's place is a fixed square as high as one line of the semi-bold caption font, so
    // the arrow grows with the text size.
    SnippetRow() {
        QFont font = VelmoraTextStyle::caption();
        font.setWeight(QFont::DemiBold);
        const int side = QFontMetrics(font).height();
        arrowPlace_ = new QSpacerItem(side, side, QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The arrow's place, for the row's layout, which owns it.
    QSpacerItem* arrowPlace() const { return arrowPlace_; }

protected:
    // The spacer's geometry is in the row's own coordinates because it sits in the row's layout.
    // Until that layout has taken the spacer and placed it, there is no useful rectangle to draw
    // in.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        VelmoraSymbol::paint(painter, arrowSymbol, QRectF(arrowPlace_->geometry()), VelmoraTextStyle::secondary(*this));
    }

private:
    QSpacerItem* arrowPlace_;
};

// Builds the button without a parent; the caller's layout adopts it. Its visible text is the same
// in all rows, so the tooltip and accessible name include the subject, which lets a screen reader
// tell one row's button from the next.
QToolButton* removeButton(QWidget& row, InterfaceLanguage language, const std::string& subject) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(removeButtonName));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button's own palette holds the destructive red; the symbol is in
    // the row's text colour.
    PaletteFollower::follow(row, [&row, button] {
        button->setIcon(VelmoraSymbol::icon("minus.circle", row.palette().color(QPalette::ButtonText)));
    });
    button->setText(QString::fromStdString(L10n::string("common.remove", language)));
    const QString help = QString::fromStdString(L10n::string("vocabulary.remove.help", language, {subject}));
    button->setToolTip(help);
    button->setAccessibleName(help);
    VelmoraTextStyle::setDestructiveTextColor(*button);
    return button;
}

// Stands in for the rows while a list has no entries. The stretch after the label keeps the text
// at the leading edge.
QWidget* emptyRow(const std::string& symbol, const std::string& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(10);
    auto* label = new SymbolLabel;
    label->setTextFont(VelmoraTextStyle::callout());
    // The order is reversed here: this function takes the symbol first, SymbolLabel::set takes the
    // text first. Both are strings, so the compiler would not notice a swap.
    label->set(text, symbol);
    PaletteFollower::follow(*row, [row, label] { label->setColor(VelmoraTextStyle::secondary(*row)); });
    label->setObjectName(QStringLiteral("empty"));
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

// Takes items from the front until takeAt(0) returns null, so the layout can be refilled at once.
void clear(QVBoxLayout& layout) {
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A row may be the one whose remove button is being handled, so
            // it leaves the list now and is deleted once that is over.
            widget->hide();
            // Without a parent the old row is no longer found by findChildren, so an update() that
            // has just rebuilt the rows does not touch fields of the rows it replaced.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // Deleting the layout item frees only the item; the widget it wrapped is freed by
        // deleteLater.
        delete item;
    }
}

} // namespace

// The widgets start without a parent and are adopted as they enter the layouts below, so a new
// member has to be added to a layout too, or it would neither appear in the card nor be deleted
// with it. Titles, placeholders and explanations stay empty here, since update() has to set them
// again after a language change anyway.
DashboardVocabularySettings::DashboardVocabularySettings(DashboardView& dashboard)
    : ProductCardStyle(12), dashboard_(dashboard), header_(new QToolButton), headerTitle_(new SymbolLabel),
      vocabularyCount_(new CountBadge), chevron_(new VelmoraChevron(8)), body_(new QWidget),
      vocabularyExplanation_(explanation(*this)), vocabularyList_(new ListPanel), vocabularyField_(new QLineEdit),
      vocabularyAdd_(
          new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), true, true, 6, true))),
      feedback_(new QLabel), customWordsBoostDivider_(vocabularyDivider()),
      customWordsBoost_(new CustomWordsBoostSettings(dashboard)), snippetTitle_(new SymbolLabel),
      snippetCount_(new CountBadge), snippetExplanation_(explanation(*this)), snippetList_(new ListPanel),
      snippetShortcut_(new QLineEdit), snippetReplacement_(new QLineEdit),
      snippetAdd_(
          new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), true, true, 6, true))),
      voiceCommands_(new SettingsSwitchHeader({}, {}, std::string("snippets.voice_commands"))),
      voiceCommandsExplanation_(explanation(*this)),
      fillerWords_(new SettingsSwitchHeader({}, {}, std::string("dashboard.filler_words"))),
      fillerWordsExplanation_(explanation(*this)) {
    // The casts rely on ListPanel installing a QVBoxLayout in its constructor. A panel with
    // another kind of layout would make them undefined behaviour.
    vocabularyRows_ = static_cast<QVBoxLayout*>(vocabularyList_->layout());
    snippetRows_ = static_cast<QVBoxLayout*>(snippetList_->layout());
    QBoxLayout& column = content();

    // The header: chevron, title and count, one button over all of it.
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(9);
    header_->setAutoRaise(true);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chevron_->setFixedSize(12, 12);
    chevron_->setRotation(isVocabularyExpanded() ? 90 : 0);
    headerRow->addWidget(chevron_);
    headerTitle_->setTextFont(VelmoraTextStyle::headline());
    // The title and the count lie on top of the button. Letting mouse events through makes a click
    // on them reach the button and toggle the section.
    headerTitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(headerTitle_);
    headerRow->addStretch(1);
    vocabularyCount_->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(vocabularyCount_);
    // A tool button takes its size hint from its own text and icon, which are not set here, and
    // not from a layout placed inside it. The height therefore has to be derived from the title.
    header_->setMinimumHeight(headerTitle_->sizeHint().height() + 8);
    column.addWidget(header_);
    QObject::connect(header_, &QToolButton::clicked, this, [this] { setVocabularyExpanded(!isVocabularyExpanded()); });

    auto* inner = new QVBoxLayout(body_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    inner->addWidget(vocabularyDivider());
    inner->addWidget(vocabularyExplanation_);
    inner->addWidget(vocabularyList_);
    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(8);
    addRow->addWidget(vocabularyField_, 1);
    addRow->addWidget(vocabularyAdd_);
    inner->addLayout(addRow);
    feedback_->setFont(VelmoraTextStyle::caption());
    feedback_->setTextFormat(Qt::PlainText);
    VelmoraTextStyle::makeWrapping(*feedback_);
    inner->addWidget(feedback_);
    inner->addWidget(customWordsBoostDivider_);
    inner->addWidget(customWordsBoost_);
    inner->addWidget(vocabularyDivider());
    auto* snippetHeader = new QHBoxLayout;
    snippetHeader->setSpacing(9);
    snippetTitle_->setTextFont(VelmoraTextStyle::subheadline(QFont::DemiBold));
    snippetHeader->addWidget(snippetTitle_);
    snippetHeader->addStretch(1);
    snippetHeader->addWidget(snippetCount_);
    inner->addLayout(snippetHeader);
    inner->addWidget(snippetExplanation_);
    inner->addWidget(snippetList_);
    auto* snippetAddRow = new QHBoxLayout;
    snippetAddRow->setSpacing(8);
    // The shortcut field stops growing at this width, and the replacement field, which has the
    // stretch factor, takes the rest of the line.
    snippetShortcut_->setMaximumWidth(shortcutFieldWidth);
    setAccessibilityIdentifier(*snippetShortcut_, "snippets.shortcut_input");
    setAccessibilityIdentifier(*snippetReplacement_, "snippets.replacement_input");
    setAccessibilityIdentifier(*snippetAdd_, "snippets.add");
    snippetAddRow->addWidget(snippetShortcut_);
    snippetAddRow->addWidget(snippetReplacement_, 1);
    snippetAddRow->addWidget(snippetAdd_);
    inner->addLayout(snippetAddRow);
    inner->addWidget(vocabularyDivider());
    auto* voiceBlock = new QVBoxLayout;
    voiceBlock->setSpacing(6);
    voiceBlock->addWidget(voiceCommands_);
    voiceBlock->addWidget(voiceCommandsExplanation_);
    inner->addLayout(voiceBlock);
    inner->addWidget(vocabularyDivider());
    auto* fillerBlock = new QVBoxLayout;
    fillerBlock->setSpacing(6);
    fillerBlock->addWidget(fillerWords_);
    fillerBlock->addWidget(fillerWordsExplanation_);
    inner->addLayout(fillerBlock);
    column.addWidget(body_);

    QObject::connect(vocabularyField_, &QLineEdit::returnPressed, this, [this] { addVocabularyEntry(); });
    QObject::connect(vocabularyField_, &QLineEdit::textChanged, this, [this] { updateAddButtons(); });
    QObject::connect(vocabularyAdd_, &QAbstractButton::clicked, this, [this] { addVocabularyEntry(); });
    // Return in the shortcut field adds the snippet if the replacement is already usable;
    // otherwise it moves on to the replacement field. Typing a shortcut, Return, a replacement and
    // Return thus enters a snippet without the mouse.
    QObject::connect(snippetShortcut_, &QLineEdit::returnPressed, this, [this] {
        if (TextSnippets::normalizedReplacement(snippetReplacement_->text().toStdString())) {
            addTextSnippetEntry();
        } else {
            snippetReplacement_->setFocus(Qt::OtherFocusReason);
        }
    });
    QObject::connect(snippetReplacement_, &QLineEdit::returnPressed, this, [this] { addTextSnippetEntry(); });
    for (QLineEdit* field : {snippetShortcut_, snippetReplacement_}) {
        QObject::connect(field, &QLineEdit::textChanged, this, [this] { updateAddButtons(); });
    }
    QObject::connect(snippetAdd_, &QAbstractButton::clicked, this, [this] { addTextSnippetEntry(); });
    // A switch writes only a real change, so the stored value is written
    // once per change.
    voiceCommands_->setOnChange([this](bool on) {
        if (dashboard_.model().voiceCommandsEnabled() != on) dashboard_.model().setVoiceCommandsEnabled(on);
    });
    fillerWords_->setOnChange([this](bool on) {
        if (dashboard_.model().fillerWordsRemovalEnabled() != on) dashboard_.model().setFillerWordsRemovalEnabled(on);
    });
    // The icons are rendered in a fixed colour and the feedback label gets an explicit one, so
    // neither would follow a switch between light and dark by itself.
    PaletteFollower::follow(*this, [this] {
        for (VelmoraSettingsBezelButton* add : {vocabularyAdd_, snippetAdd_})
            add->setIcon(VelmoraSymbol::icon("plus", add->palette().color(QPalette::ButtonText)));
        chevron_->setColor(palette().color(QPalette::WindowText));
        updateFeedback();
    });
}

// The section counts as open when there is no defaults store and also when the flag has never been
// written.
bool DashboardVocabularySettings::isVocabularyExpanded() const {
    const auto& defaults = dashboard_.defaults();
    return !defaults || defaults->boolValue(expandedKey).value_or(true);
}

// The order matters. The flag is written first because update() reads it back through
// isVocabularyExpanded(), and the animations start before update() so that it sees them running
// and does not jump the chevron or the body to the final state.
void DashboardVocabularySettings::setVocabularyExpanded(bool expanded) {
    if (const auto& defaults = dashboard_.defaults())
        defaults->set(platform::foundation::JsonValue(expanded), expandedKey);
    chevron_->turn(expanded ? 90 : 0, true);
    VelmoraMotion::setShown(*body_, expanded, VelmoraMotion::Durations::disclosureSeconds);
    update();
}

// Brings the card in line with the model and can be called at any time, repeatedly. It leaves
// alone what the user is in the middle of: running animations, the pronunciation field that has
// focus, and the text typed into the add fields.
void DashboardVocabularySettings::update() {
    AppModel& model = dashboard_.model();
    DashboardModelOperations& operations = dashboard_.operations();
    const InterfaceLanguage language = model.interfaceLanguage();
    const auto text = [language](std::string_view key) { return L10n::string(key, language); };
    const bool busy = dashboard_.settingsAreDisabled();
    const bool expanded = isVocabularyExpanded();

    // The chevron points right, and down while the section is open; the
    // other dashboard window's change shows here without an animation.
    if (!VelmoraMotion::running(*chevron_, "rotation")) chevron_->setRotation(expanded ? 90 : 0);
    header_->setAccessibleName(QString::fromStdString(text(expanded ? "vocabulary.collapse" : "vocabulary.expand")));
    headerTitle_->set(text("vocabulary.title"), "text.badge.plus");
    vocabularyCount_->setCount(model.vocabularyEntries().size());
    snippetCount_->setCount(model.textSnippets().size());
    // While the body is opening or closing, its visibility belongs to the animation; setting it
    // here would cut the movement short.
    if (!VelmoraMotion::isChanging(*body_)) body_->setVisible(expanded);

    // The rows contain translated placeholders, tooltips and button texts but are rebuilt only
    // when their entries change. Emptying the remembered lists forces a rebuild, because an empty
    // optional compares unequal to any vector, even one without elements. The same comparison
    // builds the "empty" row the first time.
    const bool languageChanged = shownLanguage_ != static_cast<int>(language);
    if (languageChanged) {
        shownLanguage_ = static_cast<int>(language);
        shownEntries_.reset();
        shownSnippets_.reset();
    }
    vocabularyExplanation_->setText(QString::fromStdString(text("vocabulary.explanation")));
    // Skipping the rebuild when nothing changed also preserves the focus, cursor and text
    // selection in the existing rows.
    if (shownEntries_ != model.vocabularyEntries()) {
        rebuildVocabularyRows(model.vocabularyEntries());
        closeRemovedRow(*vocabularyRows_);
    }
    // Spoken forms show what the controller keeps, except in the field
    // being typed in.
    for (QLineEdit* field : vocabularyList_->findChildren<QLineEdit*>(QString::fromLatin1(pronunciationFieldName))) {
        const std::string entry = field->property("entry").toString().toStdString();
        const QString stored = QString::fromStdString(operations.vocabularyPronunciation(entry));
        // Each keystroke is passed to the operations, which may keep a different form than was
        // typed. Writing that back into the focused field would change the text under the cursor,
        // so it waits until the field is left.
        if (!field->hasFocus() && field->text() != stored) field->setText(stored);
        field->setEnabled(!busy);
    }
    for (QToolButton* remove : findChildren<QToolButton*>(QString::fromLatin1(removeButtonName))) {
        remove->setEnabled(!busy);
    }
    vocabularyField_->setPlaceholderText(QString::fromStdString(text("vocabulary.placeholder")));
    vocabularyAdd_->setText(QString::fromStdString(text("common.add")));
    updateFeedback();

    // The divider is hidden together with the section it introduces, so that two dividers do not
    // end up next to each other.
    const bool showsBoost = operations.showsCustomWordsBoost();
    customWordsBoostDivider_->setVisible(showsBoost);
    customWordsBoost_->setVisible(showsBoost);
    if (showsBoost) customWordsBoost_->update();

    snippetTitle_->set(text("snippets.title"), "text.quote");
    snippetExplanation_->setText(QString::fromStdString(text("snippets.explanation")));
    if (shownSnippets_ != model.textSnippets()) {
        rebuildSnippetRows(model.textSnippets());
        closeRemovedRow(*snippetRows_);
    }
    snippetShortcut_->setPlaceholderText(QString::fromStdString(text("snippets.shortcut.placeholder")));
    snippetReplacement_->setPlaceholderText(QString::fromStdString(text("snippets.replacement.placeholder")));
    snippetShortcut_->setEnabled(!busy);
    snippetReplacement_->setEnabled(!busy);
    snippetAdd_->setText(QString::fromStdString(text("common.add")));
    updateAddButtons();

    voiceCommands_->setTitle(text("snippets.voice_commands.title"), text("snippets.voice_commands.title"));
    // If setting the switch triggers its change handler, the handler finds the model already at
    // this value and writes nothing, so a refresh does not turn into a new change.
    voiceCommands_->setIsOn(model.voiceCommandsEnabled());
    voiceCommands_->setIsEnabled(!busy);
    voiceCommandsExplanation_->setText(QString::fromStdString(text("snippets.voice_commands.explanation")));
    fillerWords_->setTitle(text("filler_words.title"), text("filler_words.title"));
    fillerWords_->setIsOn(model.fillerWordsRemovalEnabled());
    fillerWords_->setIsEnabled(!busy);
    fillerWordsExplanation_->setText(QString::fromStdString(text("filler_words.explanation")));
}

// Runs after each edit and from update(), since both the typed text and the busy state decide. The
// snippet button needs both fields to be usable; a valid shortcut with no usable replacement
// leaves it disabled.
void DashboardVocabularySettings::updateAddButtons() {
    const bool busy = dashboard_.settingsAreDisabled();
    vocabularyAdd_->setEnabled(!busy && nonEmpty(vocabularyField_->text().toStdString()).has_value());
    snippetAdd_->setEnabled(!busy && TextSnippets::normalizedShortcut(snippetShortcut_->text().toStdString()) &&
                            TextSnippets::normalizedReplacement(snippetReplacement_->text().toStdString()));
}

// The label is hidden when there is no message, so it takes up no space in the column.
void DashboardVocabularySettings::updateFeedback() {
    feedback_->setVisible(vocabularyFeedback_.has_value());
    if (!vocabularyFeedback_) return;
    feedback_->setText(QString::fromStdString(*vocabularyFeedback_));
    VelmoraTextStyle::setTextColor(*feedback_, vocabularyFeedbackIsError_ ? VelmoraTextStyle::orange()
                                                                          : VelmoraTextStyle::secondary(*this));
}

// Only the list the row was removed from may use the picture. update() calls this for both lists
// if both were rebuilt, and the layout check keeps a removed word from being animated among the
// snippets. The reset makes sure a picture is played once.
void DashboardVocabularySettings::closeRemovedRow(QVBoxLayout& rows) {
    if (!removedRow_ || removedRow_->layout != &rows) return;
    VelmoraMotion::closeRemovedRow(*removedRow_, VelmoraMotion::Durations::removalSeconds);
    removedRow_.reset();
}

// The entries are remembered before the rows are built, so the next update() compares against
// exactly what is shown. All rows are replaced, even if a single entry changed.
void DashboardVocabularySettings::rebuildVocabularyRows(const std::vector<std::string>& entries) {
    shownEntries_ = entries;
    clear(*vocabularyRows_);
    const InterfaceLanguage language = dashboard_.model().interfaceLanguage();
    if (entries.empty()) {
        vocabularyRows_->addWidget(emptyRow("text.badge.plus", L10n::string("vocabulary.empty", language)));
        return;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string entry = entries[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("row"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(12);
        auto* label = new QLabel(QString::fromStdString(entry));
        label->setTextFormat(Qt::PlainText);
        label->setFont(VelmoraTextStyle::callout());
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
        layout->addStretch(1);
        auto* pronunciation = new QLineEdit;
        pronunciation->setObjectName(QString::fromLatin1(pronunciationFieldName));
        // update() reads the entry back from this property to look up the stored pronunciation,
        // since the field's own text holds only the spoken form.
        pronunciation->setProperty("entry", QString::fromStdString(entry));
        pronunciation->setFont(VelmoraTextStyle::callout());
        pronunciation->setMaximumWidth(pronunciationFieldWidth);
        pronunciation->setPlaceholderText(
            QString::fromStdString(L10n::string("vocabulary.soundsLike.placeholder", language)));
        const QString help = QString::fromStdString(L10n::string("vocabulary.soundsLike.help", language, {entry}));
        pronunciation->setToolTip(help);
        pronunciation->setAccessibleName(help);
        pronunciation->setText(QString::fromStdString(dashboard_.operations().vocabularyPronunciation(entry)));
        // textEdited is emitted for the user's typing but not for setText(), so values that
        // update() puts into the field are not written back to the operations.
        QObject::connect(pronunciation, &QLineEdit::textEdited, this, [this, entry](const QString& typed) {
            dashboard_.operations().setVocabularyPronunciation(typed.toStdString(), entry);
        });
        // Once the field is left it shows what the controller kept.
        QObject::connect(pronunciation, &QLineEdit::editingFinished, this, [this, pronunciation, entry] {
            pronunciation->setText(QString::fromStdString(dashboard_.operations().vocabularyPronunciation(entry)));
        });
        layout->addWidget(pronunciation);
        auto* remove = removeButton(*row, language, entry);
        // The entry is captured by value because the handler outlives the list passed in. The
        // picture has to be taken first, while the row is still in the layout, as an update()
        // inside the removal call takes it out. The reset afterwards drops a picture that no
        // update() used, so it cannot show up at some later rebuild.
        QObject::connect(remove, &QToolButton::clicked, this, [this, entry, row] {
            removedRow_ = VelmoraMotion::pictureOfRow(*row, *vocabularyRows_);
            dashboard_.operations().removeVocabularyEntry(entry);
            removedRow_.reset();
            vocabularyFeedback_.reset();
            updateFeedback();
        });
        layout->addWidget(remove);
        vocabularyRows_->addWidget(row);
        // Dividers go between rows only: three entries give two dividers, a single entry none.
        if (i + 1 < entries.size()) vocabularyRows_->addWidget(vocabularyDivider());
    }
}

// Works like rebuildVocabularyRows(), but the rows are read-only. Changing a snippet means adding
// its shortcut again with another replacement.
void DashboardVocabularySettings::rebuildSnippetRows(const std::vector<TextSnippet>& snippets) {
    shownSnippets_ = snippets;
    clear(*snippetRows_);
    const InterfaceLanguage language = dashboard_.model().interfaceLanguage();
    if (snippets.empty()) {
        snippetRows_->addWidget(emptyRow("text.quote", L10n::string("snippets.empty", language)));
        return;
    }
    for (std::size_t i = 0; i < snippets.size(); ++i) {
        const TextSnippet& snippet = snippets[i];
        auto* row = new SnippetRow;
        row->setObjectName(QStringLiteral("row"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(12);
        auto* shortcut = new QLabel(QString::fromStdString(snippet.shortcut));
        shortcut->setTextFormat(Qt::PlainText);
        QFont shortcutFont = VelmoraTextStyle::callout();
        shortcutFont.setWeight(QFont::Medium);
        shortcut->setFont(shortcutFont);
        shortcut->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(shortcut);
        // This hands the spacer over to the layout, which deletes it with the row. It must be
        // added once and no more, or it would be deleted twice.
        layout->addItem(row->arrowPlace());
        // The layout adds no spacing after an empty place by itself.
        layout->addSpacing(layout->spacing());
        auto* replacement = new QLabel(QString::fromStdString(snippet.replacement));
        replacement->setTextFormat(Qt::PlainText);
        replacement->setFont(VelmoraTextStyle::callout());
        replacement->setWordWrap(true);
        // Limits a long replacement to two lines: with a line spacing of 16 the maximum height is
        // 34. The font has to be set before this, since the metrics are read from the label.
        replacement->setMaximumHeight(2 * replacement->fontMetrics().lineSpacing() + 2);
        replacement->setTextInteractionFlags(Qt::TextSelectableByMouse);
        PaletteFollower::follow(*row, [row, replacement] {
            VelmoraTextStyle::setTextColor(*replacement, VelmoraTextStyle::secondary(*row));
        });
        layout->addWidget(replacement, 1);
        auto* remove = removeButton(*row, language, snippet.shortcut);
        // Copied because snippet refers into the list passed in, which is no longer valid when the
        // button is clicked.
        const std::string key = snippet.shortcut;
        QObject::connect(remove, &QToolButton::clicked, this, [this, key, row] {
            AppModel& model = dashboard_.model();
            removedRow_ = VelmoraMotion::pictureOfRow(*row, *snippetRows_);
            model.setTextSnippets(TextSnippets::removing(key, model.textSnippets()));
            removedRow_.reset();
        });
        layout->addWidget(remove);
        snippetRows_->addWidget(row);
        if (i + 1 < snippets.size()) snippetRows_->addWidget(vocabularyDivider());
    }
}

// Leaves the decision whether the text is acceptable to the operations and turns the result into a
// message. The field is cleared only after a successful addition; a duplicate or invalid text
// stays so it can be corrected. Focus returns to the field in each case, so several words can be
// entered in a row.
void DashboardVocabularySettings::addVocabularyEntry() {
    const CustomVocabulary::AdditionResult result =
        dashboard_.operations().addVocabularyEntry(vocabularyField_->text().toStdString());
    const InterfaceLanguage language = dashboard_.model().interfaceLanguage();
    using Result = CustomVocabulary::AdditionResult;
    if (const auto* added = std::get_if<Result::Added>(&result.value)) {
        vocabularyField_->clear();
        vocabularyFeedback_ = L10n::string("vocabulary.added", language, {added->entry});
        vocabularyFeedbackIsError_ = false;
    } else if (const auto* duplicate = std::get_if<Result::Duplicate>(&result.value)) {
        vocabularyFeedback_ = L10n::string("vocabulary.duplicate", language, {duplicate->existing});
        vocabularyFeedbackIsError_ = true;
    } else {
        // Invalid is the alternative left after the two checks above; std::get would throw if the
        // result held anything else.
        switch (std::get<Result::Invalid>(result.value).reason) {
        case CustomVocabulary::InvalidEntryReason::empty:
            vocabularyFeedback_ = L10n::string("vocabulary.invalid.empty", language);
            break;
        case CustomVocabulary::InvalidEntryReason::separator:
            vocabularyFeedback_ = L10n::string("vocabulary.invalid.separator", language);
            break;
        case CustomVocabulary::InvalidEntryReason::tooLong:
            // The number only fills in the message. The length was already judged when the entry
            // was passed to the operations.
            vocabularyFeedback_ = L10n::string("vocabulary.invalid.too_long", language, {std::int64_t{80}});
            break;
        case CustomVocabulary::InvalidEntryReason::limit:
            vocabularyFeedback_ = L10n::string("vocabulary.invalid.limit", language, {std::int64_t{250}});
            break;
        }
        vocabularyFeedbackIsError_ = true;
    }
    updateFeedback();
    vocabularyField_->setFocus(Qt::OtherFocusReason);
}

void DashboardVocabularySettings::addTextSnippetEntry() {
    const std::string shortcut = snippetShortcut_->text().toStdString();
    const std::string replacement = snippetReplacement_->text().toStdString();
    // Return in the replacement field gets here without passing through the add button, so its
    // disabled state does not protect this path and both texts are checked again.
    if (!TextSnippets::normalizedShortcut(shortcut)) return;
    if (!TextSnippets::normalizedReplacement(replacement)) return;
    AppModel& model = dashboard_.model();
    // A copy, since the size from before the change is still needed after the model has been given
    // the new list.
    const std::vector<TextSnippet> before = model.textSnippets();
    // Compares ids and not the typed shortcuts, so "new" means what TextSnippet itself treats as a
    // different snippet.
    const std::string id = TextSnippet{shortcut, replacement}.id();
    const bool isNew =
        std::none_of(before.begin(), before.end(), [&](const TextSnippet& snippet) { return snippet.id() == id; });
    model.setTextSnippets(TextSnippets::adding(shortcut, replacement, before));
    // A new shortcut that found no room: keep what was typed.
    if (isNew && model.textSnippets().size() <= before.size()) return;
    snippetShortcut_->clear();
    snippetReplacement_->clear();
    snippetShortcut_->setFocus(Qt::OtherFocusReason);
}

} // namespace velmora
