// The whole French pass from text to one phoneme text: tokens, phrases,
// spelled acronyms, elision, stress by word class, compounds, liaison and
// joining.

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/Shared/StringUtils.h"

namespace korvane {

namespace {

// One output unit: a single word, a matched phrase or a punctuation mark, whose text then sits in
// phonemes. The word field is the spelling that liaison reads, which is the last word of a phrase
// and the part after the elision in "qu'il".
struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

// Empty pieces are dropped, so "a--b" gives "a" and "b", and a separator at either end adds
// nothing. A search that finds no separator is clamped to the text size, which yields the last
// piece and then ends the loop.
std::vector<std::string> piecesBetween(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

} // namespace

// The keys carry no apostrophe because the callers cut it off before looking here. The values are
// general IPA and go through mapToEspeak before use.
const std::map<std::string, std::string, std::less<>>& FrenchPhonology::elisionPrefixes() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
        {"l", "l"},        {"d", "d"},          {"j", "ʒ"},          {"m", "m"},         {"n", "n"},
        {"s", "s"},        {"t", "t"},          {"c", "s"},
    };
    return table;
}

// Looked up with what follows the elision, so "qu'il" is judged as "il". It is asked before
// secondaryWords, so a word added to both would count as unstressed. The first piece of a compound
// is checked here too.
const std::set<std::string, std::less<>>& FrenchPhonology::unstressedWords() {
    static const std::set<std::string, std::less<>> set = {
        "de",    "les",    "la",     "et",     "le",    "des",    "à",      "un",   "est", "du",     "en",     "une",
        "que",   "qui",    "a",      "il",     "pour",  "dans",   "plus",   "sur",  "au",  "ce",     "ou",     "se",
        "qu",    "leur",   "aux",    "par",    "comme", "mais",   "autres", "vous", "ne",  "tout",   "y",      "ils",
        "on",    "leurs",  "peu",    "tous",   "son",   "elle",   "cette",  "car",  "ces", "sa",     "autre",  "elles",
        "toute", "ses",    "chaque", "sans",   "sous",  "nous",   "entre",  "très", "nos", "dont",   "où",     "vos",
        "tel",   "quand",  "lors",   "vers",   "eu",    "toutes", "tels",   "près", "non", "celles", "furent", "me",
        "ceux",  "notre",  "quel",   "cet",    "telle", "quelle", "je",     "ni",   "mes", "chez",   "ça",     "quant",
        "dès",   "votre",  "faut",   "sommes", "l",     "d",      "j",      "m",    "n",   "s",      "t",      "c",
        "jusqu", "lorsqu", "puisqu", "te",     "tu",    "mon",    "ma",     "ton",  "ta",  "pas",    "contre",
    };
    return set;
}

const std::set<std::string, std::less<>>& FrenchPhonology::secondaryWords() {
    static const std::set<std::string, std::less<>> set = {
        "avec",   "aussi",  "plusieurs", "cela",    "ainsi",    "beaucoup", "après",   "plupart",   "quelques",
        "encore", "soit",   "assez",     "parmi",   "toujours", "afin",     "presque", "alors",     "avant",
        "mieux",  "durant", "tandis",    "rien",    "depuis",   "comment",  "quelque", "néanmoins", "jamais",
        "loin",   "autour", "toutefois", "lorsque", "puisque",  "lui",
    };
    return set;
}

// Applies only to the later pieces of a compound. "lui" standing alone takes secondary stress, but
// in "dis-lui" it takes none.
const std::set<std::string, std::less<>>& FrenchPhonology::unstressedClitics() {
    static const std::set<std::string, std::less<>> set = {"il", "ils", "on", "vous", "nous", "tu",  "le",
                                                           "la", "les", "en", "y",    "lui",  "leur"};
    return set;
}

// These lose their vowel after a hyphen: "suis-je" ends in a bare "ʒ", with no lookup of "je".
const std::map<std::string, std::string, std::less<>>& FrenchPhonology::reducedClitics() {
    static const std::map<std::string, std::string, std::less<>> table = {{"je", "ʒ"}, {"ce", "s"}};
    return table;
}

