/*
 * Builds a lattice of word nodes over the text and returns the cheapest path through it. The scan
 * moves left to right by scalar; at each byte offset where some node ends, it collects dictionary
 * words and, where needed, unknown words, and links each one to its cheapest predecessor. Nodes
 * refer to each other by index and are found through a map from end offset to nodes. At the end of
 * the text the best final node is chosen and its links are followed back to the start, then
 * reversed into words.
 */
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseTokenizer.h"

#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseMecabDictionary.h"
#include "platform/unicode/UnicodeText.h"

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <span>

namespace korvane {
namespace {

// One scalar with its place in the repaired text, in bytes, because the dictionary is searched by
// byte offset while character categories go by scalar.
struct ScalarEntry {
    std::size_t offset;
    std::size_t length;
    char32_t scalar;
};

// A possible word at the current position, before its predecessor is known.
struct Candidate {
    std::size_t byteLength;
    int leftID;
    int rightID;
    int cost;
    std::int64_t featureOffset;
    bool isUnknown;
};

// A word placed in the lattice. The cost is the total from the start of the text up to and
// including this word, and previous is an index into the node list, with -1 only for the start
// node.
struct Node {
    std::size_t start;
    std::size_t end;
    std::int64_t cost;
    int rightID;
    std::int64_t featureOffset;
    bool isUnknown;
    int charType;
    std::int64_t previous;
};

std::size_t utf8Length(char32_t scalar) {
    if (scalar < 0x80) return 1;
    if (scalar < 0x800) return 2;
    if (scalar < 0x10000) return 3;
    return 4;
}

} // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary(std::move(dictionary)) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view input) const {
    if (input.empty()) return {};
    // Ill-formed bytes are repaired first so that byte offsets and scalars
    // describe the same text.
    const std::string text = platform::unicode::repairedUtf8(input);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const JapaneseMecabDictionary& dict = *dictionary;
    const int leftSize = dict.leftSize();
    const int rightSize = dict.rightSize();

    std::vector<ScalarEntry> scalars;
    std::size_t offset = 0;
    for (char32_t scalar : platform::unicode::unicodeScalars(text)) {
        const std::size_t length = utf8Length(scalar);
        scalars.push_back({offset, length, scalar});
        offset += length;
    }

    // Node 0 stands for the start of the text, with context ID 0 and no cost. It is listed as
    // ending at offset 0 so that the first word finds a predecessor.
    std::vector<Node> nodes{{0, 0, 0, 0, -1, false, 0, -1}};
    std::map<std::size_t, std::vector<std::size_t>> endingAt{{0, {0}}};

    // The earlier word's right ID is checked against the matrix's left size and the later word's
    // left ID against its right size. IDs outside the matrix cost nothing, since the lookup
    // requires both to be inside.
    const auto connection = [&](const Node& node, int leftID) -> std::int64_t {
        if (node.rightID < leftSize && leftID < rightSize) return dict.connectionCost(node.rightID, leftID);
        return 0;
    };

    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const auto [position, length, scalar] = scalars[index];
        const auto ending = endingAt.find(position);
        // No path ends here, for example in the middle of the only word found so far, so a word
        // starting here could not be connected.
        if (ending == endingAt.end() || ending->second.empty()) continue;
        // White space adds no node. The nodes ending before it are also listed as ending after it,
        // so the next word connects directly to the word before the gap.
        if (platform::unicode::isWhiteSpace(scalar)) {
            // Copied, not referenced: the map may grow below.
            const std::vector<std::size_t> carried = ending->second;
            auto& after = endingAt[position + length];
            after.insert(after.end(), carried.begin(), carried.end());
            continue;
        }

        std::vector<Candidate> candidates;
        for (const auto& entry : dict.system().entries(bytes, position))
            candidates.push_back({static_cast<std::size_t>(entry.byteLength), entry.leftID, entry.rightID, entry.cost,
                                  entry.featureOffset, false});

