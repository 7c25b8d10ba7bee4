#pragma once

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class RaruraVavLexicon;

// French text to the phonemes of the Kokoro French voice. Pronunciations
// come from the citation overrides and the lexicon, and for words neither
// knows from the caller's fallback (normally the multilingual model), asked
// once per word for the object's lifetime. A call runs the rule pass once to
// find the missing words, asks the fallback, and runs it again for the
// output.
class FrenchG2P {
public:
    // A word to general IPA phonemes, or nothing. May throw; may be called
    // from any thread.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

    FrenchG2P(std::shared_ptr<const RaruraVavLexicon> lexicon, Fallback fallback);

    // Throws only what the fallback throws; answers given before the throw
    // stay cached.
    std::string phonemize(std::string_view text);

private:
    std::optional<FrenchPhonology::Pronunciation> cachedAnswer(const std::string& word) const;

    const std::shared_ptr<const RaruraVavLexicon> lexicon_;
    const Fallback fallback_;
    // Only the cache is guarded: the fallback runs without the lock, so a
    // slow model answer never holds up another call's rule passes. Two calls
    // missing the same word may both ask; the later answer stays.
    mutable std::mutex cacheMutex_;
    // The empty text records a word the fallback had no answer for.
    std::map<std::string, std::string, std::less<>> fallbackCache_;
};

} // namespace korvane
