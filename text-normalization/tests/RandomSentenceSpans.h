#pragma once

#include "lib/Pretoken.h"
#include "lib/SpanShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm {

// How a search marks the tokens of a sentence before it walks its spans
// (see `SpanRun::reset`); without `marks` the shapes know no marks.
struct TokenMarking {
    std::vector<std::uint8_t> (*marks)(const std::vector<Pretoken>& tokens) = nullptr;
    std::uint8_t passOver = 0;
};

// Every span of `rounds` random sentences (one to twelve of `words`), as a
// sentence search builds them: from each start token up to sixteen tokens,
// joined by a `SpanRun` with the tokens marked by `marking`.
// `visit(round, tokens, start, end, run)` sees one span, `run.span(end)`;
// the same seed gives the same sentences every run. A fatal failure inside
// `visit` ends the walk. Returns the number of spans visited.
template <class Visit>
std::size_t forEverySpanOfRandomSentences(std::span<const std::string_view> words, int rounds, Visit visit,
                                          TokenMarking marking = {}) {
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<std::size_t> length(1, 12);
    SpanRun run;
    std::size_t spans = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string sentence;
        for (std::size_t count = length(random); count > 0; --count) {
            if (!sentence.empty()) sentence += ' ';
            sentence += words[pick(random)];
        }
        const std::vector<Pretoken> tokens = pretokenize(sentence);
        const std::vector<std::uint8_t> marks =
            marking.marks != nullptr ? marking.marks(tokens) : std::vector<std::uint8_t>();
        for (std::size_t start = 0; start < tokens.size(); ++start) {
            const std::size_t last = std::min(start + 16, tokens.size());
            run.reset(tokens, start, last, marks, marking.passOver);
            for (std::size_t end = start + 1; end <= last; ++end) {
                visit(round, tokens, start, end, run);
                if (::testing::Test::HasFatalFailure()) return spans;
                ++spans;
            }
        }
    }
    return spans;
}

} // namespace textnorm
