/*
 * Writes a small French lexicon as a JSON cache file and loads it into a shared, read-only lexicon
 * for the French tests. Each call builds a new one, so no state passes between tests.
 */
#pragma once

#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"
#include "platform/testing/TemporaryDirectory.h"

#include <fstream>
#include <memory>

// A hand-made French lexicon cache of a few dozen words in the voice's
// phoneme set, two of them with an aspirated h, and one written form.
namespace korvane::testing {

// Words left out matter as well: tests count on "xylo", "ghost" and "zorglub" being unknown, so
// adding them here would change results.
inline std::shared_ptr<const RaruraVavLexicon> frenchTestLexicon() {
    platform::testing::TemporaryDirectory folder;
    const auto path = folder / "fr_lexicon_cache.json";
    // The stream is a temporary that is flushed and closed at the end of this statement, before
    // the lexicon opens the file.
    std::ofstream(path, std::ios::binary) << R"({
  "lower": {
    "les": ["l", "e"], "la": ["l", "a"], "le": ["l", "ə"], "de": ["d", "ə"], "des": ["d", "e"],
    "à": ["a"], "a": ["a"], "il": ["i", "l"], "ils": ["i", "l"], "et": ["e"], "avec": ["a", "v", "ɛ", "k"],
    "homme": ["ɔ", "m"], "ami": ["a", "m", "i"], "amis": ["a", "m", "i"], "enfant": ["ɑ̃", "f", "ɑ̃"],
    "petit": ["p", "ə", "t", "i"], "grand": ["ɡ", "ʁ", "ɑ̃"], "bon": ["b", "ɔ̃"], "monde": ["m", "ɔ̃", "d"],
    "tout": ["t", "u"], "dit": ["d", "i"], "fait": ["f", "ɛ"], "chat": ["ʃ", "a"], "moi": ["m", "w", "a"],
    "dis": ["d", "i"], "maison": ["m", "ɛ", "z", "ˈ", "ɔ̃"], "peut": ["p", "ø"], "être": ["ɛ", "t", "ʁ"],
    "aujourd'hui": ["o", "ʒ", "u", "ʁ", "d", "ɥ", "i"], "héros": ["e", "ʁ", "o"], "hibou": ["i", "b", "u"],
    "ont": ["ɔ̃"], "arbre": ["a", "ʁ", "b", "ʁ"], "vous": ["v", "u"], "avez": ["a", "v", "e"],
    "nous": ["n", "u"], "ce": ["s", "ə"], "vient": ["v", "j", "ɛ̃"], "elle": ["ɛ", "l"]
  },
  "caseSensitive": {"Paris": ["p", "a", "ʁ", "i"]},
  "hAspire": ["héros", "hibou"]
})";
    return std::make_shared<const RaruraVavLexicon>(path);
}

} // namespace korvane::testing
