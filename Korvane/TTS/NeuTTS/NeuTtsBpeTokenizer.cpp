/*
 * Turns text into token ids by byte-level BPE, with tables read from a JSON file. The public
 * constructor has parsedRoot parse and check the file, then hands the tree to the private
 * constructor, which compiles the split pattern and fills the vocabulary, merge ranks and added
 * tokens. encode cuts text with that pattern, spells each piece as byte characters, merges them by
 * rank and looks the results up in the vocabulary alone. tokenId is the way to reach added tokens
 * such as prompt markers. After construction the tables are only read.
 */
#include "Korvane/TTS/NeuTTS/NeuTtsBpeTokenizer.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"

#include <stdexcept>

namespace korvane {

namespace {

using platform::foundation::JsonValue;
namespace support = ChatterboxTextSupport;

// The "Regex" of a pre-tokenizer of type "Split".
std::optional<std::string> patternOf(const JsonValue& node) {
    const JsonValue* kind = node.find("type");
    const JsonValue* pattern = node.find("pattern");
    // A "Split" whose pattern carries something other than a "Regex" string counts as no match, so
    // the search goes on or ends at the default pattern.
    if (kind == nullptr || kind->asString() == nullptr || *kind->asString() != "Split") return std::nullopt;
    if (pattern == nullptr || pattern->asObject() == nullptr) return std::nullopt;
    const JsonValue* regex = pattern->find("Regex");
    if (regex == nullptr || regex->asString() == nullptr) return std::nullopt;
    return *regex->asString();
}

// Accepts both shapes of "pre_tokenizer": a single node, tried first, or a sequence, where the
// first usable "Split" wins.
std::optional<std::string> extractSplitPattern(const JsonValue& root) {
    const JsonValue* pre = root.find("pre_tokenizer");
    if (pre == nullptr || pre->asObject() == nullptr) return std::nullopt;
    if (auto pattern = patternOf(*pre)) return pattern;
    const JsonValue* sequence = pre->find("pretokenizers");
    if (sequence == nullptr || sequence->asArray() == nullptr) return std::nullopt;
    // Checked in a pass of its own: one element that is not an object rejects the whole sequence,
    // even if a usable "Split" stands before it.
    for (const auto& element : *sequence->asArray())
        if (element.asObject() == nullptr) return std::nullopt;
    for (const auto& element : *sequence->asArray())
        if (auto pattern = patternOf(element)) return pattern;
    return std::nullopt;
}

platform::unicode::RegularExpression compiled(const JsonValue& root) {
    const std::string pattern = extractSplitPattern(root).value_or(std::string(NeuTtsBpeTokenizer::defaultPattern));
    auto expression = platform::unicode::RegularExpression::make(pattern);
    if (!expression) throw std::invalid_argument("invalid regular expression: " + pattern);
    return std::move(*expression);
}

// Guarantees the parts the private constructor dereferences without checks: an object
// "model.vocab" and an array "model.merges". The pre-tokenizer and the added tokens are optional,
// so their absence is no error.
JsonValue parsedRoot(const std::filesystem::path& url) {
    JsonValue root = platform::foundation::parseJson(readModelFile(url, ModelFileLimits::vocabularyBytes));
    using Error = NeuTtsBpeTokenizer::TokenizerError;
    if (root.asObject() == nullptr) throw Error::malformedTokenizerJson("root is not an object");
    const JsonValue* model = root.find("model");
    const JsonValue* vocab = model != nullptr ? model->find("vocab") : nullptr;
    if (vocab == nullptr || vocab->asObject() == nullptr) throw Error::malformedTokenizerJson("missing model.vocab");
    // model cannot be null here, since vocab was found through it.
    const JsonValue* merges = model->find("merges");
    if (merges == nullptr || merges->asArray() == nullptr) throw Error::malformedTokenizerJson("missing model.merges");
    return root;
}

} // namespace

// The base class is initialised first, so the message is built from detail before detail_ takes it
// by move.
NeuTtsBpeTokenizer::TokenizerError::TokenizerError(std::string detail)
    : Error("Malformed tokenizer.json: " + detail), detail_(std::move(detail)) {}

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(std::string detail) {
    return TokenizerError(std::move(detail));
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL)
    : NeuTtsBpeTokenizer(parsedRoot(tokenizerJsonURL), 0) {}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const platform::foundation::JsonValue& root, int)
    : splitRegex_(compiled(root)) {
    // parsedRoot has checked the structure.
    const JsonValue* model = root.find("model");
    const JsonValue* vocab = model->find("vocab");
    for (const auto& [token, value] : *vocab->asObject()) {
        std::int64_t id = 0;
        // An entry whose value is no integer id is left out and does not fail the load.
        if (support::integerId(value, id)) vocab_[token] = id;
    }
    const JsonValue* merges = model->find("merges");
    std::int64_t rank = 0;
    for (const auto& element : *merges->asArray()) {
        if (const auto* text = element.asString()) {
            mergeRank_[*text] = rank;
        } else if (const auto* pair = element.asArray();
                   pair != nullptr && pair->size() == 2 && (*pair)[0].asString() && (*pair)[1].asString()) {
            mergeRank_[*(*pair)[0].asString() + " " + *(*pair)[1].asString()] = rank;
        }
        // Advances for unreadable elements too, so a rank is the element's position in the file:
        // "a b", 5, ["c", "d"] gives "a b" rank 0 and "c d" rank 2.
        ++rank;
    }
    if (const JsonValue* added = root.find("added_tokens"); added != nullptr && added->asArray() != nullptr)
        for (const auto& element : *added->asArray()) {
            const JsonValue* content = element.find("content");
            const JsonValue* id = element.find("id");
            std::int64_t value = 0;
            if (content != nullptr && content->asString() != nullptr && id != nullptr && support::integerId(*id, value))
                addedTokens_[*content->asString()] = value;
        }
    byteChars_ = support::byteCharacters();
}

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    for (const auto& piece : support::matchTexts(splitRegex_, text)) {
        std::vector<std::string> symbols;
        symbols.reserve(piece.size());
        // The byte must be unsigned to index the table; a signed char would turn bytes from 0x80
        // up into negative indexes. A two-byte letter such as "é" starts as two symbols.
        for (unsigned char byte : piece) symbols.push_back(byteChars_[byte]);
        for (const auto& symbol : support::mergePairs(std::move(symbols), mergeRank_))
            if (auto found = vocab_.find(symbol); found != vocab_.end()) ids.push_back(found->second);
    }
    return ids;
}

std::optional<std::int64_t> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
    const std::string key(token);
    if (auto found = addedTokens_.find(key); found != addedTokens_.end()) return found->second;
    if (auto found = vocab_.find(key); found != vocab_.end()) return found->second;
    return std::nullopt;
}

} // namespace korvane
