/*
 * Text is trimmed, its apostrophes are made ASCII, and it is cut into tokens; each token then
 * either joins the output as punctuation or goes through resolveWord. That method tries its
 * sources in order and stops at the first answer. Compounds and possessives call it again on their
 * parts, with a flag that says whether the fallback may be asked. Apostrophes must be normalised
 * before splitting, because the splitter and the possessive rules test for the ASCII character
 * alone. The object's tables are only read, so the one outside effect besides logging is the call
 * to the fallback.
 */
#include "Korvane/TTS/RaruraVav/G2P/English/RaruraVavEnglishPhonemizer.h"

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/Shared/EnglishInitialisms.h"
#include "platform/unicode/UnicodeText.h"

#include <exception>

namespace korvane {

using platform::unicode::firstScalar;
using platform::unicode::isLetter;

namespace {

namespace unicode = platform::unicode;

const AppLogger& logger() {
    static const AppLogger instance("RaruraVavEnglishPhonemizer");
    return instance;
}

// Together with sibilants() this decides the possessive ending in clitic(); a symbol in neither
// set takes "z".
const std::set<std::string, std::less<>>& voicelessNonSibilants() {
    static const std::set<std::string, std::less<>> set = {"p", "t", "k", "f", "θ"};
    return set;
}

const std::set<std::string, std::less<>>& sibilants() {
    static const std::set<std::string, std::less<>> set = {"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
    return set;
}

const std::set<std::string, std::less<>>& smartApostrophes() {
    static const std::set<std::string, std::less<>> set = {"\u2019", "\u2018", "\u02BC"};
    return set;
}

// Entries are lower-case with an ASCII apostrophe, the form startsKnownLeadingApostropheWord
// builds before it looks here.
const std::set<std::string, std::less<>>& knownLeadingApostropheWords() {
    static const std::set<std::string, std::less<>> set = {"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return set;
}bool isLetterOrNumber(std::string_view character) {
    // The first scalar decides for the whole cluster, so a letter followed by combining accents is
    // still a letter, while a cluster that begins with a mark is not.
    const char32_t scalar = firstScalar(character);
    return scalar != U'\0' && unicode::isAlphanumeric(scalar) && !unicode::isMark(scalar);
}

bool isWhitespace(std::string_view character) {
    const char32_t scalar = firstScalar(character);
    return scalar != U'\0' && unicode::isWhiteSpace(scalar);
}

std::string concatenated(const std::vector<std::string>& tokens, std::string_view separator = "") {
    std::string result;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        if (index > 0) result += separator;
        result += tokens[index];
    }
    return result;
}

// The word before a possessive "'s" (both ASCII, so two bytes); nothing
// when that leaves an empty stem or one that ends in an apostrophe.
std::optional<std::string> possessiveStem(const std::string& word) {
    // Without this check the unsigned size() - 2 below would wrap around for a shorter word.
    if (word.size() < 2) return std::nullopt;
    std::string stem = word.substr(0, word.size() - 2);
    if (stem.empty() || stem.back() == '\'') return std::nullopt;
    return stem;
}

// Compares the apostrophe and the whole run of letters after it, so "'Tis" matches but "'tissue"
// does not, although it begins the same way.
bool startsKnownLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t position) {
    std::size_t next = position + 1;
    if (next >= characters.size() || !isLetter(firstScalar(characters[next]))) return false;
    std::string run = "'";
    while (next < characters.size() && isLetter(firstScalar(characters[next]))) run += characters[next++];
    return knownLeadingApostropheWords().contains(unicode::lowercased(run));
}

} // namespace

RaruraVavEnglishPhonemizer
RaruraVavEnglishPhonemizer::make(const LexiconAssetCache::Lexicons& lexicons,
                                 std::map<std::string, std::string, std::less<>> customLexicon,
                                 std::set<std::string, std::less<>> allowedPunctuation, bool british) {
    // The braces fill the fields by position, so this order must follow their declaration. The
    // first two tables have the same type, and swapping them would still compile.
    return {lexicons.word, lexicons.caseSensitive, std::move(customLexicon), std::move(allowedPunctuation), british};
}

std::string RaruraVavEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    const auto characters = unicode::graphemeClusters(text);
    bool found = false;
    for (const auto& character : characters) found = found || smartApostrophes().contains(character);
    if (!found) return std::string(text);
    std::string result;
    result.reserve(text.size());
    for (const auto& character : characters) result += smartApostrophes().contains(character) ? "'" : character;
    return result;
}

