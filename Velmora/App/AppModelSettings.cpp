#include "Velmora/App/AppModel.h"

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/unicode/UnicodeText.h"

// The small settings: appearance, the menu-bar item and the custom
// vocabulary with its spoken forms.

namespace velmora {

namespace {

constexpr std::string_view appearanceKey = "appAppearance";
constexpr std::string_view menuBarExtraKey = "showMenuBarExtra";
constexpr std::size_t maximumPronunciationCharacters = 80;

} // namespace

void AppModel::setAppearance(AppAppearance appearance) {
    if (appearance == appearance_) return;
    publishAppearance(appearance);
    environment_.defaults->set(std::string(rawValue(appearance)), appearanceKey);
    if (environment_.applyAppearance) environment_.applyAppearance(appearance);
}

void AppModel::setShowsMenuBarExtra(bool shows) {
    if (shows != showsMenuBarExtra_) {
        publishShowsMenuBarExtra(shows);
        environment_.defaults->set(shows, menuBarExtraKey);
    }
    // Asked every time: the item may have been removed behind our back.
    if (environment_.setMenuBarExtraVisible) environment_.setMenuBarExtraVisible(shows);
}

CustomVocabulary::AdditionResult AppModel::addVocabularyEntry(const std::string& entry) {
    CustomVocabulary::AdditionResult result = CustomVocabulary::adding(entry, vocabularyEntries_);
    if (const auto* added = std::get_if<CustomVocabulary::AdditionResult::Added>(&result.value)) {
        setVocabularyEntries(added->entries);
    }
    return result;
}

void AppModel::removeVocabularyEntry(const std::string& entry) {
    setVocabularyEntries(CustomVocabulary::removing(entry, vocabularyEntries_));
    TextMap pronunciations;
    for (const auto& [key, value] : vocabularyPronunciations_) {
        if (std::find(vocabularyEntries_.begin(), vocabularyEntries_.end(), key) != vocabularyEntries_.end()) {
            pronunciations.emplace(key, value);
        }
    }
    setVocabularyPronunciations(std::move(pronunciations));
}

std::string AppModel::vocabularyPronunciation(const std::string& entry) const {
    const auto found = vocabularyPronunciations_.find(entry);
    return found == vocabularyPronunciations_.end() ? std::string() : found->second;
}

void AppModel::setVocabularyPronunciation(const std::string& pronunciation, const std::string& entry) {
    // One line without the list separator, as the spoken form is stored.
    std::string cleaned = pronunciation;
    std::replace(cleaned.begin(), cleaned.end(), '\n', ' ');
    std::replace(cleaned.begin(), cleaned.end(), ',', ' ');
    std::string cut;
    std::size_t characters = 0;
    for (const std::string& character : platform::unicode::graphemeClusters(cleaned)) {
        if (characters++ == maximumPronunciationCharacters) break;
        cut += character;
    }
    TextMap pronunciations = vocabularyPronunciations_;
    if (cut.find_first_not_of(" \t") == std::string::npos) {
        pronunciations.erase(entry);
    } else {
        pronunciations[entry] = cut;
    }
    setVocabularyPronunciations(std::move(pronunciations));
}

bool AppModel::showsCustomWordsBoost() const {
    return !vocabularyEntries_.empty() || customWordsBoostEnabled_;
}

} // namespace velmora
