#include "Velmora/Cleanup/CustomVocabulary.h"

#include "Velmora/Domain/NonEmptyText.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/unicode/UnicodeText.h"

#include <unordered_set>

namespace velmora {

namespace {

bool hasSeparator(std::string_view text) {
    return text.find_first_of(",\n\r") != std::string_view::npos;
}

std::size_t characterCount(std::string_view text) {
    return platform::unicode::graphemeClusterCount(text);
}

} // namespace

std::optional<std::string> CustomVocabulary::normalizedEntry(std::string_view text) {
    std::string joined;
    for (std::string_view piece : platform::unicode::splitAtWhitespacesAndNewlines(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
    }
    return nonEmpty(joined);
}

std::string CustomVocabulary::foldedEntry(std::string_view entry) {
    return platform::unicode::folded(entry, {.caseInsensitive = true});
}

std::vector<std::string> CustomVocabulary::normalizedUniqueEntries(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const std::string& element : entries) {
        std::optional<std::string> entry = normalizedEntry(element);
        if (!entry) continue;
        if (seen.insert(foldedEntry(*entry)).second) kept.push_back(std::move(*entry));
    }
    return kept;
}

std::vector<std::string> CustomVocabulary::migratedEntries(const std::optional<std::vector<std::string>>& storedEntries,
                                                           const std::optional<std::string>& legacyText) {
    if (storedEntries) return normalizedUniqueEntries(*storedEntries);
    std::vector<std::string> pieces;
    std::string_view rest = legacyText ? std::string_view(*legacyText) : std::string_view();
    while (true) {
        const std::size_t separator = rest.find_first_of(",\n\r");
        pieces.emplace_back(rest.substr(0, separator));
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    return normalizedUniqueEntries(pieces);
}

std::vector<std::string> CustomVocabulary::load(platform::foundation::UserDefaults& defaults) {
    std::optional<std::vector<std::string>> stored;
    if (defaults.object(entriesKey)) stored = defaults.stringArray(entriesKey).value_or(std::vector<std::string>{});
    std::vector<std::string> entries = migratedEntries(stored, defaults.string(legacyKey));
    // A stored list, even an empty one, wins over the legacy text from now
    // on; the legacy key itself stays for older versions.
    if (stored || !entries.empty()) {
        try {
            save(entries, defaults);
        } catch (const platform::foundation::PosixError&) {
            // Preferences that cannot be written still give the user's list;
            // the clean-up is simply done again at the next start.
        } catch (const platform::foundation::JsonDecodingError&) {
        }
    }
    return entries;
}

void CustomVocabulary::save(const std::vector<std::string>& entries, platform::foundation::UserDefaults& defaults) {
    defaults.set(normalizedUniqueEntries(entries), entriesKey);
}

CustomVocabulary::AdditionResult CustomVocabulary::adding(std::string_view text,
                                                          const std::vector<std::string>& entries) {
    std::optional<std::string> entry = normalizedEntry(text);
    if (!entry) return AdditionResult::invalid(InvalidEntryReason::empty);
    if (hasSeparator(text)) return AdditionResult::invalid(InvalidEntryReason::separator);
    if (characterCount(*entry) > maximumEntryCharacters) return AdditionResult::invalid(InvalidEntryReason::tooLong);
    std::vector<std::string> unique = normalizedUniqueEntries(entries);
    const std::string folded = foldedEntry(*entry);
    for (const std::string& existing : unique) {
        if (foldedEntry(existing) == folded) return AdditionResult::duplicate(existing);
    }
    if (unique.size() >= maximumEntryCount) return AdditionResult::invalid(InvalidEntryReason::limit);
    unique.push_back(*entry);
    return AdditionResult::added(std::move(*entry), std::move(unique));
}

std::vector<std::string> CustomVocabulary::removing(std::string_view entry, const std::vector<std::string>& entries) {
    const std::string folded = foldedEntry(entry);
    std::vector<std::string> kept;
    for (std::string& existing : normalizedUniqueEntries(entries)) {
        if (foldedEntry(existing) != folded) kept.push_back(std::move(existing));
    }
    return kept;
}

std::optional<std::string> CustomVocabulary::normalizedPronunciation(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced) {
        if (c == ',' || c == '\n' || c == '\r') c = ' ';
    }
    std::optional<std::string> form = normalizedEntry(spaced);
    if (!form || characterCount(*form) > maximumEntryCharacters) return std::nullopt;
    return form;
}

CustomVocabulary::Pronunciations
CustomVocabulary::loadPronunciations(const platform::foundation::UserDefaults& defaults) {
    Pronunciations pronunciations;
    std::optional<platform::foundation::JsonValue::Object> stored = defaults.dictionary(pronunciationsKey);
    if (!stored) return pronunciations;
    for (const auto& [key, value] : *stored) {
        std::optional<std::string> entry = normalizedEntry(key);
        if (!entry || !value.asString()) continue;
        std::optional<std::string> form = normalizedPronunciation(*value.asString());
        if (!form) continue;
        pronunciations.insert_or_assign(std::move(*entry), std::move(*form));
    }
    return pronunciations;
}

std::optional<std::string> CustomVocabulary::pronunciation(std::string_view entry,
                                                           const Pronunciations& pronunciations) {
    if (pronunciations.empty()) return std::nullopt;
    if (auto exact = pronunciations.find(std::string(entry)); exact != pronunciations.end()) {
        return normalizedPronunciation(exact->second);
    }
    const std::string folded = foldedEntry(entry);
    for (const auto& [key, value] : pronunciations) {
        if (foldedEntry(key) != folded) continue;
        if (std::optional<std::string> form = normalizedPronunciation(value)) return form;
    }
    return std::nullopt;
}

CustomVocabulary::Pronunciations CustomVocabulary::normalizedPronunciations(const Pronunciations& pronunciations,
                                                                            const std::vector<std::string>& entries) {
    Pronunciations kept;
    for (const std::string& entry : normalizedUniqueEntries(entries)) {
        if (std::optional<std::string> form = pronunciation(entry, pronunciations)) kept.emplace(entry, *form);
    }
    return kept;
}

void CustomVocabulary::savePronunciations(const Pronunciations& pronunciations, const std::vector<std::string>& entries,
                                          platform::foundation::UserDefaults& defaults) {
    Pronunciations kept = normalizedPronunciations(pronunciations, entries);
    if (kept.empty()) {
        defaults.removeObject(pronunciationsKey);
    } else {
        defaults.set(kept, pronunciationsKey);
    }
}

} // namespace velmora
