#pragma once

#include "Velmora/UI/ProductCardStyle.h"

class QLabel;
class QToolButton;

namespace velmora {

class CountBadge;
class DashboardView;
class VelmoraChevron;
class HistoryEmptyState;
class HistoryListView;

// The history card: title and retention note, the space the stored audio
// takes, the number of sessions and the delete-all button, over the list of
// sessions (or the empty state, or a note that the history is still being
// counted). Whether it is open is remembered across launches.
class DashboardHistorySection : public ProductCardStyle {
public:
    static constexpr const char* expandedKey = "historyIsExpanded";

    explicit DashboardHistorySection(DashboardView& dashboard);

    // Reads the controller again. The sessions are read only after
    // itemsChanged(), and then only as far as the list shows them: the
    // other changes of the controller (a dictation's every step) set flags
    // on the rows shown and nothing more.
    void update();
    // The controller's list of sessions changed; the next update reads it.
    void itemsChanged() { itemsAreStale_ = true; }

    bool isHistoryExpanded() const;
    void setHistoryExpanded(bool expanded);

    QToolButton& header() const { return *header_; }
    VelmoraChevron& chevron() const { return *chevron_; }
    // The list or the empty state, under the header.
    QWidget& body() const { return *body_; }
    QLabel& storageLabel() const { return *storage_; }
    CountBadge& countBadge() const { return *count_; }
    QToolButton& deleteAllButton() const { return *deleteAll_; }
    HistoryListView& list() const { return *list_; }
    QWidget* emptyState() const { return emptyState_; }
    // Shown in the body until the launch's listing of the history is done.
    QLabel& countingNote() const { return *counting_; }

private:
    DashboardView& dashboard_;
    QToolButton* header_;
    VelmoraChevron* chevron_;
    QLabel* title_;
    QLabel* retention_;
    QLabel* storage_;
    CountBadge* count_;
    QToolButton* deleteAll_;
    QWidget* body_;
    HistoryListView* list_;
    QLabel* counting_;
    QWidget* emptyState_ = nullptr;
    int emptyStateLanguage_ = -1;
    bool itemsAreStale_ = true;
};

} // namespace velmora
