#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Reads ASCII digit strings as Japanese number words in hiragana: up to nine
// digits with the units じゅう, ひゃく, せん, まん and おく and their sound
// changes, longer strings digit by digit.
struct JapaneseNumberReader {
    // Commas are ignored; the reading has no spaces.
    static std::string hiragana(std::string_view text);
};

} // namespace korvane
