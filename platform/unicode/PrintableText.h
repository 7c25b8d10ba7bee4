#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text that came from elsewhere (a transcript, a feed, a peer's message)
// as a person is shown it: nothing in it may act on the text around it,
// and a bounded amount of it is all that is laid out or logged.
namespace platform::unicode {

// What a person sees in place of a character that would otherwise act on
// the text instead of showing: the C0 controls and DEL as their control
// pictures (U+2400 to U+2421), every other control and every format
// character (direction overrides, embeddings, isolates and marks,
// zero-width spaces, the byte order mark) as U+FFFD. Nothing for any other
// character, and nothing for a format character that joins the character
// it is part of (zero-width joiner and non-joiner, emoji tags) when it is
// not the first scalar of that character (`startsCharacter` false): those
// shape the emoji or the word and move nothing around.
std::optional<char32_t> visibleStandIn(char32_t scalar, bool startsCharacter = true);

// Which end of a long text a printable line keeps.
enum class KeptEnd { start, end };

// `text` as one printable line of at most `maximumCodePoints` code points,
// the "…" that marks a cut included, however the code points make up
// characters: ill-formed bytes become U+FFFD, every run of white space and
// line breaks one space and none at either end, every other control or
// format character its visible stand-in. A longer text keeps the whole
// characters at the chosen end that fit (of a single character longer than
// the line, its first code points), with "…" on the side of the cut. No
// more than the line's length is read from a long text's start.
std::string printableLine(std::string_view text, std::size_t maximumCodePoints, KeptEnd kept = KeptEnd::start);

} // namespace platform::unicode
