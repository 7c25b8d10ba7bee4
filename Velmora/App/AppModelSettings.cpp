#include "Velmora/App/AppModel.h"

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Cleanup/TextLengthLimit.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Localization/L10n.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/unicode/UnicodeText.h"

#include <unordered_map>
#include <unordered_set>

// The small settings: appearance, the menu-bar item and the custom
// vocabulary with its spoken forms; what of the stored vocabulary and
// snippets is read and used.

namespace velmora {

namespace {

using platform::log::LogType;

constexpr std::string_view appearanceKey = "appAppearance";
constexpr std::string_view menuBarExtraKey = "showMenuBarExtra";
// Skipped values the log names one by one; the rest it counts.
constexpr std::size_t namedSkippedValues = 10;

void logSkipped(std::string_view key, const std::vector<std::string>& skipped) {
    if (skipped.empty()) return;
    std::string named;
    for (std::size_t index = 0; index < skipped.size() && index < namedSkippedValues; ++index) {
        if (index > 0) named += ", ";
        named += skipped[index];
    }
    if (skipped.size() > namedSkippedValues) {
        named += " and " + std::to_string(skipped.size() - namedSkippedValues) + " more";
    }
    RuntimeDiagnostics::lifecycle().log(
        LogType::error, "Settings: " + std::to_string(skipped.size()) + " stored value(s) of \"" + std::string(key) +
                            "\" could not be used and are skipped: " + named +
                            ". The stored value stays as it is until it is changed, and is copied aside then.");
}

// A stored list that the settings would store in another form: used as
// read and tidied, left as it is until the user changes it, copied first.
void keepTidiedAside(platform::foundation::UserDefaults& defaults, std::string_view key) {
    defaults.keepCopyBeforeReplacing(key);
    RuntimeDiagnostics::lifecycle().log(
        LogType::defaultType,
        "Settings: the stored \"" + std::string(key) +
            "\" is used as the settings keep it (blank or repeated entries and extra spaces left out); the stored "
            "value stays as it is until it is changed, and is copied aside then.");
}

// Text of a file name that may be no UTF-8, as the user can read it.
std::string readableFileName(const std::filesystem::path& file) {
    return platform::unicode::repairedUtf8(file.string());
}

} // namespace

std::function<std::string(InterfaceLanguage)> AppModel::loadVocabularyAndSnippets() {
    auto& defaults = *environment_.defaults;
    const CustomVocabulary::StoredEntries vocabulary = CustomVocabulary::loadStored(defaults);
    const CustomVocabulary::StoredPronunciations pronunciations = CustomVocabulary::loadStoredPronunciations(defaults);
    const TextSnippets::StoredSnippets snippets = TextSnippets::loadStored(defaults);
    textSnippets_ = snippets.snippets;

    // Dictation, its records and the settings work on what the settings can
    // hold; whatever else is stored stays stored.
    vocabularyEntries_ = CustomVocabulary::entriesInUse(vocabulary.entries, &unusedVocabularyEntries_);
    std::unordered_set<std::string> foldedInUse;
    for (const std::string& entry : vocabularyEntries_) foldedInUse.insert(CustomVocabulary::foldedEntry(entry));
    std::unordered_map<std::string, std::size_t> unusedByFoldedForm;
    unusedVocabularyFoldedEntries_.reserve(unusedVocabularyEntries_.size());
    for (const std::string& entry : unusedVocabularyEntries_) {
        unusedVocabularyFoldedEntries_.push_back(CustomVocabulary::foldedEntry(entry));
        unusedByFoldedForm.emplace(unusedVocabularyFoldedEntries_.back(), unusedVocabularyFoldedEntries_.size() - 1);
    }
    // The spoken forms of the entries in use, as stored; those of unused
    // entries under the entry's own spelling, the exact key first.
    std::set<std::string> exactlyKeyed;
    for (const auto& [key, form] : pronunciations.pronunciations) {
        const std::string folded = CustomVocabulary::foldedEntry(key);
        if (foldedInUse.contains(folded)) {
            vocabularyPronunciations_.emplace(key, form);
        } else if (const auto unused = unusedByFoldedForm.find(folded); unused != unusedByFoldedForm.end()) {
            const std::string& entry = unusedVocabularyEntries_[unused->second];
            if (key == entry) {
                unusedVocabularyPronunciations_.insert_or_assign(entry, form);
                exactlyKeyed.insert(entry);
            } else if (!exactlyKeyed.contains(entry)) {
                unusedVocabularyPronunciations_.emplace(entry, form);
            }
        }
    }

    logSkipped(CustomVocabulary::entriesKey, vocabulary.skipped);
    logSkipped(CustomVocabulary::pronunciationsKey, pronunciations.skipped);
    logSkipped(TextSnippets::entriesKey, snippets.skipped);
    // A stored list read whole but kept in another form would be replaced
    // by the user's first change of something else in it.
    using platform::foundation::JsonValue;
    const auto storedEntries = defaults.object(CustomVocabulary::entriesKey);
    if (storedEntries && vocabulary.skipped.empty()) {
        const std::vector<std::string> entries = storedVocabularyEntries();
        if (*storedEntries != JsonValue(JsonValue::Array(entries.begin(), entries.end()))) {
            keepTidiedAside(defaults, CustomVocabulary::entriesKey);
        }
    }
    const auto storedPronunciations = defaults.object(CustomVocabulary::pronunciationsKey);
    if (storedPronunciations && pronunciations.skipped.empty()) {
        JsonValue::Object pairs;
        for (const auto& [entry, form] : storedVocabularyPronunciations()) pairs.emplace(entry, form);
        if (*storedPronunciations != JsonValue(std::move(pairs))) {
            keepTidiedAside(defaults, CustomVocabulary::pronunciationsKey);
        }
    }
    if (defaults.object(TextSnippets::entriesKey) && snippets.skipped.empty() &&
        defaults.data(TextSnippets::entriesKey) != TextSnippets::storedData(textSnippets_)) {
        keepTidiedAside(defaults, TextSnippets::entriesKey);
    }
    if (!unusedVocabularyEntries_.empty()) {
        RuntimeDiagnostics::lifecycle().log(
            LogType::defaultType,
            "Settings: the vocabulary holds " + std::to_string(unusedVocabularyEntries_.size()) +
                " entries beyond the " + std::to_string(vocabularyEntries_.size()) + " that dictation uses (at most " +
                std::to_string(CustomVocabulary::maximumEntryCount) + " of at most " +
                std::to_string(CustomVocabulary::maximumEntryCharacters) + " characters); they stay stored, unused.");
    }

    if (const auto setAside = defaults.setAsideFile()) {
        if (setAside->setAsideAs) {
            // The whole name: the folder is where the user finds it.
            return [name = readableFileName(*setAside->setAsideAs)](InterfaceLanguage language) {
                return L10n::string("settings.set_aside", language, {name});
            };
        }
        return [](InterfaceLanguage language) { return L10n::string("settings.unreadable", language); };
    }
    // Entries skipped for their length are said to be too long; the others
    // could not be read.
    const auto tooLong = static_cast<std::int64_t>(pronunciations.tooLong + snippets.tooLong);
    const auto unreadable =
        static_cast<std::int64_t>(vocabulary.skipped.size() + pronunciations.skipped.size() + snippets.skipped.size()) -
        tooLong;
    if (unreadable > 0 || tooLong > 0) {
        return [unreadable, tooLong](InterfaceLanguage language) {
            std::string notice;
            if (unreadable > 0) notice = L10n::plural("settings.values_skipped", language, unreadable);
            if (tooLong > 0) {
                if (!notice.empty()) notice += ' ';
                notice += L10n::plural("settings.values_too_long", language, tooLong);
            }
            return notice;
        };
    }
    if (!unusedVocabularyEntries_.empty()) {
        const auto used = static_cast<std::int64_t>(vocabularyEntries_.size());
        const auto unused = static_cast<std::int64_t>(unusedVocabularyEntries_.size());
        return [used, unused](InterfaceLanguage language) {
            return L10n::string("settings.vocabulary_unused", language, {used, unused});
        };
    }
    return {};
}

OptionalText AppModel::settingsNotice() const {
    if (!settingsNotice_) return std::nullopt;
    return settingsNotice_(interfaceLanguage_);
}

std::vector<std::string> AppModel::vocabularyOf(const SessionMetadata& record) const {
    // A record of an earlier version may carry any number of entries, and
    // the published list what a binding gave it.
    return CustomVocabulary::entriesInUse(record.vocabulary ? *record.vocabulary : vocabularyEntries_);
}

std::vector<std::string> AppModel::storedVocabularyEntries() const {
    // The stored list is clean and free of repeats; the published one keeps
    // what the user typed until the settings tidy it themselves. Entries
    // left unused follow those in use, unless one of them is in use now.
    std::vector<std::string> stored = CustomVocabulary::normalizedUniqueEntries(vocabularyEntries_);
    if (!unusedVocabularyEntries_.empty()) {
        std::unordered_set<std::string> folded;
        for (const std::string& entry : stored) folded.insert(CustomVocabulary::foldedEntry(entry));
        for (std::size_t index = 0; index < unusedVocabularyEntries_.size(); ++index) {
            if (!folded.contains(unusedVocabularyFoldedEntries_[index]))
                stored.push_back(unusedVocabularyEntries_[index]);
        }
    }
    return stored;
}

TextMap AppModel::storedVocabularyPronunciations() const {
    CustomVocabulary::Pronunciations stored =
        CustomVocabulary::normalizedPronunciations(vocabularyPronunciations_, vocabularyEntries_);
    stored.insert(unusedVocabularyPronunciations_.begin(), unusedVocabularyPronunciations_.end());
    return stored;
}

void AppModel::persistVocabularyEntries() {
    environment_.defaults->set(storedVocabularyEntries(), CustomVocabulary::entriesKey);
}

void AppModel::persistVocabularyPronunciations() {
    const TextMap stored = storedVocabularyPronunciations();
    if (stored.empty()) {
        environment_.defaults->removeObject(CustomVocabulary::pronunciationsKey);
    } else {
        environment_.defaults->set(stored, CustomVocabulary::pronunciationsKey);
    }
}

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
    // One line without the list separator, as the spoken form is stored,
    // cut to the characters that fit.
    std::string cleaned = pronunciation;
    std::replace(cleaned.begin(), cleaned.end(), '\n', ' ');
    std::replace(cleaned.begin(), cleaned.end(), ',', ' ');
    std::string cut;
    for (const std::string& character : platform::unicode::graphemeClusters(cleaned)) {
        if (!TextLengthLimit::fits(cut + character, CustomVocabulary::maximumEntryCharacters)) break;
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
