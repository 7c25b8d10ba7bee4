/*
 * Cleans, stores and edits the user's list of spoken shortcuts and their replacement texts.
 * Loading, saving, adding and removing all bring both texts into one normal form and compare
 * shortcuts by lookup key, so the lists handed out hold at most 100 snippets with distinct keys,
 * and the first of two repeats in a list wins. Loading goes through the stored value element by
 * element and reports what it could not use, while saving writes the normalised list back as JSON.
 * No state is kept between calls: the caller passes in the list or the preferences.
 */
#include "Velmora/Cleanup/TextSnippets.h"

#include "Velmora/Cleanup/SkippedStoredValue.h"
#include "Velmora/Cleanup/TextLengthLimit.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/unicode/UnicodeText.h"

#include <unordered_set>

namespace velmora {

namespace {

using platform::foundation::JsonValue;

bool isHorizontalWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Copies the runs of other characters and puts a space only before a run that follows another, so
// blanks at either end vanish: " a \t b " becomes "a b".
std::string collapsedLine(std::string_view line) {
    std::string collapsed;
    std::size_t index = 0;
    while (index < line.size()) {
        while (index < line.size() && isHorizontalWhitespace(line[index])) ++index;
        const std::size_t start = index;
        while (index < line.size() && !isHorizontalWhitespace(line[index])) ++index;
        // The run is empty when trailing blanks have led to the end of the line; without this test
        // a stray space would be appended.
        if (index > start) {
            if (!collapsed.empty()) collapsed.push_back(' ');
            collapsed.append(line.substr(start, index - start));
        }
    }
    return collapsed;
}

// A stored snippet: a map of texts with both members. Older versions kept
// the list as such maps, and the data form holds the same objects.
std::optional<TextSnippet> snippetFrom(const JsonValue& element) {
    const JsonValue::Object* map = element.asObject();
    if (!map) return std::nullopt;
    // Every member has to be a text, even one beside the two that are used, so a map with an extra
    // number is refused. The check also guarantees that the asString results dereferenced below
    // are not null.
    for (const auto& member : *map) {
        if (!member.second.asString()) return std::nullopt;
    }
    const JsonValue* shortcut = element.find("shortcut");
    const JsonValue* replacement = element.find("replacement");
    if (!shortcut || !replacement) return std::nullopt;
    return TextSnippet{*shortcut->asString(), *replacement->asString()};
}

// Every element read for itself: one that is no snippet is skipped, and the
// others still count.
TextSnippets::StoredSnippets readSnippets(const platform::foundation::UserDefaults& defaults) {
    TextSnippets::StoredSnippets loaded;
    const std::optional<JsonValue> stored = defaults.object(TextSnippets::entriesKey);
    if (!stored) return loaded;
    std::optional<JsonValue> list;
    // The value is either data holding JSON text or the list itself. Data that does not parse
    // leaves `list` empty and is not tried in the other form.
    if (std::optional<std::string> data = defaults.data(TextSnippets::entriesKey)) {
        try {
            list = platform::foundation::parseJson(*data);
        } catch (const platform::foundation::JsonDecodingError&) {
        }
    } else {
        list = stored;
    }
    // The whole value becomes one skipped item, which is enough for loadStored to keep a copy of
    // it.
    if (!list || !list->asArray()) {
        loaded.skipped.push_back(skippedStoredValue(*stored));
        return loaded;
    }
    std::vector<TextSnippet> snippets;
    for (const JsonValue& element : *list->asArray()) {
        if (std::optional<TextSnippet> snippet = snippetFrom(element)) {
            snippets.push_back(std::move(*snippet));
        } else {
            loaded.skipped.push_back(skippedStoredValue(element));
        }
    }
    // As normalisation takes them, telling the snippets it cannot use from
    // the repeats it drops.
    std::unordered_set<std::string> seen;
    for (const TextSnippet& snippet : snippets) {
        std::optional<std::string> shortcut = TextSnippets::normalizedShortcut(snippet.shortcut);
        std::optional<std::string> replacement = TextSnippets::normalizedReplacement(snippet.replacement);
        std::string key = shortcut ? TextSnippets::lookupKey(*shortcut) : std::string();
        const bool usable = shortcut && replacement && !key.empty();
        // Tested before the count, so a repeat of a kept snippet is dropped silently even after
        // the hundredth. A repeat whose replacement is unusable is still reported.
        if (usable && seen.contains(key)) continue;
        if (!usable || loaded.snippets.size() >= TextSnippets::maximumSnippetCount) {
            // The texts are reported as they were stored, not in their normalised form.
            loaded.skipped.push_back(skippedStoredValue(platform::foundation::encodeJson(snippet)));
            // A text that is not blank and still does not normalise is
            // longer than the limit.
            const bool shortcutTooLong =
                !shortcut && !platform::unicode::splitAtWhitespacesAndNewlines(snippet.shortcut).empty();
            const bool replacementTooLong =
                !replacement && !platform::unicode::trimmingWhitespacesAndNewlines(snippet.replacement).empty();
            // Counts a snippet once even when both texts are too long. A usable snippet that
            // merely comes after the hundredth sets neither flag.
            if (shortcutTooLong || replacementTooLong) ++loaded.tooLong;
            continue;
        }
        // Only kept snippets enter `seen`, so an unusable one does not block a later usable one
        // with the same shortcut.
        seen.insert(std::move(key));
        loaded.snippets.push_back({std::move(*shortcut), std::move(*replacement)});
    }
    return loaded;
}

} // namespace

std::optional<std::string> TextSnippets::normalizedShortcut(std::string_view text) {
    std::string joined;
    for (std::string_view piece : platform::unicode::splitAtWhitespacesAndNewlines(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
    }
    // Measured after joining, so surplus blanks do not count towards the 80 characters. The limit
    // also caps the code points, at 4 for each allowed character, here 320.
    if (joined.empty() || !TextLengthLimit::fits(joined, maximumShortcutCharacters)) {
        return std::nullopt;
    }
    return joined;
}

std::optional<std::string> TextSnippets::normalizedReplacement(std::string_view text) {
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        // CR LF becomes one line feed and so does a lone CR: "a\r\n\rb" turns into "a\n\nb".
        if (text[index] == '\r') {
            unified.push_back('\n');
            if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
        } else {
            unified.push_back(text[index]);
        }
    }
    std::string joined;
    std::string_view rest = unified;
    while (true) {
        // On the last line nothing is found, and substr then takes all that is left. A text ending
        // in a line feed yields one more, empty line, which the trimming removes.
        const std::size_t lineEnd = rest.find('\n');
        joined.append(collapsedLine(rest.substr(0, lineEnd)));
        if (lineEnd == std::string_view::npos) break;
        joined.push_back('\n');
        rest.remove_prefix(lineEnd + 1);
    }
    // Trimming the joined text as a whole keeps blank lines in the middle and drops those at
    // either end. The 500 characters are measured on what remains.
    std::string_view trimmed = platform::unicode::trimmingWhitespacesAndNewlines(joined);
    if (trimmed.empty() || !TextLengthLimit::fits(trimmed, maximumReplacementCharacters)) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::string TextSnippets::lookupKey(std::string_view text) {
    // Normalising first gives raw and normalised text the same key: "  Full   Name" and "full
    // name" both become "full name".
    std::optional<std::string> shortcut = normalizedShortcut(text);
    if (!shortcut) return {};
    return platform::unicode::lowercased(
        platform::unicode::folded(*shortcut, {.caseInsensitive = true, .widthInsensitive = true}));
}

std::vector<TextSnippet> TextSnippets::normalizedEntries(const std::vector<TextSnippet>& snippets) {
    std::vector<TextSnippet> kept;
    std::unordered_set<std::string> seen;
    for (const TextSnippet& snippet : snippets) {
        // Snippets dropped as unusable or repeated take up none of the 100 places.
        if (kept.size() >= maximumSnippetCount) break;
        std::optional<std::string> shortcut = normalizedShortcut(snippet.shortcut);
        std::optional<std::string> replacement = normalizedReplacement(snippet.replacement);
        if (!shortcut || !replacement) continue;
        std::string key = lookupKey(*shortcut);
        // The insertion fails for a key already present, so the earlier snippet stays and the
        // later one is dropped.
        if (key.empty() || !seen.insert(std::move(key)).second) continue;
        kept.push_back({std::move(*shortcut), std::move(*replacement)});
    }
    return kept;
}

TextSnippets::StoredSnippets TextSnippets::loadStored(platform::foundation::UserDefaults& defaults) {
    StoredSnippets loaded = readSnippets(defaults);
    // Repeats alone cause no copy, because they are not listed as skipped.
    if (!loaded.skipped.empty()) defaults.keepCopyBeforeReplacing(entriesKey);
    return loaded;
}

bool TextSnippets::loadVoiceCommandsEnabled(const platform::foundation::UserDefaults& defaults) {
    return defaults.boolValue(voiceCommandsEnabledKey).value_or(true);
}

std::optional<std::string> TextSnippets::storedData(const std::vector<TextSnippet>& snippets) {
    try {
        return platform::foundation::writeJson(platform::foundation::encodeJson(normalizedEntries(snippets)));
    } catch (const platform::foundation::JsonEncodingError&) {
        return std::nullopt;
    }
}

void TextSnippets::save(const std::vector<TextSnippet>& snippets, platform::foundation::UserDefaults& defaults) {
    // Text that is not UTF-8 cannot be written; what is stored stays.
    if (const std::optional<std::string> data = storedData(snippets)) defaults.setData(*data, entriesKey);
}

std::map<std::string, std::string> TextSnippets::replacementDictionary(const std::vector<TextSnippet>& snippets) {
    std::map<std::string, std::string> replacements;
    for (TextSnippet& snippet : normalizedEntries(snippets)) {
        // No snippet is lost to an equal map key: the entries have different lookup keys, so their
        // shortcuts differ too.
        replacements.emplace(std::move(snippet.shortcut), std::move(snippet.replacement));
    }
    return replacements;
}

std::vector<TextSnippet> TextSnippets::adding(std::string_view shortcut, std::string_view replacement,
                                              const std::vector<TextSnippet>& snippets) {
    std::vector<TextSnippet> list = normalizedEntries(snippets);
    std::optional<std::string> newShortcut = normalizedShortcut(shortcut);
    std::optional<std::string> newReplacement = normalizedReplacement(replacement);
    if (!newShortcut || !newReplacement) return list;
    const std::string key = lookupKey(*newShortcut);
    if (key.empty()) return list;
    for (TextSnippet& snippet : list) {
        // Replacing in place keeps the snippet's position and also works on a full list, which
        // only turns away additional snippets.
        if (lookupKey(snippet.shortcut) == key) {
            snippet = {std::move(*newShortcut), std::move(*newReplacement)};
            return list;
        }
    }
    if (list.size() < maximumSnippetCount) list.push_back({std::move(*newShortcut), std::move(*newReplacement)});
    return list;
}

std::vector<TextSnippet> TextSnippets::removing(std::string_view shortcut, const std::vector<TextSnippet>& snippets) {
    const std::string key = lookupKey(shortcut);
    // A shortcut that does not normalise names no snippet, so the list comes back merely
    // normalised.
    if (key.empty()) return normalizedEntries(snippets);
    std::vector<TextSnippet> kept;
    // Filtering before normalising removes all repeats of the shortcut at once, so no later one
    // takes its place, and lets a snippet beyond the hundredth move up. An entry whose own
    // shortcut does not normalise has an empty key, passes here and is dropped by
    // normalizedEntries.
    for (const TextSnippet& snippet : snippets) {
        if (lookupKey(snippet.shortcut) != key) kept.push_back(snippet);
    }
    return normalizedEntries(kept);
}

} // namespace velmora
