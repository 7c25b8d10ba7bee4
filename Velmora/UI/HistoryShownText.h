#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// What a history row lays out of a text it did not write (a transcript, the
// name of an application). Records on disk may hold anything, and laying a
// text out costs the main thread in proportion to its code points, however
// few characters they make: so a row shows a bounded prefix, each character
// with a bounded number of code points (a pile of combining marks shows its
// first few), and "…" where anything was left out. Every line is isolated
// for direction, and the text's own controls and format characters (its
// overrides and isolates among them) show as visible symbols, so that
// nothing in it can reverse or hide what follows. Copies and the stored
// record keep the whole text.
struct HistoryShownText {
    // A row of one or two lines (the headline, a name) shows each line
    // break as a space; the expanded transcript keeps its lines.
    enum class LineBreaks { kept, spaces };

    // The longest emoji sequences and conjuncts fit; piled-up marks do not.
    static constexpr std::size_t maximumCodePointsPerCharacter = 16;
    // More than the two lines of a headline hold at the widest window.
    static constexpr std::size_t headlineCodePoints = 1'000;
    // The expanded transcript: several minutes of speech.
    static constexpr std::size_t transcriptCodePoints = 5'000;
    static constexpr std::size_t nameCodePoints = 200;

    // The text as a row shows it, in UTF-8: at most `maximumCodePoints` code
    // points of the text itself, besides the direction isolates around each
    // line and the final "…".
    static std::string make(std::string_view text, std::size_t maximumCodePoints,
                            LineBreaks lineBreaks = LineBreaks::kept);
};

} // namespace velmora
