/*
 * Reads a BPE description into lookup tables and uses them to turn text into ids. `load` checks
 * the document section by section and fills a fresh instance, which is handed out only when no
 * check has thrown. `encode` then lower-cases and normalizes the text, marks word starts and
 * splits it into grapheme clusters. `mergeLoop` joins those by merge rank, and `idForSymbol` looks
 * up what is left. Encoding only reads the tables, so it needs no lock.
 */
#include "Korvane/VocabularyBoosting/BpeTokenizer.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/VocabularyBoosting/WordBoundary.h"

#include <optional>

namespace korvane {

namespace {

using platform::foundation::JsonValue;

// An unsigned value above the signed 64-bit maximum gives nothing instead of wrapping to a
// negative id.
std::optional<std::int64_t> integerValue(const JsonValue& value) {
    if (const auto* number = value.asSignedInteger()) return *number;
    if (const auto* number = value.asUnsignedInteger()) {
        if (std::in_range<std::int64_t>(*number)) return static_cast<std::int64_t>(*number);
    }
    return std::nullopt;
}

// Leading spaces are skipped; the left text runs to the next space and the
// right text is everything after that one space, further spaces included.
std::optional<std::pair<std::string, std::string>> splitMerge(std::string_view entry) {
    const auto start = entry.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    entry.remove_prefix(start);
    const auto space = entry.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view right = entry.substr(space + 1);
    // "ab " ends at its separator and is refused, so neither half of a returned pair is ever
    // empty. " a b c" gives "a" and "b c".
    if (right.empty()) return std::nullopt;
    return std::pair{std::string(entry.substr(0, space)), std::string(right)};
}

} // namespace

std::shared_ptr<BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& folder) {
    const auto file = folder / "tokenizer.json";
    std::error_code ignored;
    // With the error code overload a failed check, such as a denied folder, counts as absent and
    // becomes `fileNotFound` instead of a filesystem exception.
    if (!std::filesystem::exists(file, ignored)) throw Error::fileNotFound(file);

    const std::string bytes = readModelFile(file, ModelFileLimits::vocabularyBytes);
    const JsonValue root = platform::foundation::parseJson(bytes);
    // A bare number or text at the top is not a document this format allows;
    // it fails as the parser's own error, an array as ours below.
    if (root.asObject() == nullptr && root.asArray() == nullptr)
        throw platform::foundation::JsonDecodingError(
            "The top level of the document is neither an object nor an array.");
    if (root.asObject() == nullptr) throw Error::invalidJSON("Root is not a dictionary");

    const JsonValue* model = root.find("model");
    if (model == nullptr || model->asObject() == nullptr) throw Error::missingField("model");

    const JsonValue* type = model->find("type");
    if (type == nullptr || type->asString() == nullptr) throw Error::missingField("model.type");
    if (*type->asString() != "BPE") throw Error::unsupportedTokenizerType(*type->asString());

    // The constructor is private, which rules out `std::make_shared` here.
    std::shared_ptr<BpeTokenizer> tokenizer(new BpeTokenizer());

    const JsonValue* vocab = model->find("vocab");
    if (vocab == nullptr || vocab->asObject() == nullptr) throw Error::missingField("model.vocab");
    for (const auto& [token, idValue] : *vocab->asObject()) {
        auto id = integerValue(idValue);
        // One id that is not an integer rejects the whole file, whereas a bad id among the added
        // tokens below costs only its own entry.
        if (!id) throw Error::missingField("model.vocab");
        tokenizer->vocab_.emplace(token, *id);
    }

    const JsonValue* merges = model->find("merges");
    if (merges == nullptr || merges->asArray() == nullptr) throw Error::missingField("model.merges");
    // A merge that is not a text, for instance an array of two texts, fails the load. A text that
    // does not split in two is merely skipped in the next loop and takes up no rank.
    for (const JsonValue& entry : *merges->asArray()) {
        if (entry.asString() == nullptr) throw Error::missingField("model.merges");
    }
    for (const JsonValue& entry : *merges->asArray()) {
        auto pair = splitMerge(*entry.asString());
        if (!pair) continue;
        // The first entry of a pair decides its rank; later repeats change nothing.
        tokenizer->mergeRanks_.emplace(*pair, tokenizer->merges_.size());
        // This move has to follow the emplace, which copies the pair and takes the current size as
        // its rank. Repeats are stored too, so ranks can have gaps: entries A, B, A, C rank A 0, B
        // 1 and C 3.
        tokenizer->merges_.push_back(std::move(*pair));
    }

    if (const JsonValue* added = root.find("added_tokens"); added != nullptr && added->asArray() != nullptr) {
        // The list is taken as a whole or not at all: a single entry that is not an object leaves
        // `addedTokens_` empty, without an error.
        const bool allObjects = [&] {
            for (const JsonValue& entry : *added->asArray()) {
                if (entry.asObject() == nullptr) return false;
            }
            return true;
        }();
        if (allObjects) {
            for (const JsonValue& entry : *added->asArray()) {
                const JsonValue* content = entry.find("content");
                const JsonValue* idValue = entry.find("id");
                if (content == nullptr || content->asString() == nullptr || idValue == nullptr) continue;
                auto id = integerValue(*idValue);
                if (!id) continue;
                // The last entry for a repeated content wins, unlike the merges, where the first
                // one does.
                tokenizer->addedTokens_.insert_or_assign(*content->asString(), *id);
            }
        }
    }
    return tokenizer;
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
    namespace unicode = platform::unicode;
    // Normalizing has to come before the marking below, because NFKC turns characters such as the
    // no-break space into a plain space, which then becomes a word start as well.
    const std::string normalized = unicode::normalized(unicode::lowercased(text), unicode::NormalizationForm::nfkc);

    std::string marked;
    if (prependWordBoundary) marked += wordStartMark;
    // Going byte by byte is enough, since a space byte never occurs inside a multi-byte UTF-8
    // sequence.
    for (char c : normalized) {
        if (c == ' ') {
            marked += wordStartMark;
        } else {
            marked += c;
        }
    }

    std::vector<std::int64_t> ids;
    for (const std::string& symbol : mergeLoop(unicode::graphemeClusters(marked))) ids.push_back(idForSymbol(symbol));
    return ids;
}

