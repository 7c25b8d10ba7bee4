/*
 * Keeps a column of session rows in step with a source of stored sessions, up to a limit that
 * grows on request. itemsChanged() reads the source and reuses, makes or removes rows; set() takes
 * what holds for the list as a whole and passes on to each row only what differs. Both rely on
 * present() to turn a session and inputs_ into a row's inputs. The column alternates rows and
 * dividers, which placeEntries() depends on for its positions. Presses come back from the rows and
 * reach the list's actions with the session as it is then.
 */
#include "Velmora/UI/HistoryListView.h"

#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/HistoryItemRow.h"
#include "Velmora/UI/HistoryRowPresentation.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace velmora {
namespace {

bool hasText(const std::optional<std::string>& text) {
    return text && nonEmpty(*text);
}

// Static, so the reference stays valid after the call.
const std::vector<RecoveryItem>& noItems() {
    static const std::vector<RecoveryItem> empty;
    return empty;
}

} // namespace

// True only for a session without any text whose recording is judged usable. The stored fields are
// checked first, so the assessor is not called for a session that has a transcript or no audio
// path.
bool HistoryListView::hasTranscribableAudio(const RecoveryItem& item, const AudioAssessor& assess) {
    if (hasText(item.metadata.finalTranscript)) return false;
    if (hasText(item.metadata.rawTranscript)) return false;
    const std::optional<std::filesystem::path> audio = item.audioURL();
    if (!audio) return false;
    return std::holds_alternative<CapturedAudioAssessment::Usable>(assess(*audio).value);
}

// Clock and assessor start with working defaults. The button stays hidden until itemsChanged()
// finds more sessions than it shows, and its text uses the initial language, which set() replaces
// on a change.
HistoryListView::HistoryListView(QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout),
      showMore_(new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), false, true, 6, true))),
      now_(platform::foundation::Date::now),
      assess_([](const std::filesystem::path& file) { return CapturedAudioPolicy::assess(file); }) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    outer->addLayout(column_);
    setAccessibilityIdentifier(*showMore_, "history.show_more");
    showMore_->setText(QString::fromStdString(L10n::string("history.show_more", inputs_.interfaceLanguage)));
    showMore_->hide();
    outer->addWidget(showMore_, 0, Qt::AlignHCenter);
    QObject::connect(showMore_, &QAbstractButton::clicked, this, [this] { showMore(); });
}

HistoryListView::~HistoryListView() = default;

// Matches the sessions to the existing rows by id, so a row keeps its widget and state when its
// session moves. With 70 sessions and a limit of 50, 50 rows are shown and the button offers the
// rest.
void HistoryListView::itemsChanged() {
    const std::vector<RecoveryItem>& items = source_ ? source_() : noItems();
    const std::size_t shown = std::min(items.size(), rowLimit_);
    // A multimap, since a damaged store may list one session twice.
    std::multimap<platform::foundation::Uuid, Entry> previous;
    for (const Entry& entry : entries_) previous.emplace(entry.row->inputs().item.id(), entry);
    std::vector<Entry> next;
    next.reserve(shown);
    for (std::size_t index = 0; index < shown; ++index) {
        const RecoveryItem& item = items[index];
        if (auto found = previous.find(item.id()); found != previous.end()) {
            Entry entry = found->second;
            // Taking the entry out marks its row as used: a second session with the same id gets
            // another row, and what is left after the loop has no session any more. The entry was
            // copied first because erasing ends the iterator.
            previous.erase(found);
            // An equal session leaves its row untouched, and its audio is not assessed again.
            if (!(entry.row->inputs().item == item)) {
                entry.hasTranscribableAudio = hasTranscribableAudio(item, assess_);
                present(entry, item);
            }
            next.push_back(entry);
        } else {
            next.push_back(makeEntry(item));
        }
    }
    // Runs before placeEntries(), which compares by position and would otherwise find the old rows
    // in the way. The row may be the one whose press led here, so it is hidden now and destroyed
    // later from the event loop.
    for (auto& [id, entry] : previous) {
        column_->removeWidget(entry.row);
        column_->removeWidget(entry.divider);
        entry.row->hide();
        entry.row->deleteLater();
        entry.divider->deleteLater();
    }
    placeEntries(std::move(next));
    showMore_->setVisible(items.size() > shown);
}

void HistoryListView::placeEntries(std::vector<Entry> entries) {
    // Only what moved is taken out and put back: a session that enters at
    // the top is one insertion, the other rows keep their place in the
    // column and what the layout knows of their sizes.
    entries_.clear();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        // Entry 0 takes places 0 and 1, entry 1 places 2 and 3. If N enters before A and B, place
        // 0 holds A, so N and its divider go in there; A is then found at 2 and B at 4, both
        // unmoved.
        const int position = static_cast<int>(2 * index);
        QLayoutItem* current = column_->itemAt(position);
        if (!current || current->widget() != entry.row) {
            column_->removeWidget(entry.row);
            column_->removeWidget(entry.divider);
            column_->insertWidget(position, entry.row);
            column_->insertWidget(position + 1, entry.divider);
            entry.row->show();
        }
        // Every row but the last is followed by a divider.
        entry.divider->setVisible(index + 1 < entries.size());
    }
    entries_ = std::move(entries);
}

// present() finds no row in the entry and creates one. The audio result must be set before, since
// present() reads it. Row and divider have no parent until placeEntries() puts them into the
// column.
HistoryListView::Entry HistoryListView::makeEntry(const RecoveryItem& item) {
    Entry entry;
    entry.hasTranscribableAudio = hasTranscribableAudio(item, assess_);
    entry.divider = new QFrame;
    entry.divider->setFrameShape(QFrame::HLine);
    entry.divider->setForegroundRole(QPalette::Mid);
    present(entry, item);
    return entry;
}

