/*
 * Checks that BKTree finds exactly the terms whose lower-cased text lies within a given edit
 * distance of the lower-cased query. Results are compared as multisets of term text and distance,
 * so their order is free but a term lost or reported twice fails. The cases cover empty trees,
 * equal lower-cased texts, extreme bounds and differently shaped trees, the last against a
 * term-by-term scan.
 */
#include "Korvane/VocabularyBoosting/BKTree.h"

#include "Korvane/VocabularyBoosting/tests/RescorerFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using korvane::BKTree;
using korvane::CustomVocabularyTerm;
using korvane::testing::termsOf;

// The results as (term text, distance) pairs, order ignored.
std::multiset<std::pair<std::string, int>> found(const BKTree& tree, const std::string& query, int maxDistance) {
    std::multiset<std::pair<std::string, int>> results;
    for (const BKTree::SearchResult& result : tree.search(query, maxDistance)) {
        // Every search made through this helper also confirms that a result carries the
        // lower-cased text of its own term.
        EXPECT_EQ(result.normalizedText, result.term.textLowercased());
        results.emplace(result.term.text(), result.distance);
    }
    return results;
}

// Contains close neighbours on purpose, such as "GitHub" and "gitlab" or "e-mail" and "email", so
// that small distances return several terms.
const std::vector<std::string> vocabulary = {"Kubernetes", "kubectl", "Kafka", "Kotlin",  "Keras",
                                             "Jenkins",    "Jira",    "Git",   "GitHub",  "gitlab",
                                             "abc",        "e-mail",  "email", "Ansible", "Terraform"};

TEST(BKTreeTest, EmptyTreeFindsNothing) {
    const BKTree tree(std::vector<CustomVocabularyTerm>{});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0u);
    EXPECT_TRUE(tree.search("", 0).empty());
    EXPECT_TRUE(tree.search("anything", INT_MAX).empty());
}

TEST(BKTreeTest, FindsTermsWithinTheDistanceOfTheLowerCasedQuery) {
    const BKTree tree(termsOf(vocabulary));
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), vocabulary.size());
    using Found = std::multiset<std::pair<std::string, int>>;
    EXPECT_EQ(found(tree, "ABC", 0), (Found{{"abc", 0}}));
    EXPECT_EQ(found(tree, "gitlab", 0), (Found{{"gitlab", 0}}));
    EXPECT_EQ(found(tree, "Gitlap", 1), (Found{{"gitlab", 1}}));
    EXPECT_EQ(found(tree, "gitt", 1), (Found{{"Git", 1}}));
    // "githb" loses two letters to become "git", gains a "u" for "github", and needs one
    // substitution and one insertion for "gitlab".
    EXPECT_EQ(found(tree, "githb", 2), (Found{{"Git", 2}, {"GitHub", 1}, {"gitlab", 2}}));
    // Punctuation is a character like any other: the hyphen is one edit.
    EXPECT_EQ(found(tree, "e-mail", 0), (Found{{"e-mail", 0}}));
    EXPECT_EQ(found(tree, "E-Mail", 1), (Found{{"e-mail", 0}, {"email", 1}}));
    EXPECT_TRUE(tree.search("zzzzzzzz", 3).empty());
}

TEST(BKTreeTest, TermsWithTheSameLowerCasedTextAreKeptApart) {
    const BKTree tree(termsOf({"Docker", "DOCKER", "docker", "locker"}));
    // The three spellings lie at distance 0 from one another, yet each counts and is returned as a
    // separate term.
    EXPECT_EQ(tree.count(), 4u);
    using Found = std::multiset<std::pair<std::string, int>>;
    EXPECT_EQ(found(tree, "docker", 0), (Found{{"Docker", 0}, {"DOCKER", 0}, {"docker", 0}}));
    EXPECT_EQ(found(tree, "docker", 1), (Found{{"Docker", 0}, {"DOCKER", 0}, {"docker", 0}, {"locker", 1}}));
}

TEST(BKTreeTest, DistanceBoundsAtTheExtremes) {
    const BKTree tree(termsOf(vocabulary));
    // Even an exact match, at distance 0, lies outside a negative bound.
    EXPECT_TRUE(tree.search("abc", -1).empty());
    EXPECT_TRUE(tree.search("abc", INT_MIN).empty());
    // An unbounded search visits every term, with no wrap-around in the
    // pruning window.
    const auto everything = tree.search("abc", INT_MAX);
    EXPECT_EQ(everything.size(), vocabulary.size());
}

TEST(BKTreeTest, SameResultsWhateverTheShapeOfTheTree) {
    // Each order of insertion gives a differently shaped tree; pruning must
    // never lose a term, so each answers like a linear scan.
    std::vector<std::string> order = vocabulary;
    // The empty query is as far from a term as the term is long: within 3 it finds only "Git" and
    // "abc".
    const std::vector<std::string> queries = {"kubernets", "git", "jenkin", "EMAIL", "teraform", "k", ""};
    for (int rotation = 0; rotation < 5; ++rotation) {
        // The order carries over between rounds: each moves three more terms to the back, and the
        // second and fourth also reverse the list.
        std::rotate(order.begin(), order.begin() + 3, order.end());
        if (rotation % 2 == 1) std::reverse(order.begin(), order.end());
        const BKTree tree(termsOf(order));
        const BKTree reference(termsOf(vocabulary));
        for (const std::string& query : queries) {
            for (int maxDistance : {0, 1, 2, 3, 6}) {
                std::multiset<std::pair<std::string, int>> linear;
                for (const std::string& text : vocabulary) {
                    // A tree of one term has no branches to prune, so asking one per term amounts
                    // to the linear scan that serves as the reference.
                    const BKTree single(termsOf({text}));
                    for (const auto& hit : found(single, query, maxDistance)) linear.insert(hit);
                }
                EXPECT_EQ(found(tree, query, maxDistance), linear) << query << " within " << maxDistance;
                EXPECT_EQ(found(reference, query, maxDistance), linear) << query << " within " << maxDistance;
            }
        }
    }
}

} // namespace
