/*
 * Turns text and a language id into token ids, using a vocabulary, merge ranks and added tokens
 * read once from a tokenizer JSON file. The constructor fills these tables, validate compares
 * their ids with the rows of an embedding table, and encode only reads them. In encode, added
 * tokens are cut out first, and the remaining text goes through the split pattern, the merges and
 * the vocabulary lookup. puncNorm is a separate step on the raw text that encode does not call
 * itself.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxTokenizer.h"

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

platform::unicode::RegularExpression compiledSplitPattern(std::string_view pattern) {
    auto expression = platform::unicode::RegularExpression::make(pattern);
    if (!expression) throw std::invalid_argument("invalid regular expression: " + std::string(pattern));
    return std::move(*expression);
}

// A missing list gives no added tokens, but an object in the list without a string content and an
// integer id fails the load.
std::vector<std::pair<std::string, std::int64_t>> addedTokensOf(const JsonValue& root) {
    std::vector<std::pair<std::string, std::int64_t>> tokens;
    const JsonValue* added = root.find("added_tokens");
    if (added == nullptr || added->asArray() == nullptr) return tokens;
    // Only an array of objects is a list of added tokens; anything else in
    // that place is no list at all.
    for (const auto& element : *added->asArray())
        if (element.asObject() == nullptr) return tokens;
    for (const auto& element : *added->asArray()) {
        const JsonValue* content = element.find("content");
        const JsonValue* id = element.find("id");
        std::int64_t value = 0;
        if (content == nullptr || content->asString() == nullptr || id == nullptr || !support::integerId(*id, value))
            throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
        tokens.emplace_back(*content->asString(), value);
    }
    return tokens;
}

void checkTextIdRange(std::int64_t id, std::int64_t rows, const std::string& prefix) {
    if (id < 0 || id >= rows) throw ChatterboxError::malformedAsset(prefix + " outside 0..<" + std::to_string(rows));
}

} // namespace

// The split pattern is compiled before the file is read, so a bad pattern throws
// std::invalid_argument whatever the file holds.
ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL)
    : splitRegex_(compiledSplitPattern(splitPattern)) {
    const JsonValue root = platform::foundation::parseJson(readModelFile(tokenizerJsonURL, ModelFileLimits::vocabularyBytes));
    const JsonValue* model = root.find("model");
    const JsonValue* vocab = model != nullptr ? model->find("vocab") : nullptr;
    if (root.asObject() == nullptr || root.asObject()->empty() || model == nullptr || model->asObject() == nullptr ||
        vocab == nullptr || vocab->asObject() == nullptr)
        throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");

    for (const auto& [token, value] : *vocab->asObject()) {
        std::int64_t id = 0;
        if (!support::integerId(value, id))
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token + "'");
        vocab_.emplace(token, id);
    }

    addedTokens_ = support::sortedAddedTokens(addedTokensOf(root));

    if (const JsonValue* merges = model->find("merges"); merges != nullptr && merges->asArray() != nullptr) {
        std::int64_t rank = 0;
        for (const auto& element : *merges->asArray()) {
            std::string key;
            bool usable = false;
            // A merge may be written as one string "a b" or as an array of two strings. Both end
            // up as the space-joined key that mergePairs looks up.
            if (const auto* text = element.asString()) {
                key = *text;
                usable = true;
            } else if (const auto* pair = element.asArray();
                       pair != nullptr && pair->size() == 2 && (*pair)[0].asString() && (*pair)[1].asString()) {
                key = *(*pair)[0].asString() + " " + *(*pair)[1].asString();
                usable = true;
            }
            // A pair written twice keeps its later rank.
            if (usable) mergeRank_[key] = rank;
            // Unusable entries still use up a rank, so a rank equals the entry's position in the
            // list.
            ++rank;
        }
    }

    // Without an [UNK] entry unkId_ keeps its initial value, which validate then tests like any
    // other.
    if (auto found = vocab_.find("[UNK]"); found != vocab_.end()) unkId_ = found->second;
}

// The ids encode returns come from vocab_, addedTokens_ or unkId_, so testing these covers all its
// output. With 100 rows, id 99 passes and id 100 throws.
void ChatterboxTokenizer::validate(std::int64_t embeddingRows) const {
    for (const auto& [token, id] : vocab_)
        checkTextIdRange(id, embeddingRows, "tokenizer vocab id " + std::to_string(id) + " for '" + token + "'");
    for (const auto& token : addedTokens_)
        checkTextIdRange(token.id, embeddingRows,
                   "tokenizer added-token id " + std::to_string(token.id) + " for '" + token.content + "'");
    if (unkId_ < 0 || unkId_ >= embeddingRows)
        throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const {
    // The language tag goes in front in brackets, where the added-token split can pick it up: "Hi
    // you" with "EN" becomes "[en]hi you" here and "[en]hi[SPACE]you" after the next step.
    std::string prepared = "[" + platform::unicode::lowercased(languageId) + "]" +
                           platform::unicode::normalized(platform::unicode::lowercased(text),
                                                         platform::unicode::NormalizationForm::nfkd);
    // This has to follow the normalisation, because NFKD turns compatibility spaces such as U+00A0
    // into plain ones, which are then replaced too.
    support::replaceAll(prepared, " ", "[SPACE]");

    std::vector<std::int64_t> ids;
    for (const auto& segment : support::splitAddedTokens(prepared, addedTokens_, true)) {
        if (segment.added) {
            ids.push_back(segment.id);
            continue;
        }
        for (const auto& piece : support::matchTexts(splitRegex_, segment.text)) {
            // Merging starts from single scalars, so a letter that NFKD split into base and accent
            // enters as two symbols and becomes one only if a merge joins them.
            std::vector<std::string> symbols;
            for (char32_t scalar : platform::unicode::unicodeScalars(piece))
                symbols.push_back(platform::unicode::fromScalars(std::u32string(1, scalar)));
            for (const auto& symbol : support::mergePairs(std::move(symbols), mergeRank_)) {
                auto found = vocab_.find(symbol);
                // A symbol the vocabulary lacks yields one unknown id for the whole symbol, not
                // one per scalar.
                ids.push_back(found != vocab_.end() ? found->second : unkId_);
            }
        }
    }
    return ids;
}

// Empty input gives a fixed sentence, while input of white space alone collapses to nothing and
// gives ".".
std::string ChatterboxTokenizer::puncNorm(std::string_view text) {
    if (text.empty()) return "You need to add some text for me to talk.";
    std::string normalized = support::collapsedWhitespace(support::capitalizedFirstCharacter(text));
    static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        {"...", ", "},   {"\u2026", ", "}, {":", ","},     {" - ", ", "},  {";", ", "},   {"\u2014", "-"},
        {"\u2013", "-"}, {" ,", ","},      {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
    };
    // The pairs run in table order, each on the result of the one before. " ," comes after the
    // entries that produce commas, so "Hi : you" turns into "Hi , you" and then "Hi, you". The
    // long dashes come after " - ", so a spaced long dash ends as " - " and not as a comma.
    for (const auto& [from, to] : replacements) support::replaceAll(normalized, from, to);
    // A replacement can leave a space at the end: "Wait..." becomes "Wait, " and then "Wait,".
    // Without this step the last character would be the space, and a full stop would be added
    // after it.
    support::dropTrailingSpaces(normalized);
    if (normalized.empty()) return ".";
    static constexpr std::string_view enders[] = {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
    // The whole last cluster is compared, so a closing quote hides the mark before it: a text
    // ending in ?" still gets a full stop.
    const std::string_view last = platform::unicode::lastGraphemeCluster(normalized);
    for (std::string_view ender : enders)
        if (last == ender) return normalized;
    return normalized + ".";
}

} // namespace korvane
