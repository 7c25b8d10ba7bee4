#pragma once

#include "Velmora/Domain/CapturedAudioAssessment.h"
#include "Velmora/Domain/RecoveryItem.h"
#include "Velmora/Localization/InterfaceLanguage.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QVBoxLayout;

namespace velmora {

class HistoryItemRow;

// The stored sessions, one row each with a divider between rows. It keeps
// nothing of its own: expansion, the flags and the actions come from its
// owner. A row keeps its own state (the copy confirmation) for as long as
// its session stays in the list.
class HistoryListView : public QWidget {
public:
    // What the rows are built from. The actions take no part in equality;
    // the object that carries them out stands in for them.
    struct Inputs {
        std::vector<RecoveryItem> items;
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

    // Whether the session's recording can be transcribed again: never when
    // it has a transcript (the recording is then not even opened), else
    // when its audio file is usable.
    static bool hasTranscribableAudio(const RecoveryItem& item, const AudioAssessor& assess);

    explicit HistoryListView(QWidget* parent = nullptr);

    // Rebuilds the rows unless the inputs equal the last ones; true when it
    // rebuilt.
    bool set(Inputs inputs, Actions actions);
    const Inputs& inputs() const { return inputs_; }

    // For tests: the clock of the relative times and the audio check.
    void setNow(std::function<platform::foundation::Date()> now) { now_ = std::move(now); }
    void setAudioAssessor(AudioAssessor assess) { assess_ = std::move(assess); }

    std::vector<HistoryItemRow*> rows() const;
    int dividerCount() const;

private:
    static void run(std::function<void(const RecoveryItem&)> action, const RecoveryItem& item);
    void rebuild();

    Inputs inputs_;
    Actions actions_;
    bool hasInputs_ = false;
    QVBoxLayout* column_;
    std::map<platform::foundation::Uuid, HistoryItemRow*> rows_;
    std::function<platform::foundation::Date()> now_;
    AudioAssessor assess_;
};

} // namespace velmora
