#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// The user's list of words and phrases that dictation must spell the
// user's way, with an optional spoken form per entry, as kept in the
// preferences. Entries are compared with letter case folded only, so an
// accented spelling and its plain spelling stay two entries.
struct CustomVocabulary {
    static constexpr std::string_view entriesKey = "customVocabularyEntries";
    // The free-text form of older versions; read for migration, never written.
    static constexpr std::string_view legacyKey = "customVocabulary";
    static constexpr std::string_view pronunciationsKey = "customVocabularyPronunciations";
    static constexpr std::size_t maximumEntryCharacters = 80;
    static constexpr std::size_t maximumEntryCount = 250;

    enum class InvalidEntryReason { empty, separator, tooLong, limit };

    struct AdditionResult {
        struct Added {
            std::string entry;
            std::vector<std::string> entries;
            bool operator==(const Added&) const = default;
        };
        struct Duplicate {
            std::string existing;
            bool operator==(const Duplicate&) const = default;
        };
        struct Invalid {
            InvalidEntryReason reason;
            bool operator==(const Invalid&) const = default;
        };

        std::variant<Added, Duplicate, Invalid> value;

        static AdditionResult added(std::string entry, std::vector<std::string> entries) {
            return {Added{std::move(entry), std::move(entries)}};
        }
        static AdditionResult duplicate(std::string existing) { return {Duplicate{std::move(existing)}}; }
        static AdditionResult invalid(InvalidEntryReason reason) { return {Invalid{reason}}; }

        bool operator==(const AdditionResult&) const = default;
    };

    using Pronunciations = std::map<std::string, std::string>;

    // Runs of white space and line breaks become one space, nothing leads or
    // trails; nothing when nothing is left.
    static std::optional<std::string> normalizedEntry(std::string_view text);
    // The stored list, normalised and de-duplicated, when there is one;
    // otherwise the legacy text split at commas and line breaks.
    static std::vector<std::string> migratedEntries(const std::optional<std::vector<std::string>>& storedEntries,
                                                    const std::optional<std::string>& legacyText);
    // The stored list, read element by element, with what of the stored
    // value could not be read: elements that are no text, or the whole value
    // when it is no list, each written as compact JSON (cut short). Nothing
    // is written: the list is used normalised and without repeats, and
    // stays stored as it is until the user changes the vocabulary. A value
    // read only in part is kept aside before its first change.
    struct StoredEntries {
        std::vector<std::string> entries;
        std::vector<std::string> skipped;
    };
    static StoredEntries loadStored(platform::foundation::UserDefaults& defaults);
    // Of a list, the entries a dictation uses: normalised, without repeats,
    // within the length limit of an entry, the first 250 of them, as the
    // settings take them; `unused` receives the others (normalised, without
    // repeats), when given.
    static std::vector<std::string> entriesInUse(const std::vector<std::string>& entries,
                                                 std::vector<std::string>* unused = nullptr);
    static AdditionResult adding(std::string_view text, const std::vector<std::string>& entries);
    // Drops every entry that folds alike with `entry`, compared as given.
    static std::vector<std::string> removing(std::string_view entry, const std::vector<std::string>& entries);

    // Commas and line breaks act as spaces; within the length limit of an
    // entry.
    static std::optional<std::string> normalizedPronunciation(std::string_view text);
    // The stored spoken forms, read pair by pair, with the pairs that could
    // not be used (or the whole value when it is no map); a value read only
    // in part is kept aside before its first change.
    struct StoredPronunciations {
        Pronunciations pronunciations;
        std::vector<std::string> skipped;
        // How many of the skipped are spoken forms longer than an entry.
        std::size_t tooLong = 0;
    };
    static StoredPronunciations loadStoredPronunciations(platform::foundation::UserDefaults& defaults);
    static std::optional<std::string> pronunciation(std::string_view entry, const Pronunciations& pronunciations);
    // The spoken forms of the listed entries, normalised, under each
    // entry's normalised spelling.
    static Pronunciations normalizedPronunciations(const Pronunciations& pronunciations,
                                                   const std::vector<std::string>& entries);

    // The form in which two entries are the same entry: letter case folded,
    // nothing else.
    static std::string foldedEntry(std::string_view entry);
    // Normalises each element, drops the empty ones and keeps the first
    // spelling of every folded form.
    static std::vector<std::string> normalizedUniqueEntries(const std::vector<std::string>& entries);
};

} // namespace velmora
