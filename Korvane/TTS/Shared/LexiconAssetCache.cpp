/*
 * Reads a JSON lexicon file into two tables of words and their token lists, drops the tokens the
 * caller does not allow, and keeps the result for later readers. A load decodes and filters both
 * tables in local variables and moves them into the members only at the end. Loading and reading
 * take the same mutex, so a reader waits for a load in progress and gets both tables from the same
 * load.
 */
#include "Korvane/TTS/Shared/LexiconAssetCache.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/Shared/TTSError.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

using platform::foundation::JsonDecodingError;
using platform::foundation::JsonValue;

// A required member: an object of string arrays.
LexiconAssetCache::Table decodedTable(const JsonValue& root, std::string_view key) {
    const JsonValue* member = root.find(key);
    if (member == nullptr) throw JsonDecodingError("No value associated with key \"" + std::string(key) + "\".");
    const JsonValue::Object* object = member->asObject();
    if (object == nullptr)
        throw JsonDecodingError("Expected to decode a dictionary but found " + std::string(member->typeName()) +
                                    " instead.",
                                std::string(key));
    LexiconAssetCache::Table table;
    for (const auto& [word, tokens] : *object) {
        const JsonValue::Array* array = tokens.asArray();
        // The second argument tells where the bad value sits: for the word "cat" in the member
        // "lower" it is "lower.cat".
        if (array == nullptr)
            throw JsonDecodingError("Expected to decode an array but found " + std::string(tokens.typeName()) +
                                        " instead.",
                                    std::string(key) + "." + word);
        std::vector<std::string> list;
        for (const JsonValue& token : *array) {
            const std::string* text = token.asString();
            if (text == nullptr)
                throw JsonDecodingError("Expected to decode a string but found " + std::string(token.typeName()) +
                                            " instead.",
                                        std::string(key) + "." + word);
            list.push_back(*text);
        }
        // Words that differ only in composition, such as an accented letter written as one scalar
        // or as a letter plus a combining mark, fall on one key here. The one met later replaces
        // the token list of the earlier.
        table[platform::unicode::normalized(word, platform::unicode::NormalizationForm::nfc)] = std::move(list);
    }
    return table;
}

// Every entry keeps its key; its tokens keep their order.
void restrict(LexiconAssetCache::Table& table, const std::set<std::string, std::less<>>& allowedTokens) {
    for (auto& [word, tokens] : table)
        std::erase_if(tokens, [&](const std::string& token) { return !allowedTokens.contains(token); });
}

} // namespace

LexiconAssetCache::LexiconAssetCache() : logger_("LexiconAssetCache") {}

std::string_view LexiconAssetCache::englishFileName(bool british) {
    return british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::set<std::string, std::less<>>& allowedTokens,
                                     std::string_view fileName) {
    // The lock is held while the file is read and parsed, so a second caller waits for the first
    // instead of reading alongside it. A call that returns early looks at none of its arguments:
    // another directory, file name or token set does not replace tables already held.
    std::lock_guard lock(mutex_);
    // A loaded cache whose case-sensitive table came out empty is read again.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
    const std::filesystem::path path = kokoroDirectory / fileName;
    std::error_code error;
    // With an error code passed in, a path that cannot be examined also counts as absent, so the
    // caller gets a TTSError and not a filesystem_error. This check stands outside the try block
    // and leaves the members alone.
    if (!std::filesystem::exists(path, error))
        throw TTSError::processingFailed("Missing lexicon cache (expected " + std::string(fileName) + ")");
    try {
        const JsonValue root = platform::foundation::parseJson(readModelFile(path, ModelFileLimits::vocabularyBytes));
        if (root.asObject() == nullptr)
            throw JsonDecodingError("Expected to decode a dictionary but found " + std::string(root.typeName()) +
                                    " instead.");
        // Kept in locals until both tables have passed, so that the empty-table error below can
        // leave an earlier load untouched.
        Table word = decodedTable(root, "lower");
        Table caseSensitive = decodedTable(root, "caseSensitive");
        restrict(word, allowedTokens);
        restrict(caseSensitive, allowedTokens);
        if (word.empty())
            throw TTSError::processingFailed(std::string(fileName) + " had no entries within the allowed token set");
        wordToPhonemes_ = std::move(word);
        caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
        isLoaded_ = true;
        logger_.info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
    } catch (const TTSError&) {
        // Goes on with its own text and leaves the members as they were, unlike the handler below.
        throw;
    } catch (const std::exception& failure) {
        // Tables and flag are reset together, so that entries from an earlier load cannot outlive
        // a flag that says nothing is loaded.
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    // Both tables are copied while the lock is held, so the caller may go on using them during a
    // later load.
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

} // namespace korvane
