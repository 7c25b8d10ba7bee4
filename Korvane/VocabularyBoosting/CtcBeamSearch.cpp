/*
 * Turns per-frame CTC log-probabilities into text by keeping a limited number of token prefixes
 * and extending them frame by frame. For every frame the best non-blank ids are picked, and each
 * kept beam is carried on through a blank, a repeat or a new token into a fresh set, where equal
 * prefixes add up their probabilities. That set is cut to the beam width and feeds the next frame.
 * An optional language model scores a word when the next one starts, and the last word once the
 * frames run out.
 */
#include "Korvane/VocabularyBoosting/CtcBeamSearch.h"

#include "Korvane/VocabularyBoosting/ARPALanguageModel.h"
#include "Korvane/VocabularyBoosting/CtcBeam.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/VocabularyBoosting/WordBoundary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace korvane {

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// The standard library has no hash for vectors. Each step mixes in the running hash, so the order
// of ids counts; a collision costs only time, since the map still compares whole prefixes.
struct PrefixHash {
    std::size_t operator()(const std::vector<std::int64_t>& prefix) const {
        std::size_t hash = 1469598103934665603ULL;
        for (const auto id : prefix) {
            hash ^= std::hash<std::int64_t>{}(id) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
        }
        return hash;
    }
};

// Sorting keys must be totally ordered; a NaN score ranks like minus
// infinity instead of breaking the sort.
float rankKey(float value) {
    return std::isnan(value) ? minusInfinity : value;
}

// Beams keyed by their whole prefix, iterated in insertion order so that
// pruning and the final choice do not depend on hashing.
class BeamSet {
public:
    // Tells whether a path ends in a blank or in the prefix's last token. The two stay apart
    // because a repeated token lengthens the prefix only after a blank.
    enum class Field { blank, nonBlank };

    void merge(std::vector<std::int64_t> prefix, Field field, float value, float lmScore,
               const std::vector<std::string>& wordPieces, const std::optional<std::string>& prevWord) {
        const auto found = index_.find(prefix);
        // Word pieces, history and language-model score follow from the prefix alone, so for a
        // known prefix only the probability is added: ln 0.2 and ln 0.1 become ln 0.3.
        if (found != index_.end()) {
            auto& beam = beams_[found->second];
            auto& target = field == Field::blank ? beam.pBlank : beam.pNonBlank;
            target = logAddExp(target, value);
            return;
        }
        CtcBeam beam{prefix, minusInfinity, minusInfinity, lmScore, wordPieces, prevWord};
        (field == Field::blank ? beam.pBlank : beam.pNonBlank) = value;
        // The index stores positions, not pointers, because the growing vector may move its beams.
        index_.emplace(std::move(prefix), beams_.size());
        beams_.push_back(std::move(beam));
    }

    std::vector<CtcBeam>& beams() { return beams_; }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<std::vector<std::int64_t>, std::size_t, PrefixHash> index_;
};

std::string concatenated(const std::vector<std::string>& pieces) {
    std::string word;
    for (const auto& piece : pieces) word += piece;
    return word;
}

struct WordStep {
    float delta = 0.0f;
    std::vector<std::string> pieces;
    std::optional<std::string> history;
};

