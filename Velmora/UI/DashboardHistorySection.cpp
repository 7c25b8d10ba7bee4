/*
 * Builds the collapsible history card once and then rewrites its texts, visibility and row actions
 * on every update(). The sessions stay in the model: the list reads them through a function given
 * to it here, and a stale flag tells update() when it has to read them again. Clicks go the other
 * way, to the dashboard's operations or its confirmation boxes. Which rows are open is held by
 * DashboardView, and whether the card is open is held in the user defaults, so update() reads both
 * back instead of keeping copies.
 */
#include "Velmora/UI/DashboardHistorySection.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/CountBadge.h"
#include "Velmora/UI/DashboardModelOperations.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/HistoryEmptyState.h"
#include "Velmora/UI/HistoryListView.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/VelmoraChevron.h"
#include "Velmora/UI/VelmoraMotion.h"
#include "Velmora/UI/VelmoraTextStyle.h"
#include "platform/foundation/UserDefaults.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

// The widgets are made without a parent and get one from the layouts they are added to. One left
// out of a layout would not be deleted with the card.
DashboardHistorySection::DashboardHistorySection(DashboardView& dashboard)
    : ProductCardStyle(14), dashboard_(dashboard), header_(new QToolButton), chevron_(new VelmoraChevron(8)),
      title_(new QLabel), retention_(new QLabel), storage_(new QLabel), count_(new CountBadge),
      deleteAll_(new QToolButton), body_(new QWidget), list_(new HistoryListView), counting_(new QLabel) {
    QBoxLayout& column = content();
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(10);

    auto* titleBlock = new QHBoxLayout(header_);
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->setSpacing(9);
    chevron_->setFixedSize(12, 12);
    chevron_->setRotation(isHistoryExpanded() ? 90 : 0);
    titleBlock->addWidget(chevron_);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_->setFont(VelmoraTextStyle::title3(QFont::DemiBold));
    retention_->setFont(VelmoraTextStyle::caption());
    titles->addWidget(title_);
    titles->addWidget(retention_);
    titleBlock->addLayout(titles);
    // The chevron and the labels lie on top of the header button. Mouse events pass through them,
    // so a click anywhere on the titles still toggles the card.
    for (QWidget* part :
         {static_cast<QWidget*>(chevron_), static_cast<QWidget*>(title_), static_cast<QWidget*>(retention_)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    header_->setAutoRaise(true);
    // The button does not count the labels laid out in it, so its height is worked out here: hints
    // of 22 and 16 give 22 + 16 + 6 = 44, where 2 of the 6 are the gap between the titles.
    header_->setMinimumHeight(title_->sizeHint().height() + retention_->sizeHint().height() + 6);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    headerRow->addWidget(header_, 1);
    QFont digits = VelmoraTextStyle::caption();
    digits.setStyleHint(QFont::Monospace);
    storage_->setFont(digits);
    headerRow->addWidget(storage_);
    headerRow->addWidget(count_);
    deleteAll_->setAutoRaise(true);
    VelmoraTextStyle::setDestructiveTextColor(*deleteAll_);
    headerRow->addWidget(deleteAll_);
    column.addLayout(headerRow);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    bodyColumn->addWidget(list_);
    counting_->setFont(VelmoraTextStyle::caption());
    counting_->setContentsMargins(0, 6, 0, 6);
    VelmoraTextStyle::makeWrapping(*counting_);
    bodyColumn->addWidget(counting_);
    column.addWidget(body_);
    // The return type is spelled out because a lambda would otherwise return the vector by value
    // and copy the whole history at each call. The model must outlive the list.
    list_->setItemSource(
        [&model = dashboard_.model()]() -> const std::vector<RecoveryItem>& { return model.recentItems(); });

    QObject::connect(header_, &QToolButton::clicked, this, [this] { setHistoryExpanded(!isHistoryExpanded()); });
    // Nothing is deleted here. This opens the dashboard's confirmation box, and the deletion runs
    // from that box's finished handler.
    QObject::connect(deleteAll_, &QToolButton::clicked, this, [this] { dashboard_.setIsConfirmingDeleteAll(true); });
    PaletteFollower::follow(*this, [this] {
        for (QLabel* label : {retention_, storage_, counting_})
            VelmoraTextStyle::setTextColor(*label, VelmoraTextStyle::secondary(*this));
        chevron_->setColor(palette().color(QPalette::WindowText));
    });
}

// The history counts as open unless false is stored: without a defaults store, or when the key
// gives no boolean, the answer is true.
bool DashboardHistorySection::isHistoryExpanded() const {
    const auto& defaults = dashboard_.defaults();
    return !defaults || defaults->boolValue(expandedKey).value_or(true);
}

// The order matters. The new state is stored first because update() reads it back through
// isHistoryExpanded(), and the two animations start before update() so that it finds them under
// way and does not jump to their end.
void DashboardHistorySection::setHistoryExpanded(bool expanded) {
    if (const auto& defaults = dashboard_.defaults())
        defaults->set(platform::foundation::JsonValue(expanded), expandedKey);
    chevron_->turn(expanded ? 90 : 0, true);
    VelmoraMotion::setShown(*body_, expanded, VelmoraMotion::Durations::disclosureSeconds);
    update();
}

void DashboardHistorySection::update() {
    AppModel& model = dashboard_.model();
    const InterfaceLanguage language = model.interfaceLanguage();
    const auto text = [language](std::string_view key) { return QString::fromStdString(L10n::string(key, language)); };
    const bool expanded = isHistoryExpanded();
    const std::vector<RecoveryItem>& items = model.recentItems();
    // A large history takes a while to list at the launch: until then its
    // emptiness and its size of nothing are not the user's.
    const bool counted = model.historyIsListed() || !items.empty();

    // The other dashboard window's change shows here without an animation.
    if (!VelmoraMotion::running(*chevron_, "rotation")) chevron_->setRotation(expanded ? 90 : 0);
    header_->setAccessibleName(text(expanded ? "history.collapse" : "history.expand"));
    title_->setText(text("history.title"));
    retention_->setText(text("history.retention"));
    // The header is a tool button, whose own size hint knows nothing of the
    // titles laid out in it: without this a long translation of the
    // retention line is cut off on a narrow window.
    header_->setMinimumWidth(header_->layout()->minimumSize().width());
    storage_->setText(QString::fromStdString(L10n::fileByteCount(model.storageBytes(), language)) + QLatin1Char(' ') +
                      text("common.local"));
    storage_->setToolTip(text("history.storage.help"));
    // Only one of three things shows in an open body. Not yet listed and no items: the counting
    // note, with the size hidden. Listed and no items: the empty state. Any items: the list, even
    // while the listing still runs.
    storage_->setVisible(counted);
    count_->setCount(items.size());
    count_->setVisible(!items.empty());
    counting_->setText(text("history.counting"));
    counting_->setVisible(!counted);
    deleteAll_->setText(text("common.delete"));
    deleteAll_->setToolTip(text("history.delete_all.help"));
    // With nothing listed but audio left on disk, deleting still helps.
    deleteAll_->setEnabled(!dashboard_.settingsAreDisabled() && !(items.empty() && model.storageBytes() == 0));

    // The empty state takes its language only when it is made, so a change of language replaces
    // it. Deleting a widget also takes it out of its layout, and the pointer is cleared so that
    // the next block makes a new one.
    if (emptyState_ && emptyStateLanguage_ != static_cast<int>(language)) {
        delete emptyState_;
        emptyState_ = nullptr;
    }
    if (!emptyState_) {
        emptyState_ = new HistoryEmptyState(language);
        emptyStateLanguage_ = static_cast<int>(language);
        body_->layout()->addWidget(emptyState_);
    }
    emptyState_->setVisible(counted && items.empty());
    list_->setVisible(!items.empty());
    // While the body is still opening or closing its visibility belongs to the animation; setting
    // it here would cut that short.
    if (!VelmoraMotion::isChanging(*body_)) body_->setVisible(expanded);

    HistoryListView::Inputs inputs;
    inputs.interfaceLanguage = language;
    inputs.expandedItemIDs = dashboard_.expandedHistoryItemIDs();
    // The two flags differ during a dictation: while recording, the rows can still be used but not
    // transcribed again. A running recovery or draining audio sets both, as settingsAreDisabled()
    // covers those too.
    inputs.interactionIsDisabled = model.isRecoveryProcessing() || model.isAudioDraining();
    inputs.transcriptionIsDisabled = dashboard_.settingsAreDisabled();
    if (model.currentMetadata()) inputs.activeSessionID = model.currentMetadata()->id;
    inputs.actionOwner = &model;
    HistoryListView::Actions actions;
    actions.onCopy = [this](const RecoveryItem& item) { return dashboard_.operations().copyRecovery(item); };
    actions.onToggleExpansion = [this](const RecoveryItem& item) {
        auto& expandedIDs = dashboard_.expandedHistoryItemIDs();
        // erase() returns how many IDs it removed. An open row gives 1 and is left closed; a
        // closed row gives 0, so its ID is inserted and it opens.
        if (!expandedIDs.erase(item.id())) expandedIDs.insert(item.id());
        update();
    };
    actions.onTranscribe = [this](const RecoveryItem& item) {
        // The answer comes after the transcription, when this section may be gone and the item
        // reference no longer valid. The guarded pointer turns null in the first case, and the
        // copied ID replaces the second.
        QPointer<DashboardHistorySection> section(this);
        const platform::foundation::Uuid id = item.id();
        dashboard_.operations().recoverAndCopy(item, [section, id](bool transcribed) {
            // A new transcript is shown opened, even if the row was closed
            // meanwhile.
            if (!section || !transcribed) return;
            section->dashboard_.expandedHistoryItemIDs().insert(id);
            section->update();
        });
    };
    actions.onDeleteRequested = [this](const RecoveryItem& item) { dashboard_.setPendingDeleteItem(item); };
    actions.onReveal = [this](const RecoveryItem& item) { dashboard_.operations().revealRecovery(item); };
    list_->set(std::move(inputs), std::move(actions));
    // The flag starts out true, so the first update reads the sessions even if no change was
    // announced. The list has its new inputs and actions before it is told to read.
    if (itemsAreStale_) {
        itemsAreStale_ = false;
        list_->itemsChanged();
    }
}

} // namespace velmora
