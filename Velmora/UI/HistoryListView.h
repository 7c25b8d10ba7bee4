#pragma once

#include "Velmora/Domain/CapturedAudioAssessment.h"
#include "Velmora/Domain/RecoveryItem.h"
#include "Velmora/Localization/InterfaceLanguage.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"

#include <QWidget>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QFrame;
class QVBoxLayout;

namespace velmora {

class HistoryItemRow;
class VelmoraSettingsBezelButton;

// The stored sessions, one row each with a divider between rows. Rows are
// made only for the sessions shown: the newest page at first, one more page
// each time the button at the end is pressed, so the cost of the list
// follows what is on the screen, not what is stored. Changes reach only the
// rows they concern: a changed session updates its own row, a session that
// leaves takes its row with it, one that enters makes one new row, and the
// flags are set on the rows shown. A row keeps its own state (the copy
// confirmation) for as long as its session stays shown. Expansion, the
// flags and the actions come from the owner.
class HistoryListView : public QWidget {
public:
    // Enough rows to fill a tall window.
    static constexpr std::size_t pageSize = 50;

    // What the rows are built from besides the sessions. The actions take
    // no part in equality; the object that carries them out stands in for
    // them.
    struct Inputs {
        InterfaceLanguage interfaceLanguage = InterfaceLanguage::english;
        std::set<platform::foundation::Uuid> expandedItemIDs;
        bool interactionIsDisabled = false;
        bool transcriptionIsDisabled = false;
        std::optional<platform::foundation::Uuid> activeSessionID;
        const void* actionOwner = nullptr;
        bool operator==(const Inputs&) const = default;
    };
    struct Actions {
        std::function<bool(const RecoveryItem&)> onCopy;
        std::function<void(const RecoveryItem&)> onToggleExpansion;
        std::function<void(const RecoveryItem&)> onTranscribe;
        std::function<void(const RecoveryItem&)> onDeleteRequested;
        std::function<void(const RecoveryItem&)> onReveal;
    };
    using AudioAssessor = std::function<CapturedAudioAssessment(const std::filesystem::path&)>;
    // The owner's sessions in display order; the list reads only as far as
    // it shows.
    using ItemSource = std::function<const std::vector<RecoveryItem>&()>;

    // Whether the session's recording can be transcribed again: never when
    // it has a transcript (the recording is then not even opened), else
    // when its audio file is usable.
    static bool hasTranscribableAudio(const RecoveryItem& item, const AudioAssessor& assess);

    explicit HistoryListView(QWidget* parent = nullptr);
    ~HistoryListView() override;

    // Where the sessions come from; read at the next itemsChanged().
    void setItemSource(ItemSource source) { source_ = std::move(source); }
    // The owner's sessions changed: the shown ones are read again and only
    // the rows whose session changed, left or entered are touched. The
    // recording of a row is judged again only when its session changed.
    void itemsChanged();

    // Sets the flags and expansion on the rows shown; a new interface
    // language presents them again. False, and the new actions are not
    // taken, when the inputs equal the last ones.
    bool set(Inputs inputs, Actions actions);
    const Inputs& inputs() const { return inputs_; }

    // Adds the next page of rows.
    void showMore();
    VelmoraSettingsBezelButton& showMoreButton() const { return *showMore_; }

    // For tests: the clock of the relative times and the audio check.
    void setNow(std::function<platform::foundation::Date()> now) { now_ = std::move(now); }
    void setAudioAssessor(AudioAssessor assess) { assess_ = std::move(assess); }

    std::vector<HistoryItemRow*> rows() const;
    int dividerCount() const;

private:
    struct Entry {
        HistoryItemRow* row = nullptr;
        QFrame* divider = nullptr;
        // Judged once per version of the session.
        bool hasTranscribableAudio = false;
    };

    static void run(std::function<void(const RecoveryItem&)> action, const HistoryItemRow& row);
    Entry makeEntry(const RecoveryItem& item);
    // Presents the row again over the given version of its session.
    void present(Entry& entry, const RecoveryItem& item);
    void applyInputs(Entry& entry);
    void placeEntries(std::vector<Entry> entries);

    ItemSource source_;
    Inputs inputs_;
    Actions actions_;
    bool hasInputs_ = false;
    std::size_t rowLimit_ = pageSize;
    QVBoxLayout* column_;
    VelmoraSettingsBezelButton* showMore_;
    // In display order, as they stand in the column.
    std::vector<Entry> entries_;
    std::function<platform::foundation::Date()> now_;
    AudioAssessor assess_;
};

} // namespace velmora
