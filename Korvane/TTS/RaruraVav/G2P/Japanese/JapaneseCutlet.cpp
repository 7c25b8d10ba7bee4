// The text half of JapaneseCutlet: rewriting, word grouping and spacing.
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseCutlet.h"

#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseNumberReader.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseTokenizer.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {
namespace {

using platform::unicode::NormalizationForm;

// One piece of phoneme text; `space` asks for a blank after it when the pieces are joined.
struct Token {
    std::string surface;
    bool space = false;
};

// A digit that carries a combining mark is a cluster of two scalars and does not count.
bool isDecimalDigitCharacter(std::string_view character) {
    const auto scalars = platform::unicode::unicodeScalars(character);
    return scalars.size() == 1 && platform::unicode::isDecimalDigit(scalars[0]);
}

bool isRangeTilde(std::string_view character) {
    return character == "〜" || character == "～";
}

// Subtracting 0x60 maps ア (U+30A2) to あ (U+3042). ー and ヷ to ヺ lie past the range and stay as they
// are; the later kana lookup handles them in that form.
std::string katakanaToHiragana(std::string_view text) {
    std::u32string scalars = platform::unicode::unicodeScalars(text);
    for (char32_t& scalar : scalars)
        if (scalar >= 0x30A1 && scalar <= 0x30F6) scalar -= 0x60;
    return platform::unicode::fromScalars(scalars);
}

// Works in three passes: merge neighbouring words that form a word-list entry, turn each merged
// word into phonemes with its spacing flag, then strip leftover っ.
std::vector<Token> romajiTokens(const std::vector<JapaneseCutlet::Word>& words,
                                const std::unordered_set<std::string>& dictionaryWords) {
    std::vector<JapaneseCutlet::Word> merged;
    std::size_t i = 0;
    while (i < words.size()) {
        // Only words of one charType may merge, because the merged word carries a single charType.
        std::size_t runEnd = i + 1;
        while (runEnd < words.size() && words[runEnd].charType == words[i].charType) ++runEnd;
        std::size_t groupEnd = i + 1;
        // The longest candidate is tried first: for A B C of one type it tests ABC, then AB, and
        // otherwise leaves A alone. `groupEnd` is at least i + 1, so the outer loop advances even
        // without a match.
        for (std::size_t end = runEnd; end > i + 1; --end) {
            std::string joined;
            for (std::size_t k = i; k < end; ++k) joined += words[k].surface;
            if (dictionaryWords.contains(joined)) {
                groupEnd = end;
                break;
            }
        }
        JapaneseCutlet::Word group{"", "", words[i].charType};
        for (std::size_t k = i; k < groupEnd; ++k) {
            group.surface += words[k].surface;
            // Joining the readings changes the sound as well as the spacing: romajiWord looks at
            // neighbouring kana within one word only, so ん at an inner seam can now adapt to the
            // kana after it.
            group.hira += words[k].hira;
        }
        merged.push_back(std::move(group));
        i = groupEnd;
    }

    std::vector<Token> tokens;
    for (const auto& word : merged) {
        const std::string r = JapaneseCutlet::romajiWord(word);
        const std::string& s = word.surface;
        // Corner brackets are tested on the surface because their phoneme form is already a curly
        // quote. An opening mark gets a blank before it and none after.
        if (s == "「" || s == "『" || s == "«" || r == "(" || r == "[") {
            if (!tokens.empty()) tokens.back().space = true;
            tokens.push_back({r, false});
        } else if (s == "」" || s == "』" || s == "»" || r == "]" || r == ")" || r == "." || r == "," || r == "?" ||
                   r == "!" || r == ":") {
            // Taking back the previous blank attaches the mark to its word: "ka" and "." give "ka.
            // " and not "ka . ".
            if (!tokens.empty()) tokens.back().space = false;
            tokens.push_back({r, true});
        } else {
            // ・ already maps to a blank, so it asks for no second one.
            tokens.push_back({r, r != " "});
        }
    }
    for (auto& token : tokens) {
        std::string cleaned;
        std::string_view rest = token.surface;
        // A charType 3 word copies characters that the kana table lacks, and っ has no entry there,
        // so it can get this far.
        for (std::size_t at; (at = rest.find("っ")) != std::string_view::npos;) {
            cleaned += rest.substr(0, at);
            rest.remove_prefix(at + std::string_view("っ").size());
        }
        cleaned += rest;
        token.surface = std::move(cleaned);
    }
    return tokens;
}

bool isClosingPunctuation(char32_t c) {
    return c == U'!' || c == U'"' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?' || c == U'»' ||
           c == U'—' || c == U'…' || c == U'”';
}

bool isOpeningQuote(char32_t c) {
    return c == U'"' || c == U'«' || c == U'“';
}

// Drops a blank next to ʔ so that the stop joins its neighbours: "ka ʔta" becomes "kaʔta". The
// blank stays in "a. ʔta", after closing punctuation, and between ʔ and an opening quote.
std::string removingSpacesAroundGlottalStop(std::string_view text) {
    const auto characters = platform::unicode::graphemeClusters(text);
    // Zero stands for a cluster of several scalars, which then matches none of the punctuation
    // tests.
    const auto single = [](const std::string& character) -> char32_t {
        const auto scalars = platform::unicode::unicodeScalars(character);
        return scalars.size() == 1 ? scalars[0] : 0;
    };
    std::string out;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (characters[i] != " ") {
            out += characters[i];
            continue;
        }
        const bool hasPrevious = i > 0;
        const bool hasNext = i + 1 < characters.size();
        // Neighbours come from the input and not from `out`, so an earlier dropped blank does not
        // affect this decision.
        const char32_t p = hasPrevious ? single(characters[i - 1]) : 0;
        const char32_t n = hasNext ? single(characters[i + 1]) : 0;
        if (!hasPrevious) {
            out += ' ';
            continue;
        }
        if (n == U'ʔ' && !isClosingPunctuation(p)) continue;
        if (p != U'ʔ' || (hasNext && isOpeningQuote(n))) out += ' ';
    }
    return out;
}

} // namespace

