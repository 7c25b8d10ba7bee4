/*
 * Parses a JSON lexicon file into in-memory tables and answers word lookups from them. The
 * constructor does all the reading and checking, and turns a std::exception raised on the way into
 * one error type; after that the tables are just read. Keys are normalized on loading and again on
 * each query, and the two have to use the same form or lookups would miss.
 */
#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

using platform::foundation::JsonDecodingError;
using platform::foundation::JsonValue;
using platform::unicode::NormalizationForm;

std::string nfc(std::string_view text) {
    return platform::unicode::normalized(text, NormalizationForm::nfc);
}

// A JSON object of token arrays, each joined without a separator; a missing
// or null member is an empty table unless it is required.
std::map<std::string, std::string, std::less<>> joinedTable(const JsonValue& root, std::string_view key,
                                                            bool required) {
    std::map<std::string, std::string, std::less<>> table;
    const JsonValue* member = root.find(key);
    if (member == nullptr || member->isNull()) {
        // JSON null counts as absent, while a member of another wrong type throws even for an
        // optional table.
        if (required) throw JsonDecodingError("No value associated with key \"" + std::string(key) + "\".");
        return table;
    }
    const JsonValue::Object* object = member->asObject();
    if (object == nullptr)
        throw JsonDecodingError("Expected to decode a dictionary but found " + std::string(member->typeName()) +
                                    " instead.",
                                std::string(key));
    for (const auto& [word, tokens] : *object) {
        const JsonValue::Array* array = tokens.asArray();
        if (array == nullptr)
            throw JsonDecodingError("Expected to decode an array but found " + std::string(tokens.typeName()) +
                                        " instead.",
                                    std::string(key) + "." + word);
        // Tokens "a" and "b" give "ab"; an empty array gives an empty pronunciation, which
        // `lookup` still reports as found.
        std::string pronunciation;
        for (const JsonValue& token : *array) {
            const std::string* text = token.asString();
            if (text == nullptr)
                throw JsonDecodingError("Expected to decode a string but found " + std::string(token.typeName()) +
                                            " instead.",
                                        std::string(key) + "." + word);
            pronunciation += *text;
        }
        // Two spellings that normalize to the same key share one entry, and the one met later
        // replaces the earlier.
        table[nfc(word)] = std::move(pronunciation);
    }
    return table;
}

} // namespace

RaruraVavLexicon::RaruraVavLexicon(const std::filesystem::path& contentsOf) {
    try {
        const JsonValue root = platform::foundation::parseJson(readModelFile(contentsOf, ModelFileLimits::vocabularyBytes));
        if (root.asObject() == nullptr)
            throw JsonDecodingError("Expected to decode a dictionary but found " + std::string(root.typeName()) +
                                    " instead.");
        lower_ = joinedTable(root, "lower", true);
        caseSensitive_ = joinedTable(root, "caseSensitive", false);
        if (const JsonValue* list = root.find("hAspire"); list != nullptr && !list->isNull()) {
            const JsonValue::Array* array = list->asArray();
            if (array == nullptr)
                throw JsonDecodingError(
                    "Expected to decode an array but found " + std::string(list->typeName()) + " instead.", "hAspire");
            for (const JsonValue& word : *array) {
                const std::string* text = word.asString();
                if (text == nullptr)
                    throw JsonDecodingError("Expected to decode a string but found " + std::string(word.typeName()) +
                                                " instead.",
                                            "hAspire");
                // Case is kept as in the file, so a search of this set has to use the same case as
                // well as NFC.
                hAspireWords_.insert(nfc(*text));
            }
        }
    } catch (const std::exception& error) {
        // Just the file name goes into the message, not the full path; the cause survives as text.
        throw RaruraVavError::inputProcessingFailed("Failed to load lexicon cache " + contentsOf.filename().string() +
                                                    ": " + error.what());
    }
}

const RaruraVavLexicon& RaruraVavLexicon::empty() {
    // Built on the first call and shared from then on, so the reference stays good until the
    // program ends; a lookup in it gives nullopt.
    static const RaruraVavLexicon lexicon;
    return lexicon;
}

std::optional<std::string> RaruraVavLexicon::lookup(std::string_view word) const {
    const std::string key = nfc(word);
    if (const auto found = caseSensitive_.find(key); found != caseSensitive_.end()) return found->second;
    // The key is normalized again because lower-casing can leave text out of NFC. The words under
    // `lower` are not lower-cased on loading, so the file has to supply them that way for this
    // search to find them.
    if (const auto found = lower_.find(nfc(platform::unicode::lowercased(key))); found != lower_.end())
        return found->second;
    return std::nullopt;
}

} // namespace korvane
