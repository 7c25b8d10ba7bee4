/*
 * Adapts a dictated text to the text on both sides of the cursor. adapt drives the work: it
 * derives a base language code, asks continuesSentence about the text before the cursor,
 * lower-cases a leading function word, then settles the end of the text against what follows and
 * finally its beginning. Each step works on the result of the one before, so their order matters.
 * The helpers at the top classify one user-perceived character by its first scalar, and the
 * character and word sets are built on first use and not changed afterwards.
 */
#include "Velmora/Cleanup/InsertionContextPolicy.h"

#include "platform/foundation/Locale.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora {

namespace {

namespace unicode = platform::unicode;
using Category = unicode::GeneralCategory;

char32_t firstScalar(std::string_view character) {
    // An empty character gives U+0000, which lies in none of the ranges that isLineBreak tests, so
    // that helper needs no check of its own for empty input.
    const std::u32string scalars = unicode::unicodeScalars(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

bool startsWithLetter(std::string_view character) {
    if (character.empty()) return false;
    // The first scalar decides, so a letter followed by combining marks still counts as a letter.
    switch (unicode::generalCategory(firstScalar(character))) {
    case Category::uppercaseLetter:
    case Category::lowercaseLetter:
    case Category::titlecaseLetter:
    case Category::modifierLetter:
    case Category::otherLetter:
        return true;
    default:
        return false;
    }
}

bool isNumber(std::string_view character) {
    if (character.empty()) return false;
    switch (unicode::generalCategory(firstScalar(character))) {
    case Category::decimalNumber:
    case Category::letterNumber:
    case Category::otherNumber:
        return true;
    default:
        return false;
    }
}

bool isPunctuation(std::string_view character) {
    if (character.empty()) return false;
    switch (unicode::generalCategory(firstScalar(character))) {
    case Category::connectorPunctuation:
    case Category::dashPunctuation:
    case Category::openPunctuation:
    case Category::closePunctuation:
    case Category::initialPunctuation:
    case Category::finalPunctuation:
    case Category::otherPunctuation:
        return true;
    default:
        return false;
    }
}

bool isSymbol(std::string_view character) {
    if (character.empty()) return false;
    switch (unicode::generalCategory(firstScalar(character))) {
    case Category::mathSymbol:
    case Category::currencySymbol:
    case Category::modifierSymbol:
    case Category::otherSymbol:
        return true;
    default:
        return false;
    }
}

bool isWhitespace(std::string_view character) {
    return !character.empty() && unicode::isWhiteSpace(firstScalar(character));
}

bool isLineBreak(std::string_view character) {
    const char32_t scalar = firstScalar(character);
    // The range 0x0A to 0x0D covers line feed, vertical tab, form feed and carriage return. A CR
    // LF pair is one user-perceived character and is recognised by its CR.
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// A cased letter that lower-casing keeps.
bool isLowercase(std::string_view character) {
    // A digit or an ideograph also equals its own lower case; the second comparison rules it out
    // because upper-casing does not change it either.
    return !character.empty() && unicode::lowercased(character) == character &&
           unicode::uppercased(character) != character;
}

bool contains(const InsertionContextPolicy::CharacterSet& set, std::string_view character) {
    return set.find(character) != set.end();
}

} // namespace

const InsertionContextPolicy::CharacterSet& InsertionContextPolicy::attachesToPrevious() {
    static const CharacterSet characters = {".", ",", ";", ":", "!", "?", "\u2026", ")", "]", "}", "%"};
    return characters;
}

const InsertionContextPolicy::CharacterSet& InsertionContextPolicy::openingCharacters() {
    // Marks such as "(" or U+201E suppress the space wherever they stand, unlike the quote
    // characters, whose role depends on what precedes them.
    static const CharacterSet characters = {"(", "[", "{", "\u201E", "\u201A", "\u00BF", "\u00A1", "\u00AB", "\u2039"};
    return characters;
}

const InsertionContextPolicy::CharacterSet& InsertionContextPolicy::quoteCharacters() {
    // These marks change sides between languages: U+201C opens an English quotation but closes a
    // German one. needsLeadingSpace therefore decides by the character in front of the mark.
    static const CharacterSet characters = {"\"", "'", "\u201C", "\u201D", "\u2018", "\u2019", "\u00BB", "\u203A"};
    return characters;
}

const InsertionContextPolicy::CharacterSet& InsertionContextPolicy::sentenceContinuingPunctuation() {
    static const CharacterSet characters = {",", ";"};
    return characters;
}

const std::set<std::string, std::less<>>& InsertionContextPolicy::languagesWithoutWordSpaces() {
    // Compared with a base code in lower case, so an entry must carry no region. A match makes
    // adapt return the text untouched, full stop included.
    static const std::set<std::string, std::less<>> codes = {"zh", "ja", "th", "lo", "km", "my", "yue", "wuu"};
    return codes;
}

const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& InsertionContextPolicy::functionWords() {
    // Entries must be in lower case because they are compared with a lowered word. Elided forms
    // stand without their apostrophe: the word ends at the first non-letter, so "L'homme" is
    // looked up as "l". Words whose capital carries meaning have to stay out: English has no "i"
    // and German no "sie", which keeps "I" and the polite "Sie" as dictated.
    static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> words = {
        {"de",
         {"der",   "die",    "das",  "den",      "dem",          "des",    "ein",     "eine",   "einen", "einem",
          "einer", "eines",  "und",  "oder",     "aber",         "denn",   "sondern", "doch",   "dass",  "weil",
          "wenn",  "ob",     "als",  "wie",      "w\u00E4hrend", "obwohl", "damit",   "sodass", "ich",   "du",
          "er",    "es",     "wir",  "man",      "mein",         "meine",  "dein",    "deine",  "sein",  "seine",
          "unser", "unsere", "dies", "diese",    "dieser",       "dieses", "diesem",  "diesen", "in",    "im",
          "an",    "am",     "auf",  "aus",      "bei",          "beim",   "mit",     "nach",   "von",   "vom",
          "zu",    "zum",    "zur",  "f\u00FCr", "\u00FCber",    "unter",  "vor",     "hinter", "neben", "zwischen",
          "durch", "gegen",  "ohne", "um",       "seit",         "bis"}},
        {"en", {"the",   "a",        "an",     "and",     "or",      "but",     "so",    "because", "if",   "when",
                "while", "although", "that",   "which",   "who",     "whom",    "whose", "it",      "he",   "she",
                "we",    "they",     "you",    "me",      "him",     "her",     "us",    "them",    "my",   "your",
                "his",   "its",      "our",    "their",   "this",    "these",   "those", "in",      "on",   "at",
                "to",    "for",      "with",   "from",    "by",      "of",      "about", "into",    "onto", "over",
                "under", "after",    "before", "between", "through", "without", "than",  "as"}},
        {"fr",
         {"le",   "la",   "les",  "l",     "un",   "une",   "des",   "du",    "de",    "d",      "et", "ou",   "mais",
          "donc", "car",  "que",  "qu",    "qui",  "si",    "quand", "je",    "j",     "tu",     "il", "elle", "on",
          "nous", "vous", "ils",  "elles", "ce",   "c",     "cet",   "cette", "ces",   "mon",    "ma", "mes",  "ton",
          "ta",   "tes",  "son",  "sa",    "ses",  "notre", "votre", "leur",  "leurs", "\u00E0", "au", "aux",  "en",
          "dans", "sur",  "sous", "avec",  "pour", "par",   "sans",  "chez",  "vers",  "entre"}},
        {"es",
         {"el",       "la",    "los",    "las", "un",    "una",    "unos",  "unas",    "y",       "e",    "o",
          "u",        "pero",  "porque", "que", "si",    "cuando", "yo",    "t\u00FA", "\u00E9l", "ella", "nosotros",
          "vosotros", "ellos", "ellas",  "mi",  "mis",   "tu",     "tus",   "su",      "sus",     "este", "esta",
          "estos",    "estas", "ese",    "esa", "esos",  "esas",   "en",    "de",      "del",     "al",   "a",
          "con",      "por",   "para",   "sin", "sobre", "entre",  "desde", "hasta"}},
        {"it", {"il",  "lo",  "la",          "i",   "gli", "le",     "l",      "un",     "uno",   "una", "e",   "ed",
                "o",   "ma",  "perch\u00E9", "che", "se",  "quando", "io",     "tu",     "lui",   "noi", "voi", "loro",
                "mio", "mia", "tuo",         "tua", "suo", "sua",    "questo", "questa", "in",    "di",  "da",  "a",
                "con", "per", "su",          "tra", "fra", "del",    "della",  "nel",    "nella", "al",  "alla"}},
        {"nl",
         {"de", "het", "een", "en",  "of",  "maar", "want",   "dat",  "die",  "als",  "omdat", "wanneer", "ik",   "jij",
          "je", "hij", "zij", "ze",  "wij", "we",   "jullie", "mijn", "jouw", "zijn", "haar",  "ons",     "onze", "hun",
          "in", "op",  "aan", "met", "van", "voor", "naar",   "bij",  "uit",  "over", "door",  "om",      "tot"}},
        {"pt", {"o",   "a",     "os",     "as",   "um",   "uma",  "e",    "ou",       "mas",   "porque",
                "que", "se",    "quando", "eu",   "tu",   "ele",  "ela",  "n\u00F3s", "eles",  "elas",
                "meu", "minha", "este",   "esta", "esse", "essa", "em",   "de",       "do",    "da",
                "dos", "das",   "no",     "na",   "com",  "por",  "para", "sem",      "sobre", "ao"}},
        {"pl",
         {"i",   "a",  "ale", "lub", "albo", "\u017Ce", "bo",  "gdy", "je\u015Bli", "ja",   "ty",  "on",  "ona",
          "ono", "my", "wy",  "oni", "one",  "ten",     "ta",  "to",  "m\u00F3j",   "moja", "w",   "we",  "z",
          "ze",  "na", "do",  "od",  "po",   "przez",   "dla", "bez", "o",          "u",    "pod", "nad", "przy"}},
    };
    return words;
}

bool InsertionContextPolicy::usesNoWordSpaces(std::string_view character) {
    const std::u32string scalars = unicode::unicodeScalars(character);
    // Unlike the category helpers, this looks at every scalar of the character. The ranges are
    // Thai, CJK punctuation, kana, the CJK ideographs with their extension A and compatibility
    // forms, and the half-width and full-width forms. Hangul is absent, since Korean puts spaces
    // between words.
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return (scalar >= 0x0E00 && scalar <= 0x0E7F) || (scalar >= 0x3000 && scalar <= 0x303F) ||
               (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
               (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xF900 && scalar <= 0xFAFF) ||
               (scalar >= 0xFF00 && scalar <= 0xFFEF);
    });
}

std::optional<std::string> InsertionContextPolicy::baseLanguageCode(const std::optional<std::string>& identifier) {
    if (!identifier || identifier->empty()) return std::nullopt;
    // Leading separators are skipped, so "_DE-at" gives "de", while an identifier made of
    // separators alone gives nothing.
    const std::size_t start = identifier->find_first_not_of("-_");
    if (start == std::string::npos) return std::nullopt;
    const std::size_t end = identifier->find_first_of("-_", start);
    std::string code = unicode::lowercased(
        std::string_view(*identifier).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (code.empty()) return std::nullopt;
    return code;
}

// Walks backwards from the cursor, and the first character that is not blank decides. "Hallo, "
// reaches the comma and continues; "Ende. " reaches the full stop and does not.
bool InsertionContextPolicy::continuesSentence(std::string_view before) {
    const std::vector<std::string> characters = unicode::graphemeClusters(before);
    for (auto character = characters.rbegin(); character != characters.rend(); ++character) {
        // Has to come before the whitespace test: a line break is whitespace too and would be
        // skipped, joining the dictation to the previous line.
        if (isLineBreak(*character)) return false;
        if (isWhitespace(*character)) continue;
        if (startsWithLetter(*character) || isNumber(*character)) return true;
        return contains(sentenceContinuingPunctuation(), *character);
    }
    // Empty or blank text before the cursor counts as the start of a sentence.
    return false;
}

// Decides from the two characters that would touch. The early exits are ordered from exceptions to
// the general rule: the final test accepts any punctuation, so opening marks and quotes must be
// dealt with before it.
bool InsertionContextPolicy::needsLeadingSpace(std::string_view before, std::string_view text) {
    if (before.empty() || text.empty()) return false;
    const std::string_view last = unicode::lastGraphemeCluster(before);
    const std::string_view first = unicode::firstGraphemeCluster(text);
    if (isWhitespace(last) || isWhitespace(first)) return false;
    // One such character on either side is enough, so a Latin word next to a kanji gets no space,
    // whatever the dictation language is.
    if (usesNoWordSpaces(last) || usesNoWordSpaces(first)) return false;
    if (contains(attachesToPrevious(), first)) return false;
    if (contains(openingCharacters(), last)) return false;
    if (contains(quoteCharacters(), last)) {
        // A quote after a word closes a quotation; one after a space or at
        // the start opens one, and the text belongs to it.
        const std::string_view rest = before.substr(0, before.size() - last.size());
        // For the text [er sagte "] the character before the quote is a space, so the quote opens
        // and no space follows. For ["so"] it is the letter o, so the quote closes and a space is
        // needed.
        if (rest.empty()) return false;
        const std::string_view previous = unicode::lastGraphemeCluster(rest);
        if (isWhitespace(previous)) return false;
        // A quote directly after an opening mark, as in [("], is an opening one as well.
        return !contains(openingCharacters(), previous);
    }
    return startsWithLetter(last) || isNumber(last) || isPunctuation(last) || isSymbol(last);
}

// Takes the run of letters at the start of the text, requires it to be capitalised in its first
// letter only and to be in the language's word list, and then looks for the same word in the
// vocabulary. Each failed condition returns nothing, which adapt takes as "leave the text alone".
std::optional<std::string>
InsertionContextPolicy::lowercasedFunctionWordStart(std::string_view text, std::string_view languageCode,
                                                    const std::vector<std::string>& vocabulary) {
    const auto words = functionWords().find(languageCode);
    if (words == functionWords().end()) return std::nullopt;

    const std::vector<std::string> characters = unicode::graphemeClusters(text);
    // Two counts run side by side: letters in characters for the capital check, wordBytes in UTF-8
    // bytes for cutting the text. The word "Über" has 4 letters but 5 bytes, so the two must not
    // be exchanged.
    std::size_t letters = 0;
    std::size_t wordBytes = 0;
    while (letters < characters.size() && startsWithLetter(characters[letters])) wordBytes += characters[letters++].size();
    if (letters == 0) return std::nullopt;
    if (!unicode::isUppercaseCharacter(characters.front())) return std::nullopt;
    // A further capital marks an abbreviation. Without this test the English "IT" would be lowered
    // to "it", which is in the list.
    if (std::any_of(characters.begin() + 1, characters.begin() + static_cast<std::ptrdiff_t>(letters),
                    [](const std::string& character) { return unicode::isUppercaseCharacter(character); })) {
        return std::nullopt;
    }

    const platform::foundation::Locale locale{std::string(languageCode)};
    const std::string lowered = locale.lowercased(text.substr(0, wordBytes));
    // The whole word has to match: "Derby" is looked up as "derby" and is not taken for "der".
    if (!words->second.contains(lowered)) return std::nullopt;

    // The user's own terms keep their capitals ("Die Ärzte").
    for (const std::string& entry : vocabulary) {
        std::string run;
        // Compares the letters collected so far with the lowered word, ignoring case. The entry
        // may hold the word at any position, and its own capitalisation does not matter.
        auto protects = [&] { return !run.empty() && locale.lowercased(run) == lowered; };
        for (const std::string& character : unicode::graphemeClusters(entry)) {
            if (startsWithLetter(character)) {
                run += character;
                continue;
            }
            // A non-letter ends a word of the entry: in "Die Ärzte" the space triggers the
            // comparison of "Die", so a dictated "Die" keeps its capital.
            if (protects()) return std::nullopt;
            run.clear();
        }
        // The last word of an entry has no non-letter after it and needs its own comparison.
        if (protects()) return std::nullopt;
    }
    return lowered + std::string(text.substr(wordBytes));
}

// A full pass in German: with "Ich gehe," before the cursor, "kommt" after it and "Und dann."
// dictated, the comma means the sentence continues. "Und" becomes "und", the full stop goes
// because a lower-case letter follows, and a space is added at each end, giving " und dann ".
std::string InsertionContextPolicy::adapt(std::string_view text,
                                          const std::optional<InsertionSurroundings>& surroundings,
                                          const std::optional<std::string>& languageIdentifier,
                                          const std::vector<std::string>& vocabulary) {
    if (!surroundings || text.empty()) return std::string(text);
    // Without a code only the change of capitals is left out; spaces and the final full stop are
    // still handled.
    const std::optional<std::string> code = baseLanguageCode(languageIdentifier);
    if (code && languagesWithoutWordSpaces().contains(*code)) return std::string(text);

    std::string result(text);
    const bool continues = continuesSentence(surroundings->before);
    if (code && continues) {
        // Runs before any space is inserted, because the word search starts at the first character
        // and a leading space would end it at once.
        if (std::optional<std::string> lowered = lowercasedFunctionWordStart(result, *code, vocabulary)) {
            result = std::move(*lowered);
        }
    }

    const std::string_view next = unicode::firstGraphemeCluster(surroundings->after);
    // Punctuation, whitespace or nothing after the cursor needs neither a trailing space nor the
    // removal of a full stop.
    if (!next.empty() && (startsWithLetter(next) || isNumber(next)) && !usesNoWordSpaces(next)) {
        // An upper-case letter after the cursor may begin a new sentence, so the full stop then
        // goes only if the text before the cursor is continued. With nothing before the cursor,
        // "Ja." in front of "Berlin" becomes "Ja. ".
        if (isNumber(next) || isLowercase(next) || continues) {
            // A full stop in front of a lower-case word or a number ends
            // nothing; an ellipsis stays.
            if (result.ends_with(".") && !result.ends_with("..")) {
                const std::string_view stem = std::string_view(result).substr(0, result.size() - 1);
                const std::string_view last = unicode::lastGraphemeCluster(stem);
                // The full stop must follow a letter or number directly; a text that is just "."
                // or ends in ")." keeps it.
                if (!stem.empty() && (startsWithLetter(last) || isNumber(last))) result.pop_back();
            }
        }
        if (!isWhitespace(unicode::lastGraphemeCluster(result))) result.push_back(' ');
    }

    // Comes last so that it judges the first character of the finished result.
    if (needsLeadingSpace(surroundings->before, result)) result.insert(0, " ");
    return result;
}

} // namespace velmora