std::string JapaneseCutlet::normalize(std::string_view text) {
    // The two strings run in parallel: the index of a small letter in the first is the index of
    // its full-size form in the second, so both must keep the same length and order.
    static const std::u32string extensions = U"ㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ";
    static const std::u32string fullSize = U"クシストヌハヒフヘホムラリルレロ";
    const auto characters = platform::unicode::graphemeClusters(text);
    std::string rewritten;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& character = characters[i];
        // This has to happen before NFKC, which would turn ～ into an ASCII tilde that isRangeTilde
        // does not match. A tilde without a digit after it is kept.
        if (isRangeTilde(character) && i + 1 < characters.size() && isDecimalDigitCharacter(characters[i + 1])) {
            rewritten += "から";
            continue;
        }
        const auto scalars = platform::unicode::unicodeScalars(character);
        const auto at = scalars.size() == 1 ? extensions.find(scalars[0]) : std::u32string::npos;
        rewritten += at == std::u32string::npos ? character : platform::unicode::fromScalars({&fullSize[at], 1});
    }

    // NFKC also turns full-width digits into ASCII ones, so the digit loop below needs to test
    // only 0 to 9.
    const std::string composed = platform::unicode::normalized(rewritten, NormalizationForm::nfkc);
    std::string out;
    std::string run;
    const auto flush = [&] {
        if (run.empty()) return;
        out += ' ';
        out += JapaneseNumberReader::hiragana(run);
        run.clear();
    };
    // Digits collect in `run` until another character arrives, so "12" is read as one number and
    // not as two digits.
    for (const auto& character : platform::unicode::graphemeClusters(composed)) {
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            run += character;
            continue;
        }
        flush();
        out += character;
    }
    // Without this last flush, digits at the very end of the text would be lost.
    flush();
    return out;
}

std::string JapaneseCutlet::phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                                      const std::unordered_set<std::string>& words) {
    if (text.empty()) return {};
    std::vector<Word> converted;
    for (const auto& word : tokenizer.tokenize(normalize(text))) {
        // The pronunciation is preferred, then the kana spelling; a word with neither is read from
        // its own surface.
        const std::string& reading = !word.pron.empty() ? word.pron : !word.kana.empty() ? word.kana : word.surface;
        // Dictionary words and unknown words of type 7 are read through their kana as type 6;
        // other unknown words keep their type, which decides in romajiWord whether they sound at
        // all.
        const int charType = word.isUnknown && word.charType != 7 ? word.charType : 6;
        converted.push_back({word.surface, katakanaToHiragana(reading), charType});
    }

    std::string joined;
    for (const auto& token : romajiTokens(converted, words)) {
        joined += token.surface;
        if (token.space) joined += ' ';
    }
    // Silent words leave an empty piece with a blank after it, so runs of blanks are collapsed and
    // the ends trimmed here: "a  b " becomes "a b".
    std::string spaced;
    std::size_t start = 0;
    while (start < joined.size()) {
        std::size_t end = joined.find(' ', start);
        if (end == std::string::npos) end = joined.size();
        if (end > start) {
            if (!spaced.empty()) spaced += ' ';
            spaced.append(joined, start, end - start);
        }
        start = end + 1;
    }
    // Must come before the glottal stop step, which knows « and » as quote marks but not round
    // brackets. Comparing bytes works because UTF-8 uses no ASCII byte inside a longer sequence.
    std::string bracketed;
    for (char c : spaced) {
        if (c == '(')
            bracketed += "«";
        else if (c == ')')
            bracketed += "»";
        else
            bracketed += c;
    }
    return removingSpacesAroundGlottalStop(bracketed);
}

std::string JapaneseCutlet::foldingHalfWidthForms(std::string_view text) {
    const auto scalars = platform::unicode::unicodeScalars(text);
    std::u32string buffer;
    std::string out;
    // The run is normalized as a whole because a sound mark is a scalar of its own: ｶ and ﾞ
    // compose to ガ only when NFKC sees them together.
    const auto flush = [&] {
        if (buffer.empty()) return;
        out += platform::unicode::normalized(platform::unicode::fromScalars(buffer), NormalizationForm::nfkc);
        buffer.clear();
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t scalar = scalars[i];
        if (scalar >= 0xFF61 && scalar <= 0xFF9F) {
            buffer += scalar;
            continue;
        }
        // Pending kana must be written before the current scalar, or the text order would change.
        flush();
        if (scalar == 0xFF5E && i + 1 < scalars.size() && platform::unicode::isDecimalDigit(scalars[i + 1])) {
            out += "〜";
        } else {
            out += platform::unicode::fromScalars({&scalar, 1});
        }
    }
    flush();
    return out;
}

} // namespace korvane
