/*
 * Normalizes vocabulary entries and their spoken forms, and reads both from the user defaults.
 * Each path goes through `normalizedEntry`, which settles the spacing, and compares entries by
 * `foldedEntry`, so case does not tell two entries apart. Loading drops what it cannot use from
 * the result but reports it as skipped. The editing functions change nothing in place: they return
 * a new list, and storing it is left to the caller.
 */
#include "Velmora/Cleanup/CustomVocabulary.h"

#include "Velmora/Cleanup/SkippedStoredValue.h"
#include "Velmora/Cleanup/TextLengthLimit.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/unicode/UnicodeText.h"

#include <unordered_set>

namespace velmora {

namespace {

using platform::foundation::JsonValue;

bool hasSeparator(std::string_view text) {
    return text.find_first_of(",\n\r") != std::string_view::npos;
}

bool fitsAnEntry(std::string_view text) {
    return TextLengthLimit::fits(text, CustomVocabulary::maximumEntryCharacters);
}

} // namespace

// Joins the pieces between whitespace with single spaces, so "  New   York " becomes "New York".
// Line breaks count as whitespace too, which is why a caller that must refuse them has to look at
// the raw text.
std::optional<std::string> CustomVocabulary::normalizedEntry(std::string_view text) {
    std::string joined;
    for (std::string_view piece : platform::unicode::splitAtWhitespacesAndNewlines(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
    }
    return nonEmpty(joined);
}

// Serves as a key for comparison; the lists keep the spelling that was entered.
std::string CustomVocabulary::foldedEntry(std::string_view entry) {
    return platform::unicode::folded(entry, {.caseInsensitive = true});
}

// The first spelling wins and order is kept: "Foo", " foo ", "Bar" gives "Foo", "Bar". Neither the
// length nor the number of entries is limited here.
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
    // A stored list wins even when it is empty; otherwise a vocabulary the user has cleared would
    // fill up again from the legacy text.
    if (storedEntries) return normalizedUniqueEntries(*storedEntries);
    std::vector<std::string> pieces;
    std::string_view rest = legacyText ? std::string_view(*legacyText) : std::string_view();
    while (true) {
        const std::size_t separator = rest.find_first_of(",\n\r");
        // Without a separator, `substr` takes the whole rest. "a,,b" gives "a", "" and "b", and
        // the blank piece falls away in the normalization below.
        pieces.emplace_back(rest.substr(0, separator));
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    return normalizedUniqueEntries(pieces);
}

CustomVocabulary::StoredEntries CustomVocabulary::loadStored(platform::foundation::UserDefaults& defaults) {
    StoredEntries loaded;
    const std::optional<JsonValue> stored = defaults.object(entriesKey);
    if (!stored) {
        // Stored as a list with the user's first change of the vocabulary.
        loaded.entries = migratedEntries(std::nullopt, defaults.string(legacyKey));
        return loaded;
    }
    // A stored value, even one that cannot be read, wins over the legacy
    // text; the legacy key itself stays for older versions.
    std::vector<std::string> texts;
    if (const JsonValue::Array* elements = stored->asArray()) {
        for (const JsonValue& element : *elements) {
            if (const std::string* text = element.asString()) {
                texts.push_back(*text);
            } else {
                loaded.skipped.push_back(skippedStoredValue(element));
            }
        }
    } else {
        loaded.skipped.push_back(skippedStoredValue(*stored));
    }
    // `texts` is passed even when nothing could be read, so the legacy text stays out of it.
    loaded.entries = migratedEntries(texts, std::nullopt);
    // The returned entries lack what was skipped, so saving them later would lose it.
    if (!loaded.skipped.empty()) defaults.keepCopyBeforeReplacing(entriesKey);
    return loaded;
}

std::vector<std::string> CustomVocabulary::entriesInUse(const std::vector<std::string>& entries,
                                                        std::vector<std::string>* unused) {
    std::vector<std::string> used;
    std::unordered_set<std::string> seen;
    for (const std::string& element : entries) {
        // Without a list for the unused there is nothing left to collect once the places are full;
        // with one, the loop must run to the end.
        if (!unused && used.size() >= maximumEntryCount) break;
        std::optional<std::string> entry = normalizedEntry(element);
        // Duplicates are dropped before the limits are checked, so a repeated entry is neither
        // used twice nor reported as unused.
        if (!entry || !seen.insert(foldedEntry(*entry)).second) continue;
        // An entry that is too long takes no place, so a later one that fits can still be used.
        if (used.size() < maximumEntryCount && fitsAnEntry(*entry)) {
            used.push_back(std::move(*entry));
        } else if (unused) {
            unused->push_back(std::move(*entry));
        }
    }
    return used;
}

CustomVocabulary::AdditionResult CustomVocabulary::adding(std::string_view text,
                                                          const std::vector<std::string>& entries) {
    std::optional<std::string> entry = normalizedEntry(text);
    if (!entry) return AdditionResult::invalid(InvalidEntryReason::empty);
    // Tests the raw text, since normalization has already turned a line break into a space: "a\nb"
    // would pass as "a b".
    if (hasSeparator(text)) return AdditionResult::invalid(InvalidEntryReason::separator);
    if (!fitsAnEntry(*entry)) return AdditionResult::invalid(InvalidEntryReason::tooLong);
    std::vector<std::string> unique = normalizedUniqueEntries(entries);
    const std::string folded = foldedEntry(*entry);
    for (const std::string& existing : unique) {
        // Checked before the count, so that a full list still answers with the existing spelling
        // rather than the limit.
        if (foldedEntry(existing) == folded) return AdditionResult::duplicate(existing);
    }
    if (unique.size() >= maximumEntryCount) return AdditionResult::invalid(InvalidEntryReason::limit);
    // Copied here because the next line moves the entry into the result.
    unique.push_back(*entry);
    return AdditionResult::added(std::move(*entry), std::move(unique));
}

// `entry` is folded but not normalized, so it must come with the spacing of a normalized entry.
// The list returned is normalized and free of duplicates even when nothing matched.
std::vector<std::string> CustomVocabulary::removing(std::string_view entry, const std::vector<std::string>& entries) {
    const std::string folded = foldedEntry(entry);
    std::vector<std::string> kept;
    for (std::string& existing : normalizedUniqueEntries(entries)) {
        if (foldedEntry(existing) != folded) kept.push_back(std::move(existing));
    }
    return kept;
}

// Separators become spaces here instead of being refused as in `adding`: "vel,mora" gives "vel
// mora". A blank or overlong form gives nothing.
std::optional<std::string> CustomVocabulary::normalizedPronunciation(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced) {
        if (c == ',' || c == '\n' || c == '\r') c = ' ';
    }
    std::optional<std::string> form = normalizedEntry(spaced);
    if (!form || !fitsAnEntry(*form)) return std::nullopt;
    return form;
}

namespace {

// A spoken form that is not blank and still does not normalise: one longer
// than an entry may be.
bool isTooLongSpokenForm(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced) {
        if (c == ',' || c == '\n' || c == '\r') c = ' ';
    }
    const std::optional<std::string> form = CustomVocabulary::normalizedEntry(spaced);
    return form && !fitsAnEntry(*form);
}

// Bytes stored under the key are no map, though JSON keeps them as one.
CustomVocabulary::StoredPronunciations readPronunciations(const platform::foundation::UserDefaults& defaults) {
    CustomVocabulary::StoredPronunciations loaded;
    const std::optional<JsonValue> stored = defaults.object(CustomVocabulary::pronunciationsKey);
    if (!stored) return loaded;
    const std::optional<JsonValue::Object> pairs = defaults.dictionary(CustomVocabulary::pronunciationsKey);
    if (!pairs) {
        loaded.skipped.push_back(skippedStoredValue(*stored));
        return loaded;
    }
    for (const auto& [key, value] : *pairs) {
        std::optional<std::string> entry = CustomVocabulary::normalizedEntry(key);
        std::optional<std::string> form =
            value.asString() ? CustomVocabulary::normalizedPronunciation(*value.asString()) : std::nullopt;
        if (!entry || !form) {
            // Key and value are wrapped together as a one-pair object, so the skipped value still
            // tells which entry it belonged to.
            loaded.skipped.push_back(skippedStoredValue(JsonValue(JsonValue::Object{{key, value}})));
            // Counts a pair only if its key is usable and the length of the form is the sole
            // obstacle.
            if (entry && value.asString() && isTooLongSpokenForm(*value.asString())) ++loaded.tooLong;
            continue;
        }
        // When two keys normalize to the same entry, the pair read later replaces the earlier one.
        loaded.pronunciations.insert_or_assign(std::move(*entry), std::move(*form));
    }
    return loaded;
}

} // namespace

