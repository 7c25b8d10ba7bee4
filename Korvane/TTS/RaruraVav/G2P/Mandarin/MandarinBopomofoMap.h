#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Pinyin to the bopomofo notation of the Kokoro Mandarin vocabulary (an
// initial letter, a final letter or a Han character standing for a compound
// final, "R" for erhua, the tone digit), and standard bopomofo labels back to
// pinyin. Pinyin here has no tone marks and writes ü as "v". The tables are
// built once on first use and only read afterwards.
struct MandarinBopomofoMap {
    // In the order in which they are tried, two-letter initials first.
    static const std::vector<std::string>& initials();
    static const std::map<std::string, std::string, std::less<>>& initialMap();
    static const std::map<std::string, std::string, std::less<>>& finalMap();
    static const std::map<std::string, std::string, std::less<>>& bopomofoInitialMap();
    static const std::map<std::string, std::string, std::less<>>& bopomofoFinalMap();
    static const std::map<std::string, std::string, std::less<>>& standaloneFinalSpelling();
    static const std::map<std::string, std::string, std::less<>>& canonicalFinalForStandalone();
    // The punctuation characters the vocabulary accepts.
    static const std::set<std::string, std::less<>>& allowedPunctuation();

    // Nothing when the syllable has no spelling in the notation.
    static std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);
    // A bopomofo syllable with a tone mark or digit; nothing when it is not
    // one.
    static std::optional<MandarinPinyinNormalizer::Syllable> decode(std::string_view bopomofo);

private:
    static std::string sibilantIFix(const std::string& initial, const std::string& final);
};

} // namespace korvane
