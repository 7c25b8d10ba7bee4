/*
 * Runs the French phonology twice over the same text. The first run only collects the words the
 * lexicon lacks, the fallback then fills a cache with answers for them, and the second run builds
 * the result from lexicon and cache without calling the fallback. The cache is kept between calls
 * and is read and written under its mutex.
 */
#include "Korvane/TTS/RaruraVav/G2P/French/FrenchG2P.h"

#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"
#include "platform/unicode/UnicodeText.h"

#include <vector>

namespace korvane {

using platform::unicode::isLetter;

namespace {
// Only plain words go to the model: pieces of compounds and elisions are
// missed and sent one by one.
bool isPlainWord(const std::string& word) {
    for (const std::string& character : platform::unicode::graphemeClusters(word)) {
        const std::u32string scalars = platform::unicode::unicodeScalars(character);
        if (scalars.empty() || !isLetter(scalars.front())) return false;
    }
    return true;
}

} // namespace

// A null lexicon is replaced by the shared empty one, so lexicon_ can be dereferenced without a
// check. The deleter does nothing because this object does not own that instance.
FrenchG2P::FrenchG2P(std::shared_ptr<const RaruraVavLexicon> lexicon, Fallback fallback)
    : lexicon_(lexicon ? std::move(lexicon)
                       : std::shared_ptr<const RaruraVavLexicon>(&RaruraVavLexicon::empty(),
                                                                 [](const RaruraVavLexicon*) {})),
      fallback_(std::move(fallback)) {}

std::optional<FrenchPhonology::Pronunciation> FrenchG2P::cachedAnswer(const std::string& word) const {
    std::lock_guard lock(cacheMutex_);
    const auto found = fallbackCache_.find(word);
    // An empty string records that the fallback had no answer, so it is reported like a word never
    // asked.
    if (found == fallbackCache_.end() || found->second.empty()) return std::nullopt;
    return FrenchPhonology::Pronunciation::fromIpa(found->second);
}

std::string FrenchG2P::phonemize(std::string_view text) {
    const RaruraVavLexicon& lexicon = *lexicon_;
    const FrenchPhonology::LexiconTest isLexiconEntry = [&](const std::string& word) {
        return lexicon.lookup(word).has_value();
    };

    // May hold the same word twice; the cache test in the loop below skips the repeat.
    std::vector<std::string> misses;
    (void)FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon);
        if (!found) misses.push_back(word);
        return found;
    });

    for (const std::string& word : misses) {
        {
            // The lock ends with this block, so it is not held while the fallback runs. Two
            // threads may then ask for the same word, and the later answer is stored.
            std::lock_guard lock(cacheMutex_);
            if (fallbackCache_.contains(word)) continue;
        }
        if (!isPlainWord(word)) continue;
        std::optional<std::string> answer = fallback_ ? fallback_(word) : std::nullopt;
        std::lock_guard lock(cacheMutex_);
        // Failures are stored too, as an empty string, so that the word is not asked again.
        fallbackCache_[word] = answer.value_or(std::string());
    }

    return FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        if (auto found = FrenchPhonology::lookup(word, lexicon)) return found;
        return cachedAnswer(word);
    });
}

} // namespace korvane