// Letters, digits and hyphens collect in `current` until a blank or another character ends the
// word. "'Tis Bob's dog." gives "'Tis", "Bob's", "dog" and ".", whereas the quotes in "'hello'"
// become tokens of their own.
std::vector<std::string> RaruraVavEnglishPhonemizer::splitWords(std::string_view text) {
    const auto characters = unicode::graphemeClusters(text);
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next word
        // starts.
        current.clear();
    };
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const auto& character = characters[index];
        if (isWhitespace(character)) {
            flush();
        } else if (isLetterOrNumber(character) || character == "-") {
            current += character;
        } else if (character == "'") {
            // An apostrophe stays inside a word only when text stands on both sides; at the start
            // it stays only for the known words, and otherwise it is a separate token.
            const bool nextIsAlphanumeric = index + 1 < characters.size() && isLetterOrNumber(characters[index + 1]);
            if (!current.empty() && nextIsAlphanumeric) {
                current += character;
            } else if (current.empty() && startsKnownLeadingApostropheWord(characters, index)) {
                current += character;
            } else {
                flush();
                tokens.push_back(character);
            }
        } else {
            flush();
            tokens.push_back(character);
        }
    }
    flush();
    return tokens;
}

// Hyphens vanish here: "Re-use" becomes "reuse". A token made only of hyphens gives an empty key,
// which resolveWord must allow for.
std::string RaruraVavEnglishPhonemizer::normalizeKey(std::string_view word) {
    std::u32string kept;
    for (char32_t scalar : unicode::unicodeScalars(unicode::lowercased(word))) {
        if (unicode::isLetterOrMark(scalar) || unicode::isDecimalDigit(scalar) || scalar == U'\'') kept += scalar;
    }
    return unicode::fromScalars(kept);
}

// Only the last grapheme cluster counts: "kæt" takes "s", "dɔɡ" takes "z", and "bʌs" takes "ɪz" in
// British and "ᵻz" otherwise. Empty phonemes give "z".
std::string RaruraVavEnglishPhonemizer::clitic(std::string_view phonemes, bool british) {
    const auto characters = unicode::graphemeClusters(phonemes);
    if (characters.empty()) return "z";
    const auto& last = characters.back();
    if (voicelessNonSibilants().contains(last)) return "s";
    if (sibilants().contains(last)) return british ? "ɪz" : "ᵻz";
    return "z";
}

std::string RaruraVavEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const std::string trimmed(unicode::trimmingWhitespacesAndNewlines(text));
    if (trimmed.empty()) throw RaruraVavError::inputProcessingFailed("(empty input)");
    std::vector<std::string> pieces;
    for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
        if (token.empty()) continue;
        // A lone hyphen also takes this path, since the splitter treats it as part of a word but
        // it is neither letter nor number.
        if (unicode::graphemeClusterCount(token) == 1 && !isLetterOrNumber(token)) {
            if (!allowedPunctuation.contains(token)) continue;
            // Punctuation joins the last piece that was produced, even if an unresolved word stood
            // in between. With no piece yet it becomes one itself, so a blank separates it from
            // the first word.
            if (pieces.empty()) {
                pieces.push_back(token);
            } else {
                pieces.back() += token;
            }
            continue;
        }
        if (auto phonemes = resolveWord(token, true, fallback)) pieces.push_back(std::move(*phonemes));
    }
    std::string result = concatenated(pieces, " ");
    if (result.empty()) throw RaruraVavError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    return result;
}

// The custom keys are not normalised, only the word is: an entry "polish" also answers "Polish",
// but an entry "Polish" answers that spelling alone.
std::optional<std::string> RaruraVavEnglishPhonemizer::customEntry(const std::string& word) const {
    if (auto found = customLexicon.find(word); found != customLexicon.end()) return found->second;
    if (auto found = customLexicon.find(normalizeKey(word)); found != customLexicon.end()) return found->second;
    return std::nullopt;
}

// The case-sensitive table is asked first, by written form and then by key, so "Polish" can differ
// from "polish". The first entry found settles the search: if it holds no tokens, the later tables
// are not tried.
std::optional<std::string> RaruraVavEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
    const std::string key = normalizeKey(word);
    const std::vector<std::string>* entry = nullptr;
    if (auto found = caseSensitiveWordToPhonemes.find(word); found != caseSensitiveWordToPhonemes.end()) {
        entry = &found->second;
    } else if (auto byKey = caseSensitiveWordToPhonemes.find(key); byKey != caseSensitiveWordToPhonemes.end()) {
        entry = &byKey->second;
    } else if (auto lower = wordToPhonemes.find(unicode::lowercased(word)); lower != wordToPhonemes.end()) {
        entry = &lower->second;
    } else if (auto lowerKey = wordToPhonemes.find(key); lowerKey != wordToPhonemes.end()) {
        entry = &lowerKey->second;
    }
    if (!entry || entry->empty()) return std::nullopt;
    return concatenated(*entry);
}