CustomVocabulary::StoredPronunciations
CustomVocabulary::loadStoredPronunciations(platform::foundation::UserDefaults& defaults) {
    StoredPronunciations loaded = readPronunciations(defaults);
    if (!loaded.skipped.empty()) defaults.keepCopyBeforeReplacing(pronunciationsKey);
    return loaded;
}

std::optional<std::string> CustomVocabulary::pronunciation(std::string_view entry,
                                                           const Pronunciations& pronunciations) {
    if (pronunciations.empty()) return std::nullopt;
    if (auto exact = pronunciations.find(std::string(entry)); exact != pronunciations.end()) {
        // An exact key decides the answer: if its form is unusable, no key in another case is
        // tried.
        return normalizedPronunciation(exact->second);
    }
    const std::string folded = foldedEntry(entry);
    for (const auto& [key, value] : pronunciations) {
        if (foldedEntry(key) != folded) continue;
        // Among keys that differ in case, an unusable form does not end the search; the next match
        // may still supply one.
        if (std::optional<std::string> form = normalizedPronunciation(value)) return form;
    }
    return std::nullopt;
}

// Keeps forms for listed entries and files them under the list's spelling: entry "Foo" with the
// pair "foo", "fu" gives "Foo", "fu". Pairs whose entry is not in the list are dropped.
CustomVocabulary::Pronunciations CustomVocabulary::normalizedPronunciations(const Pronunciations& pronunciations,
                                                                            const std::vector<std::string>& entries) {
    Pronunciations kept;
    for (const std::string& entry : normalizedUniqueEntries(entries)) {
        if (std::optional<std::string> form = pronunciation(entry, pronunciations)) kept.emplace(entry, *form);
    }
    return kept;
}

} // namespace velmora