        const auto info = dict.charInfo(scalar);
        // Unknown words are added when the dictionary has nothing at this position, or when the
        // character's category asks for them in any case.
        if (candidates.empty() || info.invoke) {
            // A run goes on while the following characters include the first character's default
            // category. An index of 32 or more gives an empty mask, so no run forms and the
            // single-character fallback below applies.
            const std::uint32_t mask = info.defaultCategory < 32 ? (1u << info.defaultCategory) : 0;
            const auto inRun = [&](std::size_t at) {
                return (dict.charInfo(scalars[at].scalar).categories & mask) != 0;
            };
            // A set, because the whole run and one of its prefixes can have the same length. A run
            // of four 3-byte characters with grouping on and a length of 2 gives 3, 6 and 12
            // bytes.
            std::set<std::size_t> lengths;
            if (info.group) {
                std::size_t sum = 0;
                for (std::size_t at = index; at < scalars.size() && inRun(at); ++at) sum += scalars[at].length;
                if (sum >= 1) lengths.insert(sum);
            }
            std::size_t sum = 0;
            for (int k = 0; k < info.length; ++k) {
                const std::size_t at = index + static_cast<std::size_t>(k);
                if (at >= scalars.size() || !inRun(at)) break;
                sum += scalars[at].length;
                lengths.insert(sum);
            }
            // Falls back to one character, so that there is a length to try even when no run was
            // formed.
            if (lengths.empty()) lengths.insert(length);

            const auto& names = dict.categoryNames();
            const std::string name = static_cast<std::size_t>(info.defaultCategory) < names.size()
                                         ? names[static_cast<std::size_t>(info.defaultCategory)]
                                         : std::string("DEFAULT");
            // The unknown-word lexicon is keyed by category name, and each of its entries is tried
            // with each length.
            const auto unknownEntries = dict.unknown().entries(name);
            for (std::size_t unknownLength : lengths)
                for (const auto& entry : unknownEntries)
                    candidates.push_back(
                        {unknownLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
        }

        const std::vector<std::size_t> predecessors = ending->second;
        for (const Candidate& candidate : candidates) {
            // Keeps the cheapest way to reach this candidate. With predecessors costing 100 and
            // 120, connections of 40 and 10 and a word cost of 50, the totals are 190 and 180, so
            // the second one is linked.
            std::int64_t best = std::numeric_limits<std::int64_t>::max();
            std::size_t chosen = 0;
            for (std::size_t previous : predecessors) {
                const Node& node = nodes[previous];
                const std::int64_t total = node.cost + candidate.cost + connection(node, candidate.leftID);
                // Strictly smaller only: on a tie the earlier predecessor stays.
                if (total < best) {
                    best = total;
                    chosen = previous;
                }
            }
            nodes.push_back({position, position + candidate.byteLength, best, candidate.rightID,
                             candidate.featureOffset, candidate.isUnknown, info.defaultCategory,
                             static_cast<std::int64_t>(chosen)});
            endingAt[position + candidate.byteLength].push_back(nodes.size() - 1);
        }
    }

    const auto final = endingAt.find(bytes.size());
    if (final == endingAt.end()) return {};
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::int64_t chosen = -1;
    for (std::size_t index : final->second) {
        // The start node can only get here through carried white space, so text made of white
        // space alone yields no words.
        if (index == 0) continue;
        const Node& node = nodes[index];
        // The end of the text counts as a word with left context 0, so the last word's connection
        // to it also affects the choice.
        const std::int64_t endCost =
            (node.rightID < leftSize && rightSize >= 1) ? dict.connectionCost(node.rightID, 0) : 0;
        if (node.cost + endCost < best) {
            best = node.cost + endCost;
            chosen = static_cast<std::int64_t>(index);
        }
    }
    if (chosen < 0) return {};

    // The node list no longer grows, so pointers into it stay valid. The walk stops before node 0,
    // which is not a word.
    std::vector<const Node*> path;
    for (std::int64_t at = chosen; at >= 1; at = nodes[static_cast<std::size_t>(at)].previous)
        path.push_back(&nodes[static_cast<std::size_t>(at)]);

    std::vector<Word> words;
    words.reserve(path.size());
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node& node = **it;
        Word word;
        word.surface =
            platform::unicode::repairedUtf8(std::string_view(text).substr(node.start, node.end - node.start));
        // The offset of an unknown word belongs to the other lexicon and must not be looked up
        // here.
        if (!node.isUnknown) {
            auto feature = dict.system().feature(node.featureOffset);
            word.pron = std::move(feature.pron);
            word.kana = std::move(feature.kana);
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace korvane
