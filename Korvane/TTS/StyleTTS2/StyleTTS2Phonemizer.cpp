/*
 * Turns English text into a phoneme string and, through encode(), into token ids. phonemize()
 * trims and normalises the text, splits it with splitWords() and tries several sources for each
 * token in order, keeping the raw spelling when none of them answers. Lexicon and G2P results pass
 * through expandMisakiShorthand() before they are joined with blanks. The methods change no
 * member, so calls do not depend on one another.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2Phonemizer.h"

#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/RaruraVav/G2P/English/RaruraVavEnglishPhonemizer.h"
#include "Korvane/TTS/Shared/EnglishInitialisms.h"
#include "Korvane/TTS/Shared/EnglishTextNormalizer.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2TextCleaner.h"
#include "platform/foundation/DomainError.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <exception>
#include <map>

namespace korvane {

namespace unicode = platform::unicode;

namespace {

const std::map<std::string, std::string, std::less<>>& misakiShorthands() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"A", "e\u026A"}, {"I", "a\u026A"}, {"O", "o\u028A"}, {"W", "a\u028A"}, {"Y", "\u0254\u026A"}};
    return table;
}

std::string joinedTokens(const std::vector<std::string>& tokens) {
    std::string text;
    for (const auto& token : tokens) text += token;
    return text;
}

// The whole token must consist of marks. An empty token would pass as well, which is why
// phonemize() skips empty tokens first.
bool isPunctuationToken(const std::string& token) {
    const std::string& marks = StyleTTS2TextCleaner::punctuation();
    for (const auto& character : unicode::graphemeClusters(token))
        if (marks.find(character) == std::string::npos) return false;
    return true;
}

bool startsWithWhitespace(const std::string& character) {
    const char32_t scalar = unicode::firstScalar(character);
    return scalar != U'\0' && unicode::isWhiteSpace(scalar);
}

// The first scalar decides for the whole cluster, so a letter followed by a combining accent still
// counts as a letter.
bool startsWithLetterOrNumber(const std::string& character) {
    const char32_t scalar = unicode::firstScalar(character);
    return scalar != U'\0' && (unicode::isAlphabetic(scalar) || unicode::hasNumericType(scalar));
}

} // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes,
                                         std::shared_ptr<G2PModel> g2p)
    : logger_("StyleTTS2Phonemizer"), wordToPhonemes_(std::make_shared<const Table>(std::move(wordToPhonemes))),
      caseSensitiveWordToPhonemes_(std::make_shared<const Table>(std::move(caseSensitiveWordToPhonemes))),
      g2p_(g2p ? std::move(g2p) : G2PModel::shared()) {}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view phonemes) {
    std::string result;
    result.reserve(phonemes.size());
    for (const auto& character : unicode::graphemeClusters(phonemes)) {
        const auto found = misakiShorthands().find(character);
        result += found == misakiShorthands().end() ? character : found->second;
    }
    return result;
}

// "don't stop, now" gives "don't", "stop", "," and "now". Whitespace ends a word and is dropped,
// while any other character outside a word ends it and becomes a token itself.
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
    std::vector<std::string> tokens;
    std::string word;
    auto endWord = [&] {
        if (!word.empty()) tokens.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // collected.
        word.clear();
    };
    for (const auto& character : unicode::graphemeClusters(text)) {
        if (startsWithWhitespace(character)) {
            endWord();
        } else if (startsWithLetterOrNumber(character) || character == "'" || character == "-") {
            word += character;
        } else {
            endWord();
            tokens.push_back(character);
        }
    }
    // Text that ends inside a word has no separator after it, so the last word is stored here.
    endWord();
    return tokens;
}

// Goes from the most to the least specific: the exact spelling in the case-sensitive table, then
// the normalised key in that table, then the key in the general one. An entry with an empty
// phoneme list counts as a miss, so the search goes on past it.
std::optional<std::string> StyleTTS2Phonemizer::lookup(const std::string& word) const {
    const auto nonEmpty = [](const Table& table, std::string_view key) -> const std::vector<std::string>* {
        const auto found = table.find(key);
        return found != table.end() && !found->second.empty() ? &found->second : nullptr;
    };
    const std::vector<std::string>* tokens = nonEmpty(*caseSensitiveWordToPhonemes_, word);
    if (!tokens) {
        const std::string key = RaruraVavEnglishPhonemizer::normalizeKey(word);
        if (key.empty()) return std::nullopt;
        tokens = nonEmpty(*caseSensitiveWordToPhonemes_, key);
        if (!tokens) tokens = nonEmpty(*wordToPhonemes_, key);
    }
    if (!tokens) return std::nullopt;
    return expandMisakiShorthand(joinedTokens(*tokens));
}

// All or nothing: a single character without a usable entry gives nullopt, so a word is never
// spelled in part. Characters are looked up as written, without normalising. The letter names are
// separated by blanks, so a three-letter word yields three groups within one result.
std::optional<std::string> StyleTTS2Phonemizer::spellByLetterNames(const std::string& word) const {
    const auto characters = unicode::graphemeClusters(word);
    if (characters.empty()) return std::nullopt;
    std::string spelled;
    for (const auto& character : characters) {
        const auto found = caseSensitiveWordToPhonemes_->find(character);
        if (found == caseSensitiveWordToPhonemes_->end() || found->second.empty()) return std::nullopt;
        if (!spelled.empty()) spelled += ' ';
        spelled += expandMisakiShorthand(joinedTokens(found->second));
    }
    return spelled;
}

// Each token adds exactly one item to the results, apart from empty ones. anyResolved records
// whether any token was punctuation or got phonemes; raw spellings do not set it.
std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const std::string_view trimmed = unicode::trimmingWhitespacesAndNewlines(text);
    if (trimmed.empty()) return {};
    const std::vector<std::string> tokens = splitWords(EnglishTextNormalizer::normalizeForFrontend(trimmed));

    std::vector<std::string> results;
    int lexiconHits = 0;
    int g2pFallbacks = 0;
    bool anyResolved = false;
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        // Punctuation counts as resolved, so a text made only of marks is returned and does not
        // throw.
        if (isPunctuationToken(token)) {
            results.push_back(token);
            anyResolved = true;
            continue;
        }
        // Must come before lookup(), which would otherwise answer with the lexicon's pronunciation
        // of the word. If the letters cannot be spelled, the token goes on through the remaining
        // steps.
        if (EnglishInitialisms::letterNameOverrides().contains(token)) {
            if (auto spelled = spellByLetterNames(token)) {
                results.push_back(std::move(*spelled));
                ++lexiconHits;
                anyResolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + token +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                           "pronunciation");
        }
        if (auto found = lookup(token)) {
            results.push_back(std::move(*found));
            ++lexiconHits;
            anyResolved = true;
            continue;
        }
        // Tried only after the lexicon has missed, so a listed pronunciation wins over spelling
        // the letters.
        if (EnglishInitialisms::isCandidate(token)) {
            if (auto spelled = spellByLetterNames(token)) {
                results.push_back(std::move(*spelled));
                ++lexiconHits;
                anyResolved = true;
                continue;
            }
        }
        // An empty answer and an exception end alike: the token is kept as written, so one
        // difficult word does not lose the rest of the sentence.
        try {
            const auto phonemes = g2p_->phonemize(token);
            if (phonemes && !phonemes->empty()) {
                results.push_back(expandMisakiShorthand(joinedTokens(*phonemes)));
                ++g2pFallbacks;
                anyResolved = true;
            } else {
                logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
                results.push_back(token);
            }
        } catch (...) {
            logger_.warning("G2P failed for '" + token +
                            "': " + platform::foundation::localizedDescription(std::current_exception()) +
                            "; passing graphemes");
            results.push_back(token);
        }
    }

    if (!wordToPhonemes_->empty())
        logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                      std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pFallbacks));
    // Also reached when normalising leaves no tokens at all. The message quotes at most 40
    // grapheme clusters of the input, so it stays short and does not cut a character in half.
    if (!anyResolved) {
        const auto characters = unicode::graphemeClusters(text);
        std::string quoted;
        for (std::size_t i = 0; i < std::min<std::size_t>(characters.size(), 40); ++i) quoted += characters[i];
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" + quoted + "')");
    }

    std::string joined;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += results[i];
    }
    return joined;
}

// A blank text reaches the cleaner as an empty string, and a phonemization error passes through to
// the caller.
std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

} // namespace korvane
