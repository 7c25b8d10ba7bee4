/*
 * Turns Spanish text into a phoneme string with stress marks and spaced punctuation. `phonemize`
 * normalizes the text, splits it with `tokenize`, gives each word a stress from the word sets and
 * the mark after it, then gets its sounds by spelling it out, from the lexicon or by rule. Going
 * left to right, the last sound of one word feeds the allophones of the next, and the start of the
 * next may alter the end of the word already stored. `join` then sets the spacing by the kind of
 * each part.
 */
#include "Korvane/TTS/RaruraVav/G2P/Spanish/SpanishG2P.h"

#include "Korvane/Shared/StringUtils.h"
#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

using platform::unicode::firstScalar;
using platform::unicode::isLetter;

namespace {

using platform::unicode::GeneralCategory;

enum class ItemKind { word, acronym, punctuation };

struct SegmentItem {
    ItemKind kind;
    std::string text;
    SpanishG2P::Stress stress;
};bool isNumber(char32_t scalar) {
    const GeneralCategory category = platform::unicode::generalCategory(scalar);
    return category == GeneralCategory::decimalNumber || category == GeneralCategory::letterNumber ||
           category == GeneralCategory::otherNumber;
}

} // namespace

// Matched against the lower-cased token with its accents, so si is unstressed but sí gets primary
// stress.
const std::set<std::string, std::less<>>& SpanishG2P::unstressedWords() {
    static const std::set<std::string, std::less<>> set = {
        "de", "la",  "el",  "en", "que", "y",  "los", "a",   "las", "se",   "del", "con",
        "su", "por", "o",   "al", "sus", "si", "lo",  "le",  "sin", "tras", "e",   "quien",
        "u",  "nos", "mis", "me", "te",  "mi", "tu",  "tus", "les", "os"};
    return set;
}

const std::set<std::string, std::less<>>& SpanishG2P::secondaryWords() {
    static const std::set<std::string, std::less<>> set = {
        "para",   "como",     "entre",   "pero",    "cuando",   "sobre", "desde",
        "hacia",  "hasta",    "quienes", "bajo",    "aunque",   "donde", "mientras",
        "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
    return set;
}

// A mark in this set does two things in `phonemize`: it raises the word before it to primary
// stress and cuts the sound link to the word after it.
const std::set<std::string, std::less<>>& SpanishG2P::pauseMarks() {
    static const std::set<std::string, std::less<>> set = {",", ".", "!", "?", ";",  ":",      "\u2014", "\u2026",
                                                           "(", ")", "«", "»", "\"", "\u201C", "\u201D"};
    return set;
}

const std::set<std::string, std::less<>>& SpanishG2P::attachLeft() {
    static const std::set<std::string, std::less<>> set = {",", ".", "!", "?", ";", ":", "\u2026", ")", "»", "\u201D"};
    return set;
}

// ¿ and ¡ are not pause marks, so de before ¿ stays unstressed.
const std::set<std::string, std::less<>>& SpanishG2P::attachRight() {
    static const std::set<std::string, std::less<>> set = {"¿", "¡", "(", "«", "\u201C"};
    return set;
}

// The names are ordinary spellings that still go through `phonemizeWord`. The keys also decide
// which letters an acronym may have.
const std::map<std::string, std::string, std::less<>>& SpanishG2P::letterNames() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"a", "a"},    {"b", "be"},  {"c", "ce"},       {"d", "de"},    {"e", "e"},       {"f", "efe"},  {"g", "ge"},
        {"h", "ache"}, {"i", "i"},   {"j", "jota"},     {"k", "ka"},    {"l", "ele"},     {"m", "eme"},  {"n", "ene"},
        {"ñ", "eñe"},  {"o", "o"},   {"p", "pe"},       {"q", "cu"},    {"r", "ere"},     {"s", "ese"},  {"t", "te"},
        {"u", "u"},    {"v", "uve"}, {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"},
    };
    return table;
}

std::vector<SpanishG2P::Token> SpanishG2P::tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::string word;
    const auto endWord = [&] {
        if (!word.empty()) tokens.push_back({std::move(word), true});
        word.clear();
    };
    for (const std::string& character : platform::unicode::graphemeClusters(text)) {
        const char32_t scalar = firstScalar(character);
        if (isLetter(scalar)) {
            word += character;
            continue;
        }
        endWord();
        // These end the word and leave no token: ab1cd gives ab and cd, and a number is heard only
        // if the text has it in words.
        if (platform::unicode::isWhiteSpace(scalar) || isNumber(scalar) || character == "_") continue;
        tokens.push_back({character, false});
    }
    endWord();
    return tokens;
}

bool SpanishG2P::isAcronym(std::string_view token) {
    if (token != platform::unicode::uppercased(token)) return false;
    const std::string lower = platform::unicode::lowercased(token);
    if (token == lower) return false;
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(lower);
    for (const std::string& character : characters)
        if (!letterNames().contains(character)) return false;
    static const std::set<std::string, std::less<>> vowelLike = {"a", "e", "i", "o", "u", "y"};
    // B is spelled out, while A or Y alone is read as a word.
    if (characters.size() == 1) return !vowelLike.contains(characters.front());
    // With two to five letters, a single vowel or y is enough to make it a word: PSG is spelled,
    // DNI is read.
    if (characters.size() > 5) return false;
    // Accented vowels have no letter name and were refused above.
    for (const std::string& character : characters)
        if (vowelLike.contains(character)) return false;
    return true;
}

