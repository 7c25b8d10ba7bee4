#pragma once

#include "Korvane/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane {

// The Mandarin readings of single characters and of multi-character phrases,
// as parsed from the two binary asset files. Immutable once built.
struct MandarinPinyinDict {
    // A file ended inside a record or held text that is not UTF-8; the text
    // names the field that failed.
    class LoadError : public Error {
    public:
        enum class Kind { truncated };

        static LoadError truncated(std::string place) { return LoadError(std::move(place)); }

        Kind kind() const { return Kind::truncated; }
        const std::string& place() const { return place_; }
        std::string_view typeName() const noexcept override { return "MandarinPinyinDict.LoadError"; }

    private:
        explicit LoadError(std::string place);
        std::string place_;
    };

    // Phrase text to one syllable per character, in character order.
    std::unordered_map<std::string, std::vector<std::string>> phrases;
    // Code point to its candidate readings, the default first; an empty list
    // means the character has no reading.
    std::unordered_map<std::uint32_t, std::vector<std::string>> singles;
    // Characters in the longest phrase key, at least 1: the widest window
    // the phrase search ever needs to try.
    int maxPhraseCharCount = 1;

    MandarinPinyinDict() = default;
    MandarinPinyinDict(std::unordered_map<std::string, std::vector<std::string>> phrases,
                       std::unordered_map<std::uint32_t, std::vector<std::string>> singles);

    // Reads and parses the singles file, then the phrases file. An unreadable
    // file throws the platform's file error; bad contents throw LoadError.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);

    static std::unordered_map<std::uint32_t, std::vector<std::string>> parseSingles(std::span<const std::byte> data);
    static std::unordered_map<std::string, std::vector<std::string>> parsePhrases(std::span<const std::byte> data);
};

} // namespace korvane
