#pragma once

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Domain/RecoveryItem.h"
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeySlot.h"
#include "Velmora/Languages/AppLanguage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What the dashboard asks of the application controller beyond its
// published properties: the values it derives from its settings and the
// operations behind the dashboard's controls. The dashboard re-reads the
// values whenever the controller announces a change.
class DashboardModelOperations {
public:
    virtual ~DashboardModelOperations() = default;

    // Values derived from the controller's state.
    virtual std::vector<AppLanguage> selectableLanguages() const = 0;
    virtual std::string selectedLanguageSupportDetail() const = 0;
    virtual bool selectedHotKeyNeedsAccessibility() const = 0;
    virtual bool hotKeyNeedsAccessibility(HotKeySlot slot) const = 0;
    // The slot's chosen trigger; absent while the slot is off.
    virtual std::optional<GlobalHotKeyTrigger> hotKeySelection(HotKeySlot slot) const = 0;

    // The dictation card.
    virtual void toggleDictation() = 0;
    virtual void reloadLanguageCatalog() = 0;
    virtual void setHotKeySelection(std::optional<GlobalHotKeyTrigger> selection, HotKeySlot slot) = 0;

    // Permissions and the local speech model.
    virtual void requestMicrophone() = 0;
    virtual void requestAccessibility() = 0;
    virtual void scheduleDashboardPermissionRefresh() = 0;
    virtual void prepareLocalSpeechRecognition() = 0;

    // The custom vocabulary; the controller normalises and checks what it
    // is given.
    virtual CustomVocabulary::AdditionResult addVocabularyEntry(const std::string& text) = 0;
    virtual void removeVocabularyEntry(const std::string& entry) = 0;
    virtual std::string vocabularyPronunciation(const std::string& entry) const = 0;
    virtual void setVocabularyPronunciation(const std::string& text, const std::string& entry) = 0;

    // The custom-words second pass.
    virtual bool showsCustomWordsBoost() const = 0;
    virtual void setCustomWordsBoostEnabled(bool enabled) = 0;
    virtual void startCustomWordsBoostDownload() = 0;
    virtual void stopCustomWordsBoostDownload() = 0;
    virtual void deleteCustomWordsBoostData() = 0;
    virtual bool customWordsBoostDownloadIsRunning() const = 0;
    virtual std::int64_t customWordsBoostStoredByteCount() const = 0;

    // History.
    virtual void deleteAllSessions() = 0;
    virtual void deleteRecovery(const RecoveryItem& item) = 0;
    // True when the session's transcript reached the clipboard.
    virtual bool copyRecovery(const RecoveryItem& item) = 0;
    // Transcribes the session's recording again; `done` gets whether a new
    // transcript was made, on the main thread.
    virtual void recoverAndCopy(const RecoveryItem& item, std::function<void(bool)> done) = 0;
    // Shows the session's folder in the desktop's file manager.
    virtual void revealRecovery(const RecoveryItem& item) = 0;
};

} // namespace velmora
