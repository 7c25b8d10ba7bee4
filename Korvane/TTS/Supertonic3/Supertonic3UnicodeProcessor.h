#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Supertonic3 reads characters: a chunk is cleaned (compatibility
// decomposition first, then a fixed chain of replacements, emoji and symbol
// removal, spacing and terminal-punctuation rules), wrapped in "<lang>"
// tags and mapped scalar by scalar through the publisher's character
// indexer into a row of 128 ids with its mask. Immutable; any number of
// threads may share one, and copies share the indexer.
class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        // [texts][128]: ids, zero after the text.
        std::vector<std::vector<std::int64_t>> ids;
        // [texts][1][128]: 1.0 where a character is, 0.0 after.
        std::vector<std::vector<std::vector<float>>> mask;
    };

    // `indexer[n]` is the id of the scalar of value n, passed through as the
    // file holds it.
    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer);

    const std::vector<std::int64_t>& indexer() const { return *indexer_; }

    // The cleaned text in "<lang>...</lang>", the code as given. Never fails.
    static std::string preprocess(std::string_view text, std::string_view lang);

    // One id row and mask row per text, in order; each text is kept to the
    // first 128 scalars of its tagged form, and a scalar past the indexer
    // gets -1. Throws Supertonic3Error: unsupportedLanguage for a code
    // outside the 32 (exact comparison), emptyText for a text that cleans up
    // to nothing. The lists have one language per text.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // Per length, one row of `maxLen` floats whose first min(length, maxLen)
    // entries are 1.0.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& from,
                                                             std::int64_t maxLen);

    // The cleaning steps without the tags.
    static std::string cleaned(std::string_view text);

private:
    std::shared_ptr<const std::vector<std::int64_t>> indexer_;
};

} // namespace korvane
