/*
 * Builds the id-to-piece vocabulary from JSON in either of two layouts: an array, whose positions
 * are the ids, or an object, whose keys are decimal ids. Malformed JSON and any other top-level
 * value give no vocabulary, while an empty array or object gives an empty one.
 */
#include "Korvane/ASR/TokenVocabularyFile.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "platform/foundation/JsonReader.h"

#include <charconv>

namespace korvane::TokenVocabularyFile {

namespace {

using platform::foundation::JsonValue;

// A whole key of an optional sign and decimal digits that fits an id.
std::optional<std::int64_t> decimalId(std::string_view key) {
    // from_chars accepts a minus but no plus, so one plus is removed first: "+12" gives 12, "+"
    // and "++5" give nothing.
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty() || key.front() == '+') return std::nullopt;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
    // Rejects overflow and trailing characters, such as "12a".
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return id;
}

} // namespace

std::optional<Vocabulary> parse(std::string_view json) {
    JsonValue value;
    try {
        value = platform::foundation::parseJson(json);
    } catch (...) {
        return std::nullopt;
    }
    Vocabulary vocabulary;
    if (const auto* array = value.asArray()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            const std::string* text = (*array)[i].asString();
            if (text == nullptr) return std::nullopt;
            vocabulary[static_cast<std::int64_t>(i)] = *text;
        }
        return vocabulary;
    }
    if (const auto* object = value.asObject()) {
        for (const auto& [key, entry] : *object) {
            const std::string* text = entry.asString();
            // Checked before the key, so a non-string value fails the whole parse even under a key
            // that is no id; such a key with a string value is merely skipped.
            if (text == nullptr) return std::nullopt;
            if (const auto id = decimalId(key)) vocabulary[*id] = *text;
        }
        return vocabulary;
    }
    return std::nullopt;
}

std::string readContents(const std::filesystem::path& file) {
    return readModelFile(file, ModelFileLimits::vocabularyBytes);
}

} // namespace korvane::TokenVocabularyFile
