#pragma once

#include "Korvane/Shared/AppLogger.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// One English pronunciation lexicon, loaded once from a lexicon cache file
// and restricted to the tokens the caller's acoustic model knows. Its
// operations run one at a time; keys are held in NFC.
class LexiconAssetCache {
public:
    using Table = std::map<std::string, std::vector<std::string>, std::less<>>;
    struct Lexicons {
        Table word;
        Table caseSensitive;
    };

    LexiconAssetCache();

    static std::string_view englishFileName(bool british);

    // Loads `kokoroDirectory/fileName` unless a load already gave a
    // non-empty case-sensitive table. Throws TTSError::processingFailed: for a
    // missing file or an empty word table the cache stays as it was; for an
    // unreadable or malformed file it is emptied and unloaded.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory,
                      const std::set<std::string, std::less<>>& allowedTokens, std::string_view fileName);

    Lexicons lexicons() const;
    bool isLoaded() const;

private:
    mutable std::mutex mutex_;
    Table wordToPhonemes_;
    Table caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
    AppLogger logger_;
};

} // namespace korvane
