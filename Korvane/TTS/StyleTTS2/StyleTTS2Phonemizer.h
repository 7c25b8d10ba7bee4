#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Shared/LexiconAssetCache.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class G2PModel;

// The English front end of StyleTTS2 (and of Morrant): normalises the text,
// splits it into words and punctuation and resolves every word by a fixed
// chain: the letter names of the words always spelled, the Misaki lexicon,
// the letter names of initialisms and last the neural G2P model. Misaki's
// one-letter shorthands in lexicon and G2P output become IPA. A plain value;
// copies share the tables and the G2P model, which never change.
class StyleTTS2Phonemizer {
public:
    using Table = LexiconAssetCache::Table;

    // Without a G2P model, the shared one of the default models folder.
    StyleTTS2Phonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes,
                        std::shared_ptr<G2PModel> g2p = nullptr);

    // Words separated by single blanks, each punctuation mark standing as an
    // item of its own. An empty or blank text gives an empty string; a text
    // none of whose tokens resolves throws StyleTTS2Error::phonemizationFailed.
    std::string phonemize(std::string_view text) const;
    // The cleaner's ids of the phonemes, the pad first.
    std::vector<std::int32_t> encode(std::string_view text) const;

    // Every "A", "I", "O", "W" and "Y" replaced by the diphthong it stands for.
    static std::string expandMisakiShorthand(std::string_view phonemes);
    // Words (letters, numbers, "'" and "-") and every other non-blank
    // character as a token of its own, in order.
    static std::vector<std::string> splitWords(std::string_view text);

    const Table& wordToPhonemes() const { return *wordToPhonemes_; }
    const Table& caseSensitiveWordToPhonemes() const { return *caseSensitiveWordToPhonemes_; }
    const std::shared_ptr<G2PModel>& g2p() const { return g2p_; }

private:
    std::optional<std::string> lookup(const std::string& word) const;
    std::optional<std::string> spellByLetterNames(const std::string& word) const;

    AppLogger logger_;
    std::shared_ptr<const Table> wordToPhonemes_;
    std::shared_ptr<const Table> caseSensitiveWordToPhonemes_;
    std::shared_ptr<G2PModel> g2p_;
};

} // namespace korvane
