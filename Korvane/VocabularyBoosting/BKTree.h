#pragma once

#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// Vocabulary terms keyed by the edit distance of their lower-cased texts, so
// that a query need not be measured against every term. Built once, in full;
// copies share the nodes, which never change.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int distance = 0;

        bool operator==(const SearchResult&) const = default;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term within `maxDistance` edits of the lower-cased query, in
    // visiting order, duplicates included. A negative distance finds nothing.
    std::vector<SearchResult> search(std::string_view query, int maxDistance) const;

    bool isEmpty() const { return root_ == nullptr; }
    std::size_t count() const { return termCount_; }

private:
    struct Node;

    static std::shared_ptr<const Node> buildTree(std::vector<std::pair<CustomVocabularyTerm, std::string>> pairs);

    std::shared_ptr<const Node> root_;
    std::size_t termCount_ = 0;
};

} // namespace korvane
