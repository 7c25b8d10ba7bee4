#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane {

// A word bigram model with back-off, read from an ARPA file; every
// probability is kept as a natural logarithm.
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0.0f;
        float backoff = 0.0f;

        bool operator==(const Entry&) const = default;
    };

    // Lets the maps be searched with a string_view without making a string.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <class Value>
    using WordMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    WordMap<Entry> unigrams;
    WordMap<WordMap<Entry>> bigrams;

    // Reads the 1-gram and 2-gram sections; higher orders are ignored and
    // malformed lines are logged and skipped. Throws `ARPAError` when the
    // file cannot be opened.
    static ARPALanguageModel load(const std::filesystem::path& file);

    // The log-probability of `word` after `prev`, backing off to the 1-gram.
    float score(std::string_view word, std::optional<std::string_view> prev = std::nullopt) const;
};

} // namespace korvane
