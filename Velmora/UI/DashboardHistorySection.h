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
// sessions (or the empty state). Whether it is open is remembered across
// launches.
class DashboardHistorySection : public ProductCardStyle {
public:
    static constexpr const char* expandedKey = "historyIsExpanded";

    explicit DashboardHistorySection(DashboardView& dashboard);

    void update();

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
    QWidget* emptyState_ = nullptr;
    int emptyStateLanguage_ = -1;
};

} // namespace velmora