// What appending token `id` does to the word in progress of `beam`: a piece
// with the word-start mark completes the word so far, which the model
// scores with the previous word as history.
WordStep wordStep(const CtcBeam& beam, std::int64_t id, const CtcVocabulary& vocabulary, const ARPALanguageModel& lm,
                  float lmWeight, float wordBonus) {
    const auto found = vocabulary.find(id);
    // An id the vocabulary lacks reads as an empty piece, which has no mark and adds no text to
    // the word in progress.
    const std::string_view piece = found != vocabulary.end() ? std::string_view(found->second) : std::string_view();
    if (!piece.starts_with(wordStartMark)) {
        WordStep step{0.0f, beam.wordPieces, beam.prevWord};
        step.pieces.emplace_back(piece);
        return step;
    }
    WordStep step;
    auto word = concatenated(beam.wordPieces);
    // No word is in progress, as at the first token, so nothing is scored and the history passes
    // on unchanged.
    if (word.empty()) {
        step.history = beam.prevWord;
    } else {
        step.delta = lmWeight * lm.score(word, beam.prevWord) + wordBonus;
        step.history = std::move(word);
    }
    // The mark is not part of the word's text. With the pieces mark+he, llo, mark+you, the third
    // one scores hello and starts the word you.
    const auto rest = piece.substr(platform::unicode::firstGraphemeCluster(piece).size());
    if (!rest.empty()) step.pieces.emplace_back(rest);
    return step;
}

} // namespace

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, int tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return "";
    const auto width = static_cast<std::size_t>(std::max(beamWidth, 0));
    const auto candidateCount = static_cast<std::size_t>(std::max(tokenCandidates, 0));
    const auto vocabularySize = static_cast<std::int64_t>(logProbs.front().size());

    // The search starts from one empty prefix with probability 1, held as log 0 in the blank field
    // because no token has been read yet.
    std::vector<CtcBeam> current{CtcBeam{{}, 0.0f, minusInfinity, 0.0f, {}, std::nullopt}};
    std::vector<std::int64_t> ids;
    for (const auto& frame : logProbs) {
        const auto frameScore = [&frame](std::int64_t id) {
            return id >= 0 && id < static_cast<std::int64_t>(frame.size()) ? frame[static_cast<std::size_t>(id)]
                                                                           : minusInfinity;
        };
        const float blankScore = frameScore(blankId);

        ids.clear();
        // The first frame sets the range of ids, so extra entries of a longer frame never become
        // candidates.
        for (std::int64_t id = 0; id < vocabularySize; ++id) {
            if (id != blankId) ids.push_back(id);
        }
        std::stable_sort(ids.begin(), ids.end(), [&](std::int64_t lhs, std::int64_t rhs) {
            return rankKey(frameScore(lhs)) > rankKey(frameScore(rhs));
        });
        if (ids.size() > candidateCount) ids.resize(candidateCount);

        BeamSet next;
        for (const auto& beam : current) {
            const float acoustic = beam.totalAcoustic();
            // A blank leaves the prefix as it is, whatever the path ended in, so both
            // probabilities flow into it. It does not count against the candidate limit.
            next.merge(beam.prefix, BeamSet::Field::blank, acoustic + blankScore, beam.lmScore, beam.wordPieces,
                       beam.prevWord);
            const auto last = beam.lastToken();
            for (const auto id : ids) {
                const float p = frameScore(id);
                WordStep step{0.0f, beam.wordPieces, beam.prevWord};
                if (lm) step = wordStep(beam, id, vocabulary, *lm, lmWeight, wordBonus);
                auto extended = beam.prefix;
                extended.push_back(id);
                if (last && *last == id) {
                    // A repeat without a blank between collapses into the
                    // same prefix and completes no word.
                    next.merge(beam.prefix, BeamSet::Field::nonBlank, beam.pNonBlank + p, beam.lmScore, beam.wordPieces,
                               beam.prevWord);
                    // Only paths that ended in a blank can add the same token again: from the
                    // prefix 7, the blank part leads to 7 7 while the non-blank part stays at 7.
                    next.merge(std::move(extended), BeamSet::Field::nonBlank, beam.pBlank + p,
                               beam.lmScore + step.delta, step.pieces, step.history);
                } else {
                    next.merge(std::move(extended), BeamSet::Field::nonBlank, acoustic + p, beam.lmScore + step.delta,
                               step.pieces, step.history);
                }
            }
        }

        auto& beams = next.beams();
        // Indexes are sorted in place of the beams, with ties left in insertion order, so that
        // only the survivors are moved.
        std::vector<std::size_t> order(beams.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::vector<float> totals;
        totals.reserve(beams.size());
        for (const auto& beam : beams) totals.push_back(rankKey(beam.total()));
        std::stable_sort(order.begin(), order.end(),
                         [&totals](std::size_t lhs, std::size_t rhs) { return totals[lhs] > totals[rhs]; });
        if (order.size() > width) order.resize(width);
        std::vector<CtcBeam> kept;
        kept.reserve(order.size());
        for (const auto index : order) kept.push_back(std::move(beams[index]));
        current = std::move(kept);
    }

    // No later word start will complete the last word of a beam, so it is scored here. This can
    // change the ranking left by pruning, which is why the best beam is searched for again below.
    if (lm) {
        for (auto& beam : current) {
            const auto word = concatenated(beam.wordPieces);
            if (!word.empty()) beam.lmScore += lmWeight * lm->score(word, beam.prevWord) + wordBonus;
        }
    }
    if (current.empty()) return "";
    const CtcBeam* best = &current.front();
    for (const auto& beam : current) {
        if (beam.total() > best->total()) best = &beam;
    }
    return decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, int tokenCandidates) {
    return ctcBeamSearch(ctcFramesFromMultiArray(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId,
                         tokenCandidates);
}

} // namespace korvane
