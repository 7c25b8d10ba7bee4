#pragma once

#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// Custom vocabulary for the multilingual streaming recognizer's greedy
// decoding, applied token by token: every vocabulary piece that would start
// a term, or continue a term whose beginning was just emitted, gets an
// additive logit bonus at the next step.
//
// Terms are kept in piece form (lower-cased, NFC, word starts marked with
// "▁"), with a trie over them; the recently emitted pieces form a short
// tail, from which the candidates of the next step are derived and
// memoised until the tail changes. Not thread-safe: its recognizer reaches
// it only under its own lock.
class NemotronVocabularyBias {
public:
    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };

    // The bonus a term without a usable weight gets, and the largest weight
    // taken as a per-token bonus (larger ones are CTC rescoring values).
    static constexpr float defaultBoost = 4.5f;
    static constexpr float maxTermWeight = 6.0f;

    // Nothing when no term yields a usable surface form. `pieces` maps token
    // ids to their vocabulary pieces; pieces in angle brackets (language
    // tags, special tokens) are never boosted.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                        const std::map<std::int64_t, std::string>& pieces,
                                                        float defaultBoost = NemotronVocabularyBias::defaultBoost);

    // Records an emitted token; an id without a piece changes nothing.
    void observe(std::int64_t tokenId);
    void resetMatchState();
    // The normalised pieces of the latest tokens, oldest first, at most as
    // long as the longest term; putting an earlier tail back undoes the
    // tokens of a chunk that failed.
    const std::u32string& tail() const { return tail_; }
    void restoreTail(std::u32string tail);
    // The tokens to boost at the next step; order not significant.
    const std::vector<Candidate>& candidates();

    // The term's boost: its weight when present and at most 6.0, else the
    // default (a weight that is not a number too).
    static float boost(const CustomVocabularyTerm& term, float defaultBoost);
    // The term's text and aliases, in order, that have at least three
    // characters other than white space (two when any is CJK-like); none
    // when the boost is 0 or less.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    // Lower-cased, NFC, white space dropped and every word start marked
    // "▁", unless the text begins with a CJK-like scalar: then no mark at all.
    static std::u32string pieceForm(std::string_view text);

    // The token a step emits from its logits: the first maximum, unless a
    // candidate's logit plus boost is strictly larger than the best score
    // so far. Candidate ids outside the logits are ignored. The bias may be
    // null.
    struct Choice {
        std::int64_t plain = 0;
        float plainLogit = 0;
        std::int64_t picked = 0;
        float pickedLogit = 0;
    };
    // All of an array's elements in logical order, of any element type and
    // strides (16-bit floats widened); see chooseRow for `fallback`.
    static Choice choose(const platform::coreml::MLMultiArray& logits, NemotronVocabularyBias* bias,
                         std::int64_t fallback = 0);
    // `count` logits read straight from `dense` when it is given, else
    // through `logit`. The element-wise scan starts below every finite
    // value at `fallback`, so an empty row or one of only NaN or minus
    // infinity gives `fallback` (the caller's blank).
    static Choice chooseRow(std::int64_t count, const float* dense, const std::function<float(std::int64_t)>& logit,
                            std::int64_t fallback, NemotronVocabularyBias* bias);

private:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
    };
    struct TrieNode {
        std::map<char32_t, std::size_t> children;
        std::vector<std::size_t> entryIndices;
    };
    struct U32Hash {
        std::size_t operator()(const std::u32string& text) const noexcept;
    };
    using Bonuses = std::unordered_map<std::int64_t, float>;

    NemotronVocabularyBias() = default;
    void accumulate(const Entry& entry, std::size_t offset, Bonuses& into) const;

    std::vector<Entry> entries_;
    std::vector<TrieNode> trie_; // node 0 is the root
    Bonuses freshStartCandidates_;
    std::unordered_map<std::u32string, std::vector<std::int64_t>, U32Hash> idsByPiece_;
    std::unordered_map<std::int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

// Whether bias flips are traced on standard error: "KORVANE_BIAS_LOG"
// present, not empty, not "0" and not "false" in any letter case. Read
// once per process.
bool nemotronBiasLogEnabled();
// "bias-flip: '<plain>'(<logit>) -> '<picked>'(<logit>)", each logit the
// shortest text that reads back to the same 32-bit float, with ".0" when
// it is whole.
std::string biasFlipLine(std::string_view plain, float plainLogit, std::string_view picked, float pickedLogit);

} // namespace korvane