std::string SpanishG2P::spell(std::string_view word) {
    std::vector<std::string> names;
    for (const std::string& character : platform::unicode::graphemeClusters(platform::unicode::lowercased(word)))
        if (const auto found = letterNames().find(character); found != letterNames().end())
            names.push_back(phonemizeWord(found->second, Stress::primary));
    std::string spelled;
    // Just the last letter name keeps its primary stress; in PSG those of p and s drop to
    // secondary, so the group has one main stress.
    for (std::size_t k = 0; k < names.size(); ++k)
        spelled += k + 1 < names.size() ? replacingEvery(names[k], "ˈ", "ˌ") : names[k];
    return spelled;
}

std::string SpanishG2P::stripStress(std::string_view text) {
    return replacingEvery(replacingEvery(std::string(text), "ˈ", ""), "ˌ", "");
}

std::string SpanishG2P::join(const std::vector<Part>& parts) {
    std::string text;
    for (const auto& [isWord, part] : parts) {
        // The parts ¿, a, ?, b come out as "¿a? b": ¿ adds no space, and ? first takes back the
        // one that a left.
        if (isWord) {
            text += part + " ";
        } else if (attachLeft().contains(part)) {
            while (text.ends_with(' ')) text.pop_back();
            text += part + " ";
        } else if (attachRight().contains(part)) {
            text += part;
        } else {
            text += part + " ";
        }
    }
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::string SpanishG2P::phonemize(std::string_view input, const RaruraVavLexicon& lexicon) {
    // An ñ typed as n plus a combining tilde becomes one code point, as in the tables' keys.
    std::string text = platform::unicode::normalized(input, platform::unicode::NormalizationForm::nfc);
    text = replacingEvery(std::move(text), "«", "\u201C");
    text = replacingEvery(std::move(text), "»", "\u201D");
    text = replacingEvery(std::move(text), "'", " ");
    const std::vector<Token> tokens = tokenize(text);

    std::vector<SegmentItem> items;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, Stress::none});
            continue;
        }
        const std::string lower = platform::unicode::lowercased(token.text);
        Stress stress = unstressedWords().contains(lower)  ? Stress::none
                        : secondaryWords().contains(lower) ? Stress::secondary
                                                           : Stress::primary;
        // The word before a pause, or the last one, carries the phrase stress.
        const std::string_view next = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
        // The word de is unstressed before casa but primary before a full stop or at the end. A
        // raised word also becomes eligible for the lexicon, which is asked just for primary
        // stress.
        if (stress != Stress::primary && pauseMarks().contains(next)) stress = Stress::primary;
        // Capitals are tested on the original token, since `lower` would never pass. The lexicon
        // later gets the lower-case text, so its entries with capitals are not matched from here.
        items.push_back({isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, lower, stress});
    }

    std::vector<Part> parts;
    std::optional<char32_t> previous;
    for (const SegmentItem& item : items) {
        if (item.kind == ItemKind::punctuation) {
            parts.emplace_back(false, item.text);
            if (pauseMarks().contains(item.text)) previous.reset();
            continue;
        }
        std::string phonemes;
        bool fromLexicon = false;
        if (item.kind == ItemKind::acronym) {
            phonemes = spell(item.text);
        } else if (auto found = item.stress == Stress::primary ? lexicon.lookup(item.text) : std::nullopt) {
            phonemes = std::move(*found);
            fromLexicon = true;
        } else {
            // The word y is the bare vowel i without a stress mark, whatever stress it was given.
            phonemes = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
        }
        const std::string allophones = applyAllophones(phonemes, previous, fromLexicon);
        const std::u32string stripped = platform::unicode::unicodeScalars(stripStress(allophones));
        // Assimilation across the word boundary.
        if (previous && !parts.empty() && parts.back().first && !stripped.empty()) {
            // The part already stored is edited in place. It must be a word, so a mark in between
            // blocks this, even one like ¿ that keeps `previous`.
            std::string& last = parts.back().second;
            const char32_t first = stripped.front();
            // A part "un" before one starting with p becomes "um". Both n and m are one byte, so
            // the last byte can be overwritten; ŋ and ð take two bytes in UTF-8 and are appended
            // instead.
            if (last.ends_with("n") && (first == U'p' || first == U'b')) {
                last.back() = 'm';
            } else if (last.ends_with("n") && (first == U'ɡ' || first == U'x')) {
                last.pop_back();
                last += "ŋ";
            } else if (last.ends_with("d") && std::u32string_view(U"aeiou").find(first) != std::u32string_view::npos) {
                last.pop_back();
                last += "ð";
            }
        }
        parts.emplace_back(true, allophones);
        // Holds the sound before any later assimilation: an n turned into m still reaches
        // `applyAllophones` as n. A word with no sounds leaves the earlier value.
        if (!stripped.empty()) previous = stripped.back();
    }
    return join(parts);
}

} // namespace korvane