// All or nothing: "USA" needs entries for "U", "S" and "A" in exactly that case, and one missing
// letter gives no answer rather than a partial spelling.
std::optional<std::string> RaruraVavEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    const auto characters = unicode::graphemeClusters(word);
    if (characters.empty()) return std::nullopt;
    std::vector<std::string> letters;
    for (const auto& character : characters) {
        const auto found = caseSensitiveWordToPhonemes.find(character);
        if (found == caseSensitiveWordToPhonemes.end() || found->second.empty()) return std::nullopt;
        letters.push_back(concatenated(found->second));
    }
    return concatenated(letters, " ");
}

// Looks up a listed compound before it is split. For "mother-in-law's" the stem "mother-in-law" is
// sought whole, and the ending is chosen from the phonemes found, not from the spelling.
std::optional<std::string>
RaruraVavEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const {
    if (word.find('-') == std::string::npos || !lowered.ends_with("'s")) return std::nullopt;
    const auto stem = possessiveStem(word);
    if (!stem) return std::nullopt;
    auto phonemes = customEntry(*stem);
    if (!phonemes) phonemes = lookupMisakiWord(*stem);
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + clitic(*phonemes, british);
}

std::optional<std::string> RaruraVavEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes size() so that a trailing hyphen yields one last empty part, which is
    // dropped. "well-" therefore has a single part and is not treated as a compound.
    while (start <= word.size()) {
        const auto hyphen = word.find('-', start);
        const auto part = word.substr(start, hyphen == std::string::npos ? std::string::npos : hyphen - start);
        if (!part.empty()) parts.push_back(part);
        if (hyphen == std::string::npos) break;
        start = hyphen + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    std::vector<std::string> phonemes;
    for (const auto& part : parts) {
        // Parts hold no hyphen, so this recursion cannot come back to the splitting. One part
        // without an answer rejects the compound, and the caller goes on with the whole word.
        auto resolved = resolveWord(part, allowFallback, fallback);
        if (!resolved || resolved->empty()) return std::nullopt;
        phonemes.push_back(std::move(*resolved));
    }
    return concatenated(phonemes, " ");
}

std::optional<std::string> RaruraVavEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                         const std::string& lowered,
                                                                         const Fallback& fallback) const {
    // The length test excludes a bare "'s", which has no stem. The ending is tested on the
    // lower-cased form, so "BOB'S" counts too.
    if (unicode::graphemeClusterCount(lowered) <= 2 || !lowered.ends_with("'s")) return std::nullopt;
    const auto stem = possessiveStem(word);
    if (!stem) return std::nullopt;
    // The stem never reaches the fallback: an unknown stem sends the whole
    // possessive there instead, which reads it better.
    const auto phonemes = resolveWord(*stem, false, fallback);
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + clitic(*phonemes, british);
}

std::optional<std::string> RaruraVavEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    const std::string key = normalizeKey(word);
    const std::string lowered = unicode::lowercased(word);
    if (auto custom = customEntry(word)) return custom;
    // Overrides are spelled before the lexicons are asked, since a lexicon entry for the same word
    // would otherwise win. Other initialism candidates come after the lexicons, so there a listed
    // pronunciation beats spelling.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        logger().warning("Letter-name override '" + word + "' unspellable (missing per-letter lexicon entries); " +
                         "falling back to the bundled pronunciation");
    }
    if (auto found = lookupMisakiWord(word)) return found;
    if (EnglishInitialisms::isCandidate(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    if (auto compound = resolveWholeCompoundPossessive(word, lowered)) return compound;
    if (word.find('-') != std::string::npos) {
        // A possessive on the last part is handled inside the recursion: "law's" from
        // "mother-in-law's" reaches resolvePossessive as a word of its own.
        if (auto compound = resolveHyphenatedCompound(word, allowFallback, fallback)) return compound;
    }
    if (auto possessive = resolvePossessive(word, lowered, fallback)) return possessive;
    // The fallback gets the key, not the written word, so there is nothing to ask for when
    // normalising left it empty, as with "--".
    if (!allowFallback || key.empty()) return std::nullopt;
    std::optional<std::vector<std::string>> answer;
    try {
        // Calling an empty std::function would throw, so a missing fallback counts as no answer.
        answer = fallback ? fallback(key) : std::nullopt;
    } catch (const std::exception& error) {
        const auto* described = dynamic_cast<const Error*>(&error);
        logger().warning("G2P failed on word '" + key +
                         "': " + (described ? described->localizedDescription() : std::string(error.what())));
        // A bare throw passes on the original exception with its own type; the catch exists only
        // to log which word failed.
        throw;
    }
    if (answer && !answer->empty()) return concatenated(*answer);
    logger().warning("G2P returned nil for word '" + key + "' — skipping");
    return std::nullopt;
}

} // namespace korvane