std::string FrenchPhonology::phonemize(std::string_view input, const LexiconTest& isLexiconEntry,
                                       const Lookup& lookup) {
    // The word tables hold composed letters, so an "é" typed as e plus an accent would miss them
    // without this step. It must run before tokenizing, as must the apostrophe change: the
    // tokenizer joins words only at the plain "'".
    std::string text = platform::unicode::normalized(input, platform::unicode::NormalizationForm::nfc);
    text = replacingEvery(std::move(text), "\u2019", "'");
    text = replacingEvery(std::move(text), "«", "\u201C");
    text = replacingEvery(std::move(text), "»", "\u201D");
    const std::vector<Token> tokens = tokenize(text);

    std::vector<Item> items;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({false, token.text, {}, false, token.spaceBefore});
            continue;
        }
        // Phrases are tried before every single-word rule, so their fixed phonemes win over
        // acronym, elision and stress handling.
        if (const auto phrase = matchPhrase(tokens, i)) {
            const Token& last = tokens[i + phrase->tokenCount - 1];
            items.push_back(
                {true, phrase->phonemes, platform::unicode::lowercased(last.text), false, token.spaceBefore});
            // The loop adds one more itself. For "tout le monde" at index 0 the count is 3, i
            // becomes 2 here and the next round starts at token 3.
            i += phrase->tokenCount - 1;
            continue;
        }
        std::string word = platform::unicode::lowercased(token.text);
        // The apostrophe is remembered before it is stripped. It is what later separates the
        // elided "l'" from a bare letter "l".
        const bool endsWithApostrophe = word.ends_with('\'');
        while (word.ends_with('\'')) word.pop_back();
        // The test needs the token as written, because the capitals are already gone from word.
        // The spelling itself takes the lower-case form, which is how the letter names are keyed.
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(word), word, false, token.spaceBefore});
            continue;
        }

        // Elision: an elided article or conjunction before the rest.
        std::string prefix;
        std::string rest = word;
        const auto& elided = elisionPrefixes();
        // An elision cut off from its word, as in "l' ami", is pronounced as the prefix alone,
        // with nothing left in rest.
        if (endsWithApostrophe && elided.contains(word)) {
            prefix = elided.find(word)->second;
            rest.clear();
        } else if (const std::size_t apostrophe = word.find('\''); apostrophe != std::string::npos) {
            // A lexicon word spelled with an apostrophe ("aujourd'hui") stays whole.
            if (!isLexiconEntry(word)) {
                // The split is at the first apostrophe: "qu'il" gives the prefix "k" and the rest
                // "il". If the part before it is no known prefix, rest stays whole and
                // wordPhonemes may still read it in pieces.
                if (const auto found = elided.find(word.substr(0, apostrophe)); found != elided.end()) {
                    prefix = found->second;
                    rest = word.substr(apostrophe + 1);
                }
            }
        }
        // The key serves the stress tables and liaison, while rest is what gets pronounced. They
        // differ when rest still starts with an elision: if the lexicon holds "d'abord", it is
        // looked up whole but judged as "abord".
        std::string key = rest;
        if (const std::size_t apostrophe = rest.find('\''); apostrophe != std::string::npos)
            if (elided.contains(rest.substr(0, apostrophe))) key = rest.substr(apostrophe + 1);

        Stress stress = unstressedWords().contains(key)  ? Stress::unstressed
                        : secondaryWords().contains(key) ? Stress::secondary
                                                         : Stress::primary;
        // A function word before a pause or at the end of the text carries
        // the phrase's stress.
        if (stress != Stress::primary) {
            // The check for the last token comes first because it guards the access to tokens[i +
            // 1]. "avec" before a comma rises from secondary to primary, while a mark outside
            // pauseMarks changes nothing.
            const bool last = i + 1 == tokens.size();
            if (last || (!tokens[i + 1].isWord && pauseMarks().contains(tokens[i + 1].text))) stress = Stress::primary;
        }

        WordPronunciation pronunciation;
        // Each piece gets its own stress here. In "donne-moi" the first piece takes primary and
        // "moi" secondary, while in "a-t-il" no piece is stressed at all.
        if (rest.find('-') != std::string::npos && stress == Stress::primary) {
            const std::vector<std::string> pieces = piecesBetween(rest, '-');
            std::vector<WordPronunciation> spoken;
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                const std::string& piece = pieces[k];
                if (k == 0) {
                    spoken.push_back(wordPhonemes(
                        piece, unstressedWords().contains(piece) ? Stress::unstressed : Stress::primary, lookup));
                } else if (piece == "t") {
                    spoken.push_back({"t", false}); // the euphonic t of "a-t-il"
                } else if (const auto reduced = reducedClitics().find(piece); reduced != reducedClitics().end()) {
                    spoken.push_back({reduced->second, false});
                } else if (unstressedClitics().contains(piece)) {
                    spoken.push_back(wordPhonemes(piece, Stress::unstressed, lookup));
                } else if (piece == "moi" || piece == "toi") {
                    spoken.push_back(wordPhonemes(piece, Stress::secondary, lookup));
                } else {
                    spoken.push_back(wordPhonemes(piece, Stress::primary, lookup));
                }
            }
            // The word before a compound only meets its first piece, so that piece alone decides
            // whether liaison into the compound is blocked.
            pronunciation.hAspire = !spoken.empty() && spoken.front().hAspire;
            // Liaison inside a compound has to happen here, since the later pass sees the compound
            // as one item. Every piece pushed exactly one entry, so pieces[k] is the spelling of
            // spoken[k]. In "petit-ami" the t of "petit" is sounded this way.
            for (std::size_t k = 0; k < spoken.size(); ++k) {
                std::string phonemes = spoken[k].phonemes;
                if (k + 1 < spoken.size() && !spoken[k + 1].hAspire && startsWithVowel(spoken[k + 1].phonemes))
                    phonemes = applyLiaison(pieces[k], phonemes);
                pronunciation.phonemes += phonemes;
            }
        } else if (!rest.empty()) {
            pronunciation = wordPhonemes(rest, stress, lookup);
        }
        // The prefix is added after stress is placed, so the mark stays with the word's own vowel.
        // It is also added before the liaison pass, so the preceding word is tested against the
        // prefix's sound.
        if (!prefix.empty()) pronunciation.phonemes = mapToEspeak(prefix, "") + pronunciation.phonemes;
        items.push_back({true, std::move(pronunciation.phonemes), key, pronunciation.hAspire, token.spaceBefore});
    }

    // Liaison links a word to the next word only; punctuation in between
    // and an aspirated h stop it.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        // The added consonant goes to the end of the left word: "les amis" gives "les" a final z.
        // Only ends are changed, so the start tested for the next pair is still the word's own.
        Item& item = items[i];
        const Item& next = items[i + 1];
        if (item.isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes))
            item.phonemes = applyLiaison(item.word, item.phonemes);
    }

    std::vector<Part> parts;
    parts.reserve(items.size());
    // The phonemes are moved out, so items must not be read after this loop.
    for (Item& item : items) parts.push_back({item.isWord, std::move(item.phonemes), item.spaceBefore});
    return join(parts);
}

} // namespace korvane
