/*
 * Declares the dashboard's operations as a thin layer over the application controller, so that
 * widgets depend on an abstract interface and not on how the work is done.
 * ApplicationDashboardContent creates one object per dashboard and lends it to the view, which has
 * to be gone before the object is.
 */
#pragma once

#include "Velmora/UI/DashboardModelOperations.h"

namespace velmora {

// Declared only, as a reference is all the header needs; the source file includes the full type.
class AppModel;

// The dashboard's operations carried out by the application controller
// itself: each one forwards to the controller's operation of that name, and
// revealing a session opens its folder in the desktop's file manager.
class AppModelDashboardOperations final : public DashboardModelOperations {
public:
    // Keeps a reference and takes no ownership: the model has to outlive this object.
    explicit AppModelDashboardOperations(AppModel& model) : model_(model) {}

    std::vector<AppLanguage> selectableLanguages() const override;
    std::string selectedLanguageSupportDetail() const override;
    bool selectedHotKeyNeedsAccessibility() const override;
    bool hotKeyNeedsAccessibility(HotKeySlot slot) const override;
    std::optional<GlobalHotKeyTrigger> hotKeySelection(HotKeySlot slot) const override;

    void toggleDictation() override;
    void reloadLanguageCatalog() override;
    void setHotKeySelection(std::optional<GlobalHotKeyTrigger> selection, HotKeySlot slot) override;

    void requestMicrophone() override;
    void requestAccessibility() override;
    void scheduleDashboardPermissionRefresh() override;
    void prepareLocalSpeechRecognition() override;

    CustomVocabulary::AdditionResult addVocabularyEntry(const std::string& text) override;
    void removeVocabularyEntry(const std::string& entry) override;
    std::string vocabularyPronunciation(const std::string& entry) const override;
    void setVocabularyPronunciation(const std::string& text, const std::string& entry) override;

    bool showsCustomWordsBoost() const override;
    void setCustomWordsBoostEnabled(bool enabled) override;
    void startCustomWordsBoostDownload() override;
    void stopCustomWordsBoostDownload() override;
    void deleteCustomWordsBoostData() override;
    bool customWordsBoostDownloadIsRunning() const override;
    std::int64_t customWordsBoostStoredByteCount() const override;

    void deleteAllSessions() override;
    void deleteRecovery(const RecoveryItem& item) override;
    bool copyRecovery(const RecoveryItem& item) override;
    void recoverAndCopy(const RecoveryItem& item, std::function<void(bool)> done) override;
    void revealRecovery(const RecoveryItem& item) override;

private:
    // Constness stops at the reference: the const getters could still call operations that change
    // the model, so keeping them free of side effects is up to their bodies.
    AppModel& model_;
};

} // namespace velmora
