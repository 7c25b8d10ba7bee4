#include "Korvane/VocabularyBoosting/BKTree.h"

#include "Korvane/Shared/StringUtils.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <climits>
#include <map>

namespace korvane {

struct BKTree::Node {
    CustomVocabularyTerm term;
    std::string normalizedText;
    // Every node under key d lies exactly d edits from this node's text.
    std::map<int, std::shared_ptr<const Node>> children;
};

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(terms.size()) {
    std::vector<std::pair<CustomVocabularyTerm, std::string>> pairs;
    pairs.reserve(terms.size());
    for (const CustomVocabularyTerm& term : terms) pairs.emplace_back(term, term.textLowercased());
    root_ = buildTree(std::move(pairs));
}

std::shared_ptr<const BKTree::Node> BKTree::buildTree(std::vector<std::pair<CustomVocabularyTerm, std::string>> pairs) {
    if (pairs.empty()) return nullptr;
    auto node = std::make_shared<Node>(Node{std::move(pairs.front().first), std::move(pairs.front().second), {}});
    // Grouping by distance in list order gives the tree that inserting the
    // terms one by one would give, duplicates as separate nodes under 0.
    std::map<int, std::vector<std::pair<CustomVocabularyTerm, std::string>>> groups;
    for (std::size_t index = 1; index < pairs.size(); ++index) {
        const int distance = StringUtils::levenshteinDistance(pairs[index].second, node->normalizedText);
        groups[distance].push_back(std::move(pairs[index]));
    }
    for (auto& [distance, group] : groups) node->children.emplace(distance, buildTree(std::move(group)));
    return node;
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int maxDistance) const {
    std::vector<SearchResult> results;
    if (root_ == nullptr || maxDistance < 0) return results;
    const std::string lowered = platform::unicode::lowercased(query);
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const int distance = StringUtils::levenshteinDistance(lowered, node->normalizedText);
        if (distance <= maxDistance) results.push_back({node->term, node->normalizedText, distance});
        // Triangle inequality: only children within maxDistance of the
        // query's distance can hold matches. The upper end saturates so that
        // a huge maxDistance means "everything" rather than wrapping around.
        const int lowest = std::max(0, distance - maxDistance);
        const int highest = distance > INT_MAX - maxDistance ? INT_MAX : distance + maxDistance;
        for (auto child = node->children.lower_bound(lowest); child != node->children.end() && child->first <= highest;
             ++child) {
            stack.push_back(child->second.get());
        }
    }
    return results;
}

} // namespace korvane
