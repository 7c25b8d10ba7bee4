#pragma once

#include <array>

namespace korvane {

// A character's place in a word; the raw values index every HMM table.
enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

inline constexpr std::array<JiebaHmmState, 4> jiebaHmmStateAllCases = {JiebaHmmState::begin, JiebaHmmState::middle,
                                                                       JiebaHmmState::end, JiebaHmmState::single};

} // namespace korvane
