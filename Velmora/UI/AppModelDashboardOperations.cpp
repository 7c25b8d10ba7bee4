/*
 * Carries out the dashboard's requests by passing them to the one AppModel it was built with, so
 * results and side effects are the controller's own. Nothing is cached: a getter asks the model
 * again on each call. A few methods do more than forward: they choose the model call that fits a
 * hotkey slot, turn a missing store into a size of zero, or open a session's folder through Qt.
 * Dashboard widgets reach all of this through the DashboardModelOperations interface.
 */
#include "Velmora/UI/AppModelDashboardOperations.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace velmora {

std::vector<AppLanguage> AppModelDashboardOperations::selectableLanguages() const {
    return model_.selectableLanguages();
}

std::string AppModelDashboardOperations::selectedLanguageSupportDetail() const {
    return model_.selectedLanguageSupportDetail();
}

bool AppModelDashboardOperations::selectedHotKeyNeedsAccessibility() const {
    return model_.selectedHotKeyNeedsAccessibility();
}

// Only `toggle` is tested by name; any other slot gets the push-to-talk answer. hotKeySelection()
// splits the slots in the same way, so a slot added to the enum needs a branch in both.
bool AppModelDashboardOperations::hotKeyNeedsAccessibility(HotKeySlot slot) const {
    return slot == HotKeySlot::toggle ? model_.toggleHotKeyNeedsAccessibility()
                                      : model_.pushToTalkHotKeyNeedsAccessibility();
}

std::optional<GlobalHotKeyTrigger> AppModelDashboardOperations::hotKeySelection(HotKeySlot slot) const {
    return slot == HotKeySlot::toggle ? model_.toggleHotKeySelection() : model_.pushToTalkHotKeySelection();
}

void AppModelDashboardOperations::toggleDictation() {
    // The optional argument is left empty, as in the onboarding's version of this call.
    model_.toggleDictation(std::nullopt);
}

void AppModelDashboardOperations::reloadLanguageCatalog() {
    model_.reloadLanguageCatalog();
}

void AppModelDashboardOperations::setHotKeySelection(std::optional<GlobalHotKeyTrigger> selection, HotKeySlot slot) {
    model_.setHotKeySelection(selection, slot);
}

void AppModelDashboardOperations::requestMicrophone() {
    model_.requestMicrophone();
}

void AppModelDashboardOperations::requestAccessibility() {
    model_.requestAccessibility();
}

void AppModelDashboardOperations::scheduleDashboardPermissionRefresh() {
    model_.scheduleDashboardPermissionRefresh();
}

void AppModelDashboardOperations::prepareLocalSpeechRecognition() {
    model_.prepareLocalSpeechRecognition();
}

CustomVocabulary::AdditionResult AppModelDashboardOperations::addVocabularyEntry(const std::string& text) {
    return model_.addVocabularyEntry(text);
}

void AppModelDashboardOperations::removeVocabularyEntry(const std::string& entry) {
    model_.removeVocabularyEntry(entry);
}

std::string AppModelDashboardOperations::vocabularyPronunciation(const std::string& entry) const {
    return model_.vocabularyPronunciation(entry);
}

void AppModelDashboardOperations::setVocabularyPronunciation(const std::string& text, const std::string& entry) {
    model_.setVocabularyPronunciation(text, entry);
}

bool AppModelDashboardOperations::showsCustomWordsBoost() const {
    return model_.showsCustomWordsBoost();
}

// The switch in CustomWordsBoostSettings comes through here, while its cancel button stops the
// download through this class and then clears the flag on the model directly.
void AppModelDashboardOperations::setCustomWordsBoostEnabled(bool enabled) {
    model_.setCustomWordsBoostEnabled(enabled);
}

void AppModelDashboardOperations::startCustomWordsBoostDownload() {
    model_.startCustomWordsBoostDownload();
}

void AppModelDashboardOperations::stopCustomWordsBoostDownload() {
    model_.stopCustomWordsBoostDownload();
}

void AppModelDashboardOperations::deleteCustomWordsBoostData() {
    model_.deleteCustomWordsBoostData();
}

bool AppModelDashboardOperations::customWordsBoostDownloadIsRunning() const {
    return model_.isCustomWordsBoostDownloadRunning();
}

std::int64_t AppModelDashboardOperations::customWordsBoostStoredByteCount() const {
    // Bound by reference, so the store is neither copied nor taken over. Without a store the size
    // is 0, which keeps the dashboard's delete button hidden, since that needs at least 1 byte.
    const auto& store = model_.customWordsBoostStore();
    return store ? store->storedByteCount() : 0;
}

void AppModelDashboardOperations::deleteAllSessions() {
    model_.deleteAllSessions();
}

void AppModelDashboardOperations::deleteRecovery(const RecoveryItem& item) {
    model_.deleteRecovery(item);
}

bool AppModelDashboardOperations::copyRecovery(const RecoveryItem& item) {
    return model_.copyRecovery(item);
}

void AppModelDashboardOperations::recoverAndCopy(const RecoveryItem& item, std::function<void(bool)> done) {
    // The callback is moved on to the controller, so `done` must not be used after this line.
    model_.recoverAndCopy(item, std::move(done));
}

void AppModelDashboardOperations::revealRecovery(const RecoveryItem& item) {
    // The session's own folder from the store, never a path from elsewhere.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(item.directoryURL.string())));
}

} // namespace velmora
