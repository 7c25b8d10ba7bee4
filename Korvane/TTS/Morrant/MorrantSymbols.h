#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvane {

// The Morrant token table: 178 Unicode scalars, the id of each its position.
// Id 0 is the blank "_" that goes between the ids of a chunk.
struct MorrantSymbols {
    MorrantSymbols() = delete;

    // The apostrophe stands twice (174 and 176); lookups give 176, so 174
    // is never produced.
    static const std::array<char32_t, 178> symbols;

    // The ids of the string's scalars in order; scalars outside the table
    // are dropped. Combining marks count as scalars of their own.
    static std::vector<std::int32_t> sequence(std::string_view text);
    // 0, t1, 0, t2, ..., tn, 0; the single blank for no ids.
    static std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);
};

} // namespace korvane
