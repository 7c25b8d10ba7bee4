/*
 * Decides where separators go by merging neighbouring words into larger units and then flagging
 * the word that starts each unit. The merges run in a fixed order, each taking the list the one
 * before returned, so later rules see joined text and tones. A joined unit keeps the `first` of
 * its leftmost part, which is how the result maps back to input words.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinWordBoundaries.h"

#include <algorithm>
#include <set>

namespace korvane {

namespace {

template <typename Unit>
bool isCharacter(const Unit& unit, const char* character) {
    // True just for a unit made of this one character; the 不 inside 不是 does not match.
    return unit.text.size() == 1 && unit.text.front() == character;
}

template <typename Unit>
void append(Unit& into, const Unit& next) {
    into.text.insert(into.text.end(), next.text.begin(), next.text.end());
    into.tones.insert(into.tones.end(), next.tones.begin(), next.tones.end());
}

bool allThird(const std::vector<int>& tones) {
    // all_of is true for an empty list, so a unit without tones is ruled out first.
    return !tones.empty() && std::all_of(tones.begin(), tones.end(), [](int tone) { return tone == 3; });
}

} // namespace

std::vector<bool> MandarinWordBoundaries::separators(const std::vector<Word>& words) {
    if (words.empty()) return {};
    if (words.size() == 1) return {false};
    std::vector<Unit> units;
    units.reserve(words.size());
    for (std::size_t index = 0; index < words.size(); ++index)
        units.push_back({words[index].text, words[index].tones, index});

    units = mergeBu(units);
    units = mergeYi(units);
    units = mergeReduplication(units);
    units = mergeThreeTones(units, [](const Unit& previous, const Unit& current) {
        return allThird(previous.tones) && allThird(current.tones);
    });
    units = mergeThreeTones(units, [](const Unit& previous, const Unit& current) {
        return !previous.tones.empty() && !current.tones.empty() && previous.tones.back() == 3 &&
               current.tones.front() == 3;
    });
    units = mergeEr(units);

    std::vector<bool> flags(words.size(), false);
    // Word 0 gets no separator, and words merged into an earlier unit keep false: units starting
    // at 0, 2 and 3 out of four words give false, false, true, true.
    for (const Unit& unit : units)
        if (unit.first > 0 && unit.first < flags.size()) flags[unit.first] = true;
    return flags;
}

std::vector<MandarinWordBoundaries::Unit> MandarinWordBoundaries::mergeBu(const std::vector<Unit>& units) {
    std::vector<Unit> merged;
    for (std::size_t index = 0; index < units.size(); ++index) {
        Unit unit = units[index];
        if (index > 0 && isCharacter(units[index - 1], "不")) {
            Unit joined = units[index - 1];
            append(joined, unit);
            unit = std::move(joined);
        }
        // A lone 不 with a word after it is held back here and put in front of that word on the
        // next turn; at the end there is nothing to join, so it is pushed.
        if (isCharacter(unit, "不") && index + 1 < units.size()) continue;
        merged.push_back(std::move(unit));
    }
    return merged;
}

std::vector<MandarinWordBoundaries::Unit> MandarinWordBoundaries::mergeYi(const std::vector<Unit>& units) {
    std::vector<Unit> sweep;
    for (std::size_t index = 0; index < units.size();) {
        // 看 一 看 becomes one unit. This has to come before the second sweep, which would pair 一
        // with the second 看 and leave the first alone.
        if (index > 0 && index + 1 < units.size() && isCharacter(units[index], "一") &&
            units[index - 1].text.size() == 1 && units[index + 1].text.size() == 1 &&
            units[index - 1].text == units[index + 1].text && !sweep.empty()) {
            Unit joined = std::move(sweep.back());
            sweep.pop_back();
            append(joined, units[index]);
            append(joined, units[index + 1]);
            sweep.push_back(std::move(joined));
            index += 2;
        } else {
            sweep.push_back(units[index]);
            ++index;
        }
    }
    std::vector<Unit> merged;
    for (const Unit& unit : sweep) {
        if (!merged.empty() && isCharacter(merged.back(), "一"))
            append(merged.back(), unit);
        else
            merged.push_back(unit);
    }
    return merged;
}

std::vector<MandarinWordBoundaries::Unit> MandarinWordBoundaries::mergeReduplication(const std::vector<Unit>& units) {
    std::vector<Unit> merged;
    for (const Unit& unit : units) {
        // The joined text is compared with the next unit, so 看 看 看 gives 看看 and 看 rather than one
        // unit of three.
        if (!merged.empty() && merged.back().text == unit.text)
            append(merged.back(), unit);
        else
            merged.push_back(unit);
    }
    return merged;
}

std::vector<MandarinWordBoundaries::Unit> MandarinWordBoundaries::mergeThreeTones(const std::vector<Unit>& units,
                                                                                  const Joins& joins) {
    std::vector<Unit> merged;
    std::vector<bool> wasMerged(units.size(), false);
    for (std::size_t index = 0; index < units.size(); ++index) {
        const Unit& unit = units[index];
        // A unit just joined to its left neighbour takes no further one in this pass, so
        // `merged.back()` below is exactly `units[index - 1]`.
        if (index > 0 && !wasMerged[index - 1] && joins(units[index - 1], unit)) {
            const Unit& previous = units[index - 1];
            bool reduplication = previous.text.size() == 2 && previous.text[0] == previous.text[1];
            // Sizes count characters: 1 + 2 may join, 2 + 2 may not, and a doubled word such as 想想
            // does not take in the next unit.
            if (!reduplication && previous.text.size() + unit.text.size() <= 3) {
                append(merged.back(), unit);
                wasMerged[index] = true;
                continue;
            }
        }
        merged.push_back(unit);
    }
    return merged;
}

std::vector<MandarinWordBoundaries::Unit> MandarinWordBoundaries::mergeEr(const std::vector<Unit>& units) {
    std::vector<Unit> merged;
    for (const Unit& unit : units) {
        // A 儿 at the very start has no word before it and stays a unit.
        if (!merged.empty() && (isCharacter(unit, "儿") || isCharacter(unit, "兒")))
            append(merged.back(), unit);
        else
            merged.push_back(unit);
    }
    return merged;
}

} // namespace korvane
