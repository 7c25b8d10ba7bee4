#pragma once

#include "Velmora/Domain/RecoveryItem.h"
#include "Velmora/Localization/InterfaceLanguage.h"
#include "Velmora/UI/HistoryRowPresentation.h"
#include "platform/foundation/Date.h"

#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <functional>

class QMessageBox;
class QScrollArea;
class QTimer;
class QToolButton;

namespace velmora {

class SymbolLabel;
class VelmoraChevron;
class VelmoraSettingsBezelButton;

// A session's time relative to now, refreshed every minute from the moment
// it was made.
class HistoryRelativeTimestamp : public QLabel {
public:
    static constexpr int refreshIntervalMilliseconds = 60'000;

    HistoryRelativeTimestamp(platform::foundation::Date date, InterfaceLanguage language,
                             std::function<platform::foundation::Date()> now, QWidget* parent = nullptr);

    void set(platform::foundation::Date date, InterfaceLanguage language);
    QTimer& timer() const { return *timer_; }

private:
    void refresh();

    platform::foundation::Date date_;
    InterfaceLanguage language_;
    std::function<platform::foundation::Date()> now_;
    QTimer* timer_;
};

// The copy confirmation of a history row: shown after a copy, hidden 1.2 s
// after the last one. The generation tells a late hide from a current one.
struct HistoryCopyFeedbackState {
    bool isVisible = false;
    std::int64_t generation = 0;
    bool operator==(const HistoryCopyFeedbackState&) const = default;
};

// One stored session in the history: status badge, headline and metadata
// line, copy or transcribe, delete, and a menu to show the folder or the
// technical details. Expansion belongs to the list; the row asks for it.
class HistoryItemRow : public QWidget {
public:
    static constexpr int copyFeedbackMilliseconds = 1200;

    struct Actions {
        std::function<bool()> onCopy;
        std::function<void()> onToggleExpansion;
        std::function<void()> onTranscribe;
        std::function<void()> onDeleteRequested;
        std::function<void()> onReveal;
    };
    struct Inputs {
        RecoveryItem item;
        HistoryRowPresentation presentation;
        InterfaceLanguage interfaceLanguage = InterfaceLanguage::english;
        bool isExpanded = false;
        bool interactionIsDisabled = false;
        bool transcriptionIsDisabled = false;
        bool deletionIsDisabled = false;
    };

    HistoryItemRow(Inputs inputs, Actions actions, std::function<platform::foundation::Date()> now = {},
                   QWidget* parent = nullptr);

    // The same session with new inputs; the copy confirmation stays.
    void set(Inputs inputs, Actions actions);
    void setActions(Actions actions) { actions_ = std::move(actions); }
    // Only the three disabling flags, all that a step of a dictation
    // changes: nothing else of the row is touched.
    void setFlags(bool interactionIsDisabled, bool transcriptionIsDisabled, bool deletionIsDisabled);
    const Inputs& inputs() const { return inputs_; }

    const HistoryCopyFeedbackState& copyFeedback() const { return copyFeedback_; }
    bool hasPendingCopyFeedbackReset() const;

    QLabel& headline() const { return *headline_; }
    QLabel& metadataLine() const { return *metadata_; }
    HistoryRelativeTimestamp& timestamp() const { return *timestamp_; }
    SymbolLabel& badge() const { return *badge_; }
    QToolButton& summaryButton() const { return *summaryButton_; }
    VelmoraChevron& chevron() const { return *chevron_; }
    VelmoraSettingsBezelButton& copyButton() const { return *copy_; }
    VelmoraSettingsBezelButton& transcribeButton() const { return *transcribe_; }
    QToolButton& deleteButton() const { return *delete_; }
    QToolButton& menuButton() const { return *menu_; }
    QScrollArea& transcriptArea() const { return *transcriptArea_; }
    QLabel& transcriptLabel() const { return *transcript_; }
    QMessageBox* detailsAlert() const { return details_; }
    void showDetails();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // Runs a copy of the action, which lives until it returns.
    static void run(std::function<void()> action);
    void update();
    void applyFlags();
    // Black or white by the appearance, weaker unless the contrast is
    // increased.
    void colorHeadline();
    // Asks the list to open or close the row; the list's answer, which
    // comes back through set(), opens or closes it over an animation.
    void toggleExpansion();
    void copyTranscript();

    Inputs inputs_;
    Actions actions_;
    HistoryCopyFeedbackState copyFeedback_;
    QTimer* copyFeedbackReset_;
    SymbolLabel* badge_;
    QToolButton* summaryButton_;
    VelmoraChevron* chevron_;
    QLabel* headline_;
    HistoryRelativeTimestamp* timestamp_;
    QLabel* metadata_;
    VelmoraSettingsBezelButton* copy_;
    VelmoraSettingsBezelButton* transcribe_;
    QToolButton* delete_;
    QToolButton* menu_;
    QAction* revealAction_;
    QAction* detailsAction_;
    QScrollArea* transcriptArea_;
    QLabel* transcript_;
    QMessageBox* details_ = nullptr;
    // What the headline shows of the title, made once per title.
    QString shownTitle_;
    // The transcript area is filled only while open, and again only after
    // the transcript changed.
    bool transcriptIsShown_ = false;
    bool shownExpanded_ = false;
    bool animatesExpansion_ = false;
};

} // namespace velmora
