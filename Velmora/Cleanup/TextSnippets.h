#pragma once

#include "Velmora/Cleanup/TextSnippet.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// The user's snippets as kept in the preferences, and the lookup key under
// which shortcuts and voice-command triggers are compared.
struct TextSnippets {
    static constexpr std::string_view entriesKey = "textSnippetsEntries";
    static constexpr std::string_view voiceCommandsEnabledKey = "voiceCommandsEnabled";
    static constexpr std::size_t maximumShortcutCharacters = 80;
    static constexpr std::size_t maximumReplacementCharacters = 500;
    static constexpr std::size_t maximumSnippetCount = 100;

    // Words joined by single spaces; nothing when empty or beyond the
    // length limit of 80 characters.
    static std::optional<std::string> normalizedShortcut(std::string_view text);
    // LF line ends, single spaces inside each line, blank lines kept,
    // trimmed; nothing when empty or beyond the length limit of 500
    // characters.
    static std::optional<std::string> normalizedReplacement(std::string_view text);
    // The normalised shortcut folded without regard to case and character
    // width, then lower-cased ("café" and "cafe" stay apart); empty when the
    // text does not normalise.
    static std::string lookupKey(std::string_view text);

    static std::vector<TextSnippet> normalizedEntries(const std::vector<TextSnippet>& snippets);
    // The stored list, read element by element and normalised, with what it
    // could not use: stored elements that are no snippet, snippets that do
    // not normalise or come after the hundredth, or the whole value when it
    // is no list, each written as compact JSON (cut short). Nothing is
    // written; a value used only in part is kept aside before its first
    // change.
    struct StoredSnippets {
        std::vector<TextSnippet> snippets;
        std::vector<std::string> skipped;
        // How many of the skipped are snippets whose shortcut or
        // replacement is longer than a snippet may be.
        std::size_t tooLong = 0;
    };
    static StoredSnippets loadStored(platform::foundation::UserDefaults& defaults);
    static bool loadVoiceCommandsEnabled(const platform::foundation::UserDefaults& defaults);
    // The bytes `save` stores for the list: the normalised snippets as
    // JSON; nothing when a text is not UTF-8 and cannot be written.
    static std::optional<std::string> storedData(const std::vector<TextSnippet>& snippets);
    static void save(const std::vector<TextSnippet>& snippets, platform::foundation::UserDefaults& defaults);
    static std::map<std::string, std::string> replacementDictionary(const std::vector<TextSnippet>& snippets);
    // Replaces the snippet with the same lookup key in place, or appends
    // while the list holds fewer than 100.
    static std::vector<TextSnippet> adding(std::string_view shortcut, std::string_view replacement,
                                           const std::vector<TextSnippet>& snippets);
    static std::vector<TextSnippet> removing(std::string_view shortcut, const std::vector<TextSnippet>& snippets);
};

} // namespace velmora
