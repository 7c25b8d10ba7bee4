/*
 * Builds a table from Mandarin words to checked readings and searches it for the longest word at a
 * given position. File text goes from load to parse, which splits it into lines and fields, and
 * then to fromTokenTexts, which turns each field into a Token or throws. The public constructor
 * takes tokens already made, puts the keys in NFC and measures the longest one. Storing, duplicate
 * checks and look-ups share canonicalWord, so a key stored in one spelling is found through an
 * equivalent one.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinCustomLexicon.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <set>

namespace korvane {

namespace {

[[noreturn]] void failLexicon(const std::string& message) {
    throw RaruraVavError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Every character a bopomofo token may hold: the vocabulary's initials,
// finals and their Han stand-ins, the tone digits, "R" and its punctuation.
const std::set<std::string, std::less<>>& allowedBopomofoCharSet() {
    // Built by the first call and shared by later ones; the initialisation of a local static is
    // thread-safe.
    static const std::set<std::string, std::less<>> set = [] {
        std::set<std::string, std::less<>> characters;
        auto addCharacters = [&](const std::string& text) {
            for (std::string& character : platform::unicode::graphemeClusters(text))
                characters.insert(std::move(character));
        };
        // The values of the maps are collected, not their pinyin keys, since a bopomofo token is
        // already in the output notation. The split is by grapheme cluster because
        // validateBopomofo compares in the same unit.
        for (const auto& entry : MandarinBopomofoMap::initialMap()) addCharacters(entry.second);
        for (const auto& entry : MandarinBopomofoMap::finalMap()) addCharacters(entry.second);
        for (const char* extra : {"1", "2", "3", "4", "5", "R"}) characters.insert(extra);
        for (const std::string& mark : MandarinBopomofoMap::allowedPunctuation()) characters.insert(mark);
        return characters;
    }();
    return set;
}

// The spelling a word is stored and looked up under: its NFC form, so that
// canonically equivalent spellings (composed or decomposed marks, a CJK
// compatibility ideograph and its unified form) are one word. Bytes that are
// not UTF-8 have no canonical form and stay as they are.
std::string canonicalWord(std::string_view word) {
    if (!platform::unicode::scalars(word)) return std::string(word);
    return platform::unicode::normalized(word, platform::unicode::NormalizationForm::nfc);
}

// The result is a view into the caller's text, so it must not outlive it. A line of nothing but
// blanks gives an empty view; " a b\t" has start 1 and end 3 and gives the three characters "a b".
std::string_view trimmedSpacesAndTabs(std::string_view line) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    std::size_t end = line.find_last_not_of(" \t");
    return line.substr(start, end - start + 1);
}

} // namespace

MandarinCustomLexicon::MandarinCustomLexicon(std::map<std::string, std::vector<Token>> given) {
    for (auto& [word, tokens] : given) entries[canonicalWord(word)] = std::move(tokens);
    // The length is counted in grapheme clusters, not bytes, because longestMatch uses it as a
    // number of elements in its character list. A limit that is too small would hide the longest
    // words from the search.
    for (const auto& entry : entries)
        maxKeyCharCount =
            std::max(maxKeyCharCount, static_cast<int>(platform::unicode::graphemeClusterCount(entry.first)));
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

// The first bad word or token throws, so a caller gets either a whole lexicon or none. When two
// keys have the same NFC form, the later one in map order replaces the earlier here.
MandarinCustomLexicon
MandarinCustomLexicon::fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries) {
    std::map<std::string, std::vector<Token>> tokens;
    for (const auto& [word, texts] : entries) {
        if (word.empty()) failLexicon("empty word");
        if (texts.empty()) failLexicon("'" + word + "' has no tokens");
        std::vector<Token> parsed;
        for (const std::string& text : texts) parsed.push_back(parseToken(text, word));
        tokens[canonicalWord(word)] = std::move(parsed);
    }
    return MandarinCustomLexicon(std::move(tokens));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& from) {
    std::string text = readModelFile(from, ModelFileLimits::vocabularyBytes);
    // Checked before parsing because canonicalWord lets bytes that are not UTF-8 through
    // unchanged. Calling parse directly skips this check.
    if (!platform::unicode::scalars(text)) failLexicon("file is not valid UTF-8 at " + from.string());
    return parse(text);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::map<std::string, std::vector<std::string>> entries;
    std::set<std::string> words;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // The bound is inclusive so that the text after the last newline is read too, even when it is
    // empty; such a line is then skipped. For "a b\nc d", 7 bytes long, the line starts are 0 and
    // 4, and the next start, 8, ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        // A carriage return is dropped just where a newline follows it; on a last line without a
        // newline it is left for the field splitting.
        if (end < text.size() && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        ++lineNumber;
        start = end + 1;
        std::string_view line = trimmedSpacesAndTabs(raw);
        // Skipped lines have already been counted, so line numbers in messages match the file. A
        // "#" after the first field starts no comment and is read as part of a token.
        if (line.empty() || line.front() == '#') continue;
        auto fields = platform::unicode::splitAtWhitespacesAndNewlines(line);
        if (fields.size() < 2)
            failLexicon("line " + std::to_string(lineNumber) + " has no tokens: '" + std::string(line) + "'");
        std::string word(fields[0]);
        // The set holds NFC forms while `entries` is keyed by the spelling as written. Without the
        // set, two equivalent spellings would be two keys here, and one would silently replace the
        // other in fromTokenTexts.
        if (!words.insert(canonicalWord(word)).second)
            failLexicon("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
        entries[word].assign(fields.begin() + 1, fields.end());
    }
    return fromTokenTexts(entries);
}

// A leading "@" marks bopomofo, which is kept without the "@"; anything else must be pinyin with a
// tone digit. `word` serves the error messages alone.
MandarinCustomLexicon::Token MandarinCustomLexicon::parseToken(const std::string& text, const std::string& word) {
    if (text.empty()) failLexicon("'" + word + "' has an empty token");
    if (text.front() == '@') {
        std::string rest = text.substr(1);
        if (rest.empty()) failLexicon("'" + word + "' has a bare '@' token");
        validateBopomofo(rest, word);
        return Token::makeBopomofo(std::move(rest));
    }
    auto syllable = MandarinPinyinNormalizer::parseDigitForm(text);
    if (!syllable)
        failLexicon("'" + word + "' has invalid pinyin token '" + text + "' (expected base+tone-digit, e.g. 'zi4')");
    // The encoded text is thrown away: the call just proves that the syllable can be written. A
    // syllable can have a valid form and still have no spelling in the notation, and the output
    // stage would drop it with a warning.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        failLexicon("'" + word + "' token '" + text + "' parsed but MandarinBopomofoMap can't encode it");
    return Token::makeSyllable(std::move(*syllable));
}

// Looks at each character by itself, not at their order, so a token of allowed characters passes
// even if it forms no syllable.
void MandarinCustomLexicon::validateBopomofo(const std::string& text, const std::string& word) {
    for (const std::string& character : platform::unicode::graphemeClusters(text))
        if (!allowedBopomofoCharSet().contains(character))
            failLexicon("'" + word + "' bopomofo token contains char '" + character + "' that is not in the v1.1-zh vocab");
}

std::optional<MandarinCustomLexicon::Match>
MandarinCustomLexicon::longestMatch(const std::vector<std::string>& characters, std::size_t from) const {
    if (entries.empty() || from >= characters.size()) return std::nullopt;
    // Neither the rest of the text nor the longest key can be exceeded: with 5 characters, `from`
    // at 3 and a longest key of 4, the search starts at length 2.
    std::size_t longest = std::min(characters.size() - from, static_cast<std::size_t>(std::max(maxKeyCharCount, 0)));
    // Counting down makes the first hit the longest one. The length is unsigned, so the loop has
    // to stop at 1.
    for (std::size_t length = longest; length >= 1; --length) {
        std::string word;
        for (std::size_t index = from; index < from + length; ++index) word += characters[index];
        if (auto found = entries.find(canonicalWord(word)); found != entries.end())
            return Match{static_cast<int>(length), found->second};
    }
    return std::nullopt;
}

// A shared word takes the other's whole token list; the two lists are not joined. Going through
// the constructor measures the longest word again, which the added entries may have changed.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    auto combined = entries;
    for (const auto& [word, tokens] : other.entries) combined[word] = tokens;
    return MandarinCustomLexicon(std::move(combined));
}

} // namespace korvane