// Each round finds the adjacent pair of lowest rank, joins its occurrences from left to right and
// scans again, as a join can create new pairs. With "l o" at rank 0 and "lo w" at rank 1, l, o, w
// becomes lo, w and then low. Every round removes at least one symbol, so the loop ends.
std::vector<std::string> BpeTokenizer::mergeLoop(std::vector<std::string> symbols) const {
    while (symbols.size() >= 2) {
        std::optional<std::size_t> bestRank;
        const std::pair<std::string, std::string>* bestPair = nullptr;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            auto found = mergeRanks_.find(std::pair{symbols[i], symbols[i + 1]});
            if (found == mergeRanks_.end()) continue;
            if (!bestRank || found->second < *bestRank) {
                bestRank = found->second;
                // Points at the key inside `mergeRanks_`, not at `symbols`, whose strings are
                // moved away while the pair is still being compared.
                bestPair = &found->first;
            }
        }
        if (bestPair == nullptr) break;

        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            // Occurrences do not overlap: a, a, a with the pair (a, a) gives aa, a. Only symbols
            // already passed have been moved from, so both operands are still intact.
            if (i + 1 < symbols.size() && symbols[i] == bestPair->first && symbols[i + 1] == bestPair->second) {
                merged.push_back(symbols[i] + symbols[i + 1]);
                i += 2;
            } else {
                merged.push_back(std::move(symbols[i]));
                i += 1;
            }
        }
        symbols = std::move(merged);
    }
    return symbols;
}

// Added tokens take precedence over the vocabulary, for the symbol itself and then for "<unk>". If
// neither table has "<unk>" the answer is 0, which a caller cannot tell from a token whose id is
// 0.
std::int64_t BpeTokenizer::idForSymbol(const std::string& symbol) const {
    if (auto found = addedTokens_.find(symbol); found != addedTokens_.end()) return found->second;
    if (auto found = vocab_.find(symbol); found != vocab_.end()) return found->second;
    if (auto found = addedTokens_.find("<unk>"); found != addedTokens_.end()) return found->second;
    if (auto found = vocab_.find("<unk>"); found != vocab_.end()) return found->second;
    return 0;
}

} // namespace korvane
