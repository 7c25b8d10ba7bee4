#include "Velmora/Cleanup/TextSnippets.h"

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

std::string collapsedLine(std::string_view line) {
    std::string collapsed;
    std::size_t index = 0;
    while (index < line.size()) {
        while (index < line.size() && isHorizontalWhitespace(line[index])) ++index;
        const std::size_t start = index;
        while (index < line.size() && !isHorizontalWhitespace(line[index])) ++index;
        if (index > start) {
            if (!collapsed.empty()) collapsed.push_back(' ');
            collapsed.append(line.substr(start, index - start));
        }
    }
    return collapsed;
}

std::optional<std::vector<TextSnippet>> decodedSnippets(const std::string& data) {
    try {
        return platform::foundation::decodeJson<std::vector<TextSnippet>>(platform::foundation::parseJson(data));
    } catch (const platform::foundation::JsonDecodingError&) {
        return std::nullopt;
    }
}

// Older versions kept the list as an array of maps. Any element that is not
// a map of texts makes the whole value unusable.
std::vector<TextSnippet> snippetsFromMaps(const JsonValue::Array& elements) {
    std::vector<TextSnippet> snippets;
    for (const JsonValue& element : elements) {
        const JsonValue::Object* map = element.asObject();
        if (!map) return {};
        for (const auto& member : *map) {
            if (!member.second.asString()) return {};
        }
        const JsonValue* shortcut = element.find("shortcut");
        const JsonValue* replacement = element.find("replacement");
        if (shortcut && replacement) snippets.push_back({*shortcut->asString(), *replacement->asString()});
    }
    return snippets;
}

} // namespace

std::optional<std::string> TextSnippets::normalizedShortcut(std::string_view text) {
    std::string joined;
    for (std::string_view piece : platform::unicode::splitAtWhitespacesAndNewlines(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
    }
    if (joined.empty() || platform::unicode::graphemeClusterCount(joined) > maximumShortcutCharacters) {
        return std::nullopt;
    }
    return joined;
}

std::optional<std::string> TextSnippets::normalizedReplacement(std::string_view text) {
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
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
        const std::size_t lineEnd = rest.find('\n');
        joined.append(collapsedLine(rest.substr(0, lineEnd)));
        if (lineEnd == std::string_view::npos) break;
        joined.push_back('\n');
        rest.remove_prefix(lineEnd + 1);
    }
    std::string_view trimmed = platform::unicode::trimmingWhitespacesAndNewlines(joined);
    if (trimmed.empty() || platform::unicode::graphemeClusterCount(trimmed) > maximumReplacementCharacters) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::string TextSnippets::lookupKey(std::string_view text) {
    std::optional<std::string> shortcut = normalizedShortcut(text);
    if (!shortcut) return {};
    return platform::unicode::lowercased(
        platform::unicode::folded(*shortcut, {.caseInsensitive = true, .widthInsensitive = true}));
}

std::vector<TextSnippet> TextSnippets::normalizedEntries(const std::vector<TextSnippet>& snippets) {
    std::vector<TextSnippet> kept;
    std::unordered_set<std::string> seen;
    for (const TextSnippet& snippet : snippets) {
        if (kept.size() >= maximumSnippetCount) break;
        std::optional<std::string> shortcut = normalizedShortcut(snippet.shortcut);
        std::optional<std::string> replacement = normalizedReplacement(snippet.replacement);
        if (!shortcut || !replacement) continue;
        std::string key = lookupKey(*shortcut);
        if (key.empty() || !seen.insert(std::move(key)).second) continue;
        kept.push_back({std::move(*shortcut), std::move(*replacement)});
    }
    return kept;
}

std::vector<TextSnippet> TextSnippets::load(const platform::foundation::UserDefaults& defaults) {
    if (std::optional<std::string> data = defaults.data(entriesKey)) {
        if (std::optional<std::vector<TextSnippet>> decoded = decodedSnippets(*data)) {
            return normalizedEntries(*decoded);
        }
    }
    std::optional<JsonValue::Array> elements = defaults.array(entriesKey);
    if (!elements) return {};
    return normalizedEntries(snippetsFromMaps(*elements));
}

bool TextSnippets::loadVoiceCommandsEnabled(const platform::foundation::UserDefaults& defaults) {
    return defaults.boolValue(voiceCommandsEnabledKey).value_or(true);
}

void TextSnippets::save(const std::vector<TextSnippet>& snippets, platform::foundation::UserDefaults& defaults) {
    std::string data;
    try {
        data = platform::foundation::writeJson(platform::foundation::encodeJson(normalizedEntries(snippets)));
    } catch (const platform::foundation::JsonEncodingError&) {
        // Text that is not UTF-8 cannot be written; what is stored stays.
        return;
    }
    defaults.setData(data, entriesKey);
}

std::map<std::string, std::string> TextSnippets::replacementDictionary(const std::vector<TextSnippet>& snippets) {
    std::map<std::string, std::string> replacements;
    for (TextSnippet& snippet : normalizedEntries(snippets)) {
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
    if (key.empty()) return normalizedEntries(snippets);
    std::vector<TextSnippet> kept;
    for (const TextSnippet& snippet : snippets) {
        if (lookupKey(snippet.shortcut) != key) kept.push_back(snippet);
    }
    return normalizedEntries(kept);
}

} // namespace velmora
