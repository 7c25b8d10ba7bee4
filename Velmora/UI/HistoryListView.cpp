#include "Velmora/UI/HistoryListView.h"

#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/UI/HistoryItemRow.h"
#include "Velmora/UI/HistoryRowPresentation.h"

#include <QFrame>
#include <QVBoxLayout>

namespace velmora {
namespace {

bool hasText(const std::optional<std::string>& text) {
    return text && nonEmpty(*text);
}

} // namespace

bool HistoryListView::hasTranscribableAudio(const RecoveryItem& item, const AudioAssessor& assess) {
    if (hasText(item.metadata.finalTranscript)) return false;
    if (hasText(item.metadata.rawTranscript)) return false;
    const std::optional<std::filesystem::path> audio = item.audioURL();
    if (!audio) return false;
    return std::holds_alternative<CapturedAudioAssessment::Usable>(assess(*audio).value);
}

HistoryListView::HistoryListView(QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)), now_(platform::foundation::Date::now),
      assess_([](const std::filesystem::path& file) { return CapturedAudioPolicy::assess(file); }) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
}

bool HistoryListView::set(Inputs inputs, Actions actions) {
    // New actions of the same owner over the same inputs change nothing.
    if (hasInputs_ && inputs == inputs_) return false;
    inputs_ = std::move(inputs);
    actions_ = std::move(actions);
    hasInputs_ = true;
    rebuild();
    return true;
}

void HistoryListView::rebuild() {
    // Rows and dividers leave the layout; rows of sessions still listed are
    // put back, so they keep their own state.
    while (QLayoutItem* entry = column_->takeAt(0)) {
        if (auto* divider = qobject_cast<QFrame*>(entry->widget())) {
            divider->hide();
            divider->deleteLater();
        }
        delete entry;
    }
    std::map<platform::foundation::Uuid, HistoryItemRow*> kept;
    const platform::foundation::Date now = now_();
    const std::string locale = resolvedLanguageCode(inputs_.interfaceLanguage);
    for (std::size_t index = 0; index < inputs_.items.size(); ++index) {
        const RecoveryItem& item = inputs_.items[index];
        HistoryItemRow::Inputs rowInputs;
        rowInputs.item = item;
        rowInputs.presentation = HistoryRowPresentation::make(
            item.metadata, hasTranscribableAudio(item, assess_),
            HistoryRowTimestampFormatter::string(item.metadata.updatedAt, now, locale), inputs_.interfaceLanguage);
        rowInputs.interfaceLanguage = inputs_.interfaceLanguage;
        rowInputs.isExpanded = inputs_.expandedItemIDs.contains(item.id());
        rowInputs.interactionIsDisabled = inputs_.interactionIsDisabled;
        rowInputs.transcriptionIsDisabled = inputs_.transcriptionIsDisabled;
        rowInputs.deletionIsDisabled = inputs_.activeSessionID == item.id();
        // The row runs a copy of each of these; each runs a copy of the
        // list's action, since the action may give the list new ones.
        HistoryItemRow::Actions rowActions{
            [this, item] {
                const auto copy = actions_.onCopy;
                return copy && copy(item);
            },
            [this, item] { run(actions_.onToggleExpansion, item); },
            [this, item] { run(actions_.onTranscribe, item); },
            [this, item] { run(actions_.onDeleteRequested, item); },
            [this, item] { run(actions_.onReveal, item); },
        };
        HistoryItemRow* row = nullptr;
        if (auto existing = rows_.find(item.id()); existing != rows_.end()) {
            row = existing->second;
            rows_.erase(existing);
            row->set(std::move(rowInputs), std::move(rowActions));
        } else {
            row = new HistoryItemRow(std::move(rowInputs), std::move(rowActions), now_);
        }
        kept[item.id()] = row;
        column_->addWidget(row);
        if (index + 1 < inputs_.items.size()) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setForegroundRole(QPalette::Mid);
            column_->addWidget(divider);
        }
    }
    for (auto& [id, row] : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_ = std::move(kept);
}

void HistoryListView::run(std::function<void(const RecoveryItem&)> action, const RecoveryItem& item) {
    if (action) action(item);
}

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
        if (qobject_cast<QFrame*>(column_->itemAt(i)->widget())) ++count;
    }
    return count;
}

} // namespace velmora
