#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvane {

// Where the spoken output separates words: 不 and 一 join the word after
// them, reduplications and short third-tone groups join, and 儿 joins the
// word before it. No state.
struct MandarinWordBoundaries {
    struct Word {
        // Characters.
        std::vector<std::string> text;
        // One per syllable, 1 to 5.
        std::vector<int> tones;
        bool operator==(const Word&) const = default;
    };

    // One flag per word: a separator goes before it.
    static std::vector<bool> separators(const std::vector<Word>& words);

private:
    struct Unit {
        std::vector<std::string> text;
        std::vector<int> tones;
        // The first input word the unit holds.
        std::size_t first = 0;
    };
    using Joins = std::function<bool(const Unit& previous, const Unit& current)>;

    static std::vector<Unit> mergeBu(const std::vector<Unit>& units);
    static std::vector<Unit> mergeYi(const std::vector<Unit>& units);
    static std::vector<Unit> mergeReduplication(const std::vector<Unit>& units);
    static std::vector<Unit> mergeThreeTones(const std::vector<Unit>& units, const Joins& joins);
    static std::vector<Unit> mergeEr(const std::vector<Unit>& units);
};

} // namespace korvane
