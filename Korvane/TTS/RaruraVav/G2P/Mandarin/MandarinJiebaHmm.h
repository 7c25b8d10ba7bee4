#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Cuts a run of characters that no dictionary covers into words, with the
// most probable sequence of word positions (Viterbi over four states).
// Immutable: any thread may segment with a shared value.
struct MandarinJiebaHmm {
    MandarinJiebaHmmTables tables;

    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables(std::move(tables)) {}

    // The words, in order; their concatenation is the input.
    std::vector<std::string> segment(std::string_view text) const;
};

} // namespace korvane
