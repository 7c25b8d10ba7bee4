/*
 * Maps text to token ids with byte-level pair merging. The constructor loads the vocabulary, merge
 * ranks and added tokens; validate then compares the ids with an embedding table's size, and
 * encode reads the loaded tables without changing them. puncNorm is a separate step that callers
 * run on the text before encode, which does not call it.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxNanoTokenizer.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/unicode/UnicodeText.h"

#include <stdexcept>

namespace korvane {

namespace {

using platform::foundation::JsonValue;
namespace support = ChatterboxTextSupport;

// Failure shows up as std::invalid_argument while the tokenizer is being constructed, so no
// instance exists without a working pattern.
platform::unicode::RegularExpression compiledNanoPattern(std::string_view pattern) {
    auto expression = platform::unicode::RegularExpression::make(pattern);
    if (!expression) throw std::invalid_argument("invalid regular expression: " + std::string(pattern));
    return std::move(*expression);
}

// A JSON object of text to integer id.
std::vector<std::pair<std::string, std::int64_t>> idMap(const std::filesystem::path& url) {
    const std::string name = url.filename().string();
    const JsonValue root = platform::foundation::parseJson(readModelFile(url, ModelFileLimits::vocabularyBytes));
    if (root.asObject() == nullptr) throw ChatterboxError::malformedAsset(name + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> entries;
    for (const auto& [key, value] : *root.asObject()) {
        std::int64_t id = 0;
        // One bad id rejects the whole file, and the message names the key, so a partly read map
        // is never returned.
        if (!support::integerId(value, id))
            throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + key + "'");
        entries.emplace_back(key, id);
    }
    return entries;
}

// The upper bound is exclusive: with 100 rows, 99 passes and 100 throws.
void checkNanoIdRange(std::int64_t id, std::int64_t rows, const std::string& prefix) {
    if (id < 0 || id >= rows) throw ChatterboxError::malformedAsset(prefix + " outside 0..<" + std::to_string(rows));
}

} // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL)
    : splitRegex_(compiledNanoPattern(splitPattern)) {
    for (auto& [token, id] : idMap(vocabURL)) vocab_.emplace(std::move(token), id);

    const std::string merges = readModelFile(mergesURL, ModelFileLimits::vocabularyBytes);
    std::int64_t rank = 0;
    std::size_t start = 0;
    // The `<=` with `end + 1` handles a last line with or without a newline. After a final newline
    // one empty line is seen and skipped; without one, start moves past the size and the loop
    // ends.
    while (start <= merges.size()) {
        std::size_t end = merges.find('\n', start);
        if (end == std::string::npos) end = merges.size();
        const std::string_view line(merges.data() + start, end - start);
        // The rank advances for stored lines alone, so skipped lines leave no gaps. Should a pair
        // occur twice, the later rank replaces the earlier.
        if (!line.empty() && line.front() != '#') mergeRank_[std::string(line)] = rank++;
        start = end + 1;
    }

    addedTokens_ = support::sortedAddedTokens(idMap(addedTokensURL));
    byteChars_ = support::byteCharacters();
}

// encode does no range check of its own, and synthesis uses its ids directly as row numbers of the
// text table. Passing that table's row count here catches a mismatched vocabulary before a read
// goes out of bounds.
void ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const {
    for (const auto& [token, id] : vocab_)
        checkNanoIdRange(id, embeddingRows, "vocab id " + std::to_string(id) + " for '" + token + "'");
    for (const auto& token : addedTokens_)
        checkNanoIdRange(token.id, embeddingRows, "added-token id " + std::to_string(token.id) + " for '" + token.content + "'");
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    for (const auto& segment : support::splitAddedTokens(text, addedTokens_, false)) {
        if (segment.added) {
            // An added token goes out under its own id and skips splitting and merging.
            ids.push_back(segment.id);
            continue;
        }
        for (const auto& piece : support::matchTexts(splitRegex_, segment.text)) {
            // Merging starts afresh for each piece, so no merge can join symbols across a split.
            std::vector<std::string> symbols;
            symbols.reserve(piece.size());
            // The unsigned type matters: where char is signed, bytes from 0x80 up would give
            // negative indices. A two-byte character such as U+00E9 starts out as two symbols, for
            // 0xC3 and 0xA9.
            for (unsigned char byte : piece) symbols.push_back(byteChars_[byte]);
            for (const auto& symbol : support::mergePairs(std::move(symbols), mergeRank_))
                if (auto found = vocab_.find(symbol); found != vocab_.end()) ids.push_back(found->second);
        }
    }
    return ids;
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text) {
    // Tests the raw text, so input made up of spaces does not get this sentence.
    if (text.empty()) return "You need to add some text for me to talk.";
    std::string normalized = support::collapsedWhitespace(support::capitalizedFirstCharacter(text));
    static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        {"\u2026", ", "}, {":", ","},       {"\u2014", "-"}, {"\u2013", "-"}, {" ,", ","},
        {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
    };
    for (const auto& [from, to] : replacements) support::replaceAll(normalized, from, to);
    support::dropTrailingSpaces(normalized);
    if (normalized.empty()) return normalized;
    const char last = normalized.back();
    // Looks at the very last character, so text ending in a full stop and a closing quote still
    // gets another full stop.
    if (last == '.' || last == '!' || last == '?' || last == '-' || last == ',') return normalized;
    return normalized + ".";
}

} // namespace korvane
