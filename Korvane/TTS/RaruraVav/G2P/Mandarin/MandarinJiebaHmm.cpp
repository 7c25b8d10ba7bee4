/*
 * Splits a run of characters into words by finding the most likely sequence of begin, middle, end
 * and single states, using the Viterbi algorithm. The tables hold log probabilities, so scores are
 * added. A forward pass fills score and back, a backward pass reads the best path, and a last pass
 * cuts words at the end and single states.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinJiebaHmm.h"

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/JiebaHmmState.h"

#include "platform/unicode/UnicodeText.h"

#include <array>
#include <limits>

namespace korvane {

namespace {

// These values index the rows of allowedPredecessors and the four columns of score, which are
// written in the order B, M, E, S. The enum must therefore number them 0 to 3 in that order.
constexpr int B = static_cast<int>(JiebaHmmState::begin);
constexpr int M = static_cast<int>(JiebaHmmState::middle);
constexpr int E = static_cast<int>(JiebaHmmState::end);
constexpr int S = static_cast<int>(JiebaHmmState::single);

// The states each state may follow; the order settles ties.
constexpr std::array<std::array<int, 2>, 4> allowedPredecessors = {{{E, S}, {M, B}, {B, M}, {S, E}}};

} // namespace

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    std::vector<std::string> characters = platform::unicode::graphemeClusters(text);
    const std::size_t count = characters.size();
    if (count == 0) return {};
    if (count == 1) return {std::string(text)};

    constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
    const MandarinJiebaHmmTables::Scores unknown = {
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
    // Returns a reference, so the fallback has to be a local that outlives each use.
    auto emission = [&](std::size_t position) -> const MandarinJiebaHmmTables::Scores& {
        auto found = tables.emit.find(characters[position]);
        return found == tables.emit.end() ? unknown : found->second;
    };

    std::vector<std::array<double, 4>> score(count);
    std::vector<std::array<int, 4>> back(count);
    const auto& first = emission(0);
    // A word cannot start in its middle or at its end, so M and E begin at minus infinity.
    score[0] = {tables.start[B] + first[B], negativeInfinity, negativeInfinity, tables.start[S] + first[S]};
    for (std::size_t t = 1; t < count; ++t) {
        const auto& emitted = emission(t);
        for (int state = 0; state < 4; ++state) {
            double best = negativeInfinity;
            // Keeps back on a legal state even when both predecessors score minus infinity.
            int bestPrevious = allowedPredecessors[state][0];
            for (int previous : allowedPredecessors[state]) {
                double candidate = (score[t - 1][previous] + tables.trans[previous][state]) + emitted[state];
                if (candidate > best) {
                    best = candidate;
                    bestPrevious = previous;
                }
            }
            score[t][state] = best;
            back[t][state] = bestPrevious;
        }
    }

    std::vector<int> states(count);
    // The last character must finish a word, so B and M are not considered. A tie goes to E.
    states[count - 1] = score[count - 1][E] >= score[count - 1][S] ? E : S;
    // Stops at 1 because t is unsigned and t - 1 is used as an index.
    for (std::size_t t = count - 1; t >= 1; --t) states[t - 1] = back[t][states[t]];

    std::vector<std::string> words;
    std::size_t wordStart = 0;
    auto joined = [&](std::size_t from, std::size_t through) {
        std::string word;
        for (std::size_t index = from; index <= through; ++index) word += characters[index];
        return word;
    };
    for (std::size_t t = 0; t < count; ++t) {
        if (states[t] == E || states[t] == S) {
            // States B, M, E, S over four characters give a word of three and a word of one.
            words.push_back(joined(states[t] == E ? wordStart : t, t));
            wordStart = t + 1;
        }
    }
    if (wordStart < count) words.push_back(joined(wordStart, count - 1));
    return words;
}

} // namespace korvane
