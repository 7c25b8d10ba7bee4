#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvane {

// A lexicon cache file read into three immutable tables: lower-case words
// and exact written forms to their joined pronunciations, and the words with
// an aspirated h. Keys are held in NFC, so canonically equivalent spellings
// find the same entry.
class RaruraVavLexicon {
public:
    // Throws RaruraVavError::inputProcessingFailed naming the file and the
    // reading or decoding failure; no partial lexicon comes out.
    explicit RaruraVavLexicon(const std::filesystem::path& contentsOf);
    static const RaruraVavLexicon& empty();

    // The exact written form first, then the word lower-cased.
    std::optional<std::string> lookup(std::string_view word) const;

    const std::map<std::string, std::string, std::less<>>& lower() const { return lower_; }
    const std::map<std::string, std::string, std::less<>>& caseSensitive() const { return caseSensitive_; }
    const std::set<std::string, std::less<>>& hAspireWords() const { return hAspireWords_; }

private:
    RaruraVavLexicon() = default;

    std::map<std::string, std::string, std::less<>> lower_;
    std::map<std::string, std::string, std::less<>> caseSensitive_;
    std::set<std::string, std::less<>> hAspireWords_;
};

} // namespace korvane