// Callers that take the session from the row itself pass a copy, because the row's inputs are
// replaced in here.
void HistoryListView::present(Entry& entry, const RecoveryItem& item) {
    HistoryItemRow::Inputs rowInputs;
    rowInputs.item = item;
    rowInputs.presentation = HistoryRowPresentation::make(
        item.metadata, entry.hasTranscribableAudio,
        HistoryRowTimestampFormatter::string(item.metadata.updatedAt, now_(),
                                             resolvedLanguageCode(inputs_.interfaceLanguage)),
        inputs_.interfaceLanguage);
    rowInputs.interfaceLanguage = inputs_.interfaceLanguage;
    rowInputs.isExpanded = inputs_.expandedItemIDs.contains(item.id());
    rowInputs.interactionIsDisabled = inputs_.interactionIsDisabled;
    rowInputs.transcriptionIsDisabled = inputs_.transcriptionIsDisabled;
    // Only the session in use is kept from deletion, so this flag differs from row to row.
    rowInputs.deletionIsDisabled = inputs_.activeSessionID == item.id();
    if (entry.row) {
        // The row has no actions until setActions() below supplies them.
        entry.row->set(std::move(rowInputs), {});
    } else {
        entry.row = new HistoryItemRow(std::move(rowInputs), {}, now_);
    }
    // Each action hands the list's action the row's session as it is when
    // pressed, and runs a copy of it, since the action may give the list
    // new ones.
    HistoryItemRow* row = entry.row;
    // The lambdas hold the row and not the entry, since entries are copied and moved between
    // vectors while the row stays where it is. The row owns them, so they do not outlast it.
    entry.row->setActions({
        [this, row] {
            const auto copy = actions_.onCopy;
            const RecoveryItem item = row->inputs().item;
            return copy && copy(item);
        },
        [this, row] { run(actions_.onToggleExpansion, *row); },
        [this, row] { run(actions_.onTranscribe, *row); },
        [this, row] { run(actions_.onDeleteRequested, *row); },
        [this, row] { run(actions_.onReveal, *row); },
    });
}

// Returns whether the inputs were taken over; for equal ones the new actions are dropped too.
// hasInputs_ lets the first call through even if its inputs equal the defaults, as the actions
// would otherwise never arrive. The language is compared before the move overwrites the old one.
bool HistoryListView::set(Inputs inputs, Actions actions) {
    // New actions of the same owner over the same inputs change nothing.
    if (hasInputs_ && inputs == inputs_) return false;
    const bool languageChanged = inputs.interfaceLanguage != inputs_.interfaceLanguage;
    inputs_ = std::move(inputs);
    actions_ = std::move(actions);
    hasInputs_ = true;
    if (languageChanged) {
        showMore_->setText(QString::fromStdString(L10n::string("history.show_more", inputs_.interfaceLanguage)));
    }
    for (Entry& entry : entries_) {
        if (languageChanged) {
            // Copied out, since present() replaces the inputs this would refer to.
            const RecoveryItem item = entry.row->inputs().item;
            present(entry, item);
        } else {
            applyInputs(entry);
        }
    }
    return true;
}

// Does the least that brings a row up to date. If the active session changes from A to B and
// nothing else does, only those two rows get new flags.
void HistoryListView::applyInputs(Entry& entry) {
    const HistoryItemRow::Inputs& current = entry.row->inputs();
    const platform::foundation::Uuid& id = current.item.id();
    const bool expanded = inputs_.expandedItemIDs.contains(id);
    const bool deletionIsDisabled = inputs_.activeSessionID == id;
    // Expansion goes first because present() carries the flags as well. It also replaces what
    // current and id refer to, so neither is used afterwards.
    if (expanded != current.isExpanded) {
        const RecoveryItem item = current.item;
        present(entry, item);
        return;
    }
    if (current.interactionIsDisabled != inputs_.interactionIsDisabled ||
        current.transcriptionIsDisabled != inputs_.transcriptionIsDisabled ||
        current.deletionIsDisabled != deletionIsDisabled) {
        entry.row->setFlags(inputs_.interactionIsDisabled, inputs_.transcriptionIsDisabled, deletionIsDisabled);
    }
}

// The rows already shown are reused, so only the added page has to be built.
void HistoryListView::showMore() {
    rowLimit_ += pageSize;
    itemsChanged();
}

void HistoryListView::run(std::function<void(const RecoveryItem&)> action, const HistoryItemRow& row) {
    // The row's session as it is now, kept while the action may replace it.
    const RecoveryItem item = row.inputs().item;
    if (action) action(item);
}

// Read from the layout, so the order is the one on screen. HistoryItemRow declares no Q_OBJECT,
// hence dynamic_cast.
std::vector<HistoryItemRow*> HistoryListView::rows() const {
    std::vector<HistoryItemRow*> ordered;
    for (int i = 0; i < column_->count(); ++i) {
        if (auto* row = dynamic_cast<HistoryItemRow*>(column_->itemAt(i)->widget())) ordered.push_back(row);
    }
    return ordered;
}

int HistoryListView::dividerCount() const {
    int count = 0;
    for (int i = 0; i < column_->count(); ++i) {
        auto* divider = qobject_cast<QFrame*>(column_->itemAt(i)->widget());
        // isHidden() asks for the divider's own state, so the count holds while the list itself is
        // off screen. Three rows give 2, as the last divider is hidden.
        if (divider && !divider->isHidden()) ++count;
    }
    return count;
}

} // namespace velmora
