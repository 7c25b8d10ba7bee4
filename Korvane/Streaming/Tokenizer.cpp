/*
 * Turns a JSON object of names and pieces into two tables and decodes id sequences with them. The
 * constructor fills the table of raw members first and derives the id table from it, using parseId
 * to pick out names that are numbers; the others stay in the raw table only. piece and decode read
 * only the id table, which does not change after construction.
 */
#include "Korvane/Streaming/Tokenizer.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/Streaming/TokenizerError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/VocabularyBoosting/WordBoundary.h"

#include <limits>

namespace korvane {

std::optional<std::int64_t> Tokenizer::parseId(std::string_view name) {
    bool negative = false;
    if (!name.empty() && (name.front() == '+' || name.front() == '-')) {
        negative = name.front() == '-';
        name.remove_prefix(1);
    }
    // An empty name ends here, and so does a lone "+" or "-".
    if (name.empty()) return std::nullopt;
    // Accumulated as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        // For "12" the value runs 0, -1, -12, and the sign is settled after the loop. A step that
        // leaves the 64-bit range rejects the name instead of wrapping round to some other id.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    if (negative) return value;
    // "9223372036854775808" reaches this value without a minus sign. Its positive counterpart does
    // not fit, so negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const platform::foundation::JsonValue document =
        platform::foundation::parseJson(readModelFile(vocabPath, ModelFileLimits::vocabularyBytes));
    const auto* members = document.asObject();
    if (members == nullptr)
        throw TokenizerError(vocabPath, "expected an object, found " + std::string(document.typeName()));
    for (const auto& [name, value] : *members) {
        const std::string* text = value.asString();
        if (text == nullptr)
            throw TokenizerError(vocabPath,
                                 "the piece of \"" + name + "\" is " + std::string(value.typeName()) + ", not text");
        vocab_.emplace(name, *text);
    }
    for (const auto& [name, text] : vocab_) {
        const auto id = parseId(name);
        if (!id) continue;
        // Where several spellings name one id ("12", "+12", "012"), the
        // plain decimal one wins, whatever order the file lists them in.
        const auto [entry, inserted] = idToToken_.emplace(*id, text);
        if (!inserted && name == std::to_string(*id)) entry->second = text;
    }
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    const auto found = idToToken_.find(id);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

// All pieces are joined before marks are looked for, so replacement works on the whole byte string
// and does not depend on where one piece ends.
std::string Tokenizer::decode(std::span<const std::int64_t> ids) const {
    std::string joined;
    for (std::int64_t id : ids) {
        const auto found = idToToken_.find(id);
        if (found != idToToken_.end()) joined += found->second;
    }
    std::string text;
    text.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, wordStartMark.size(), wordStartMark) == 0) {
            text += ' ';
            i += wordStartMark.size();
        } else {
            text += joined[i++];
        }
    }
    // Only horizontal blanks go; a line break a piece carries stays.
    return std::string(platform::unicode::trimmingWhitespaces(text));
}

} // namespace korvane
