// Spanish letters to phone segments and syllables, for words the lexicon
// does not hold.

#include "Korvane/TTS/RaruraVav/G2P/Spanish/SpanishG2P.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

using Kind = SpanishG2P::SegmentKind;

// Tells whether c and g take their soft sound before this letter. Past the end of a word letterAt
// supplies an empty string, which matches nothing here, so a final c stays "k".
bool isFrontVowelLetter(const std::string& letter) {
    return letter == "e" || letter == "i" || letter == "é" || letter == "í";
}

} // namespace

const std::set<std::string, std::less<>>& SpanishG2P::spanishLetters() {
    static const std::set<std::string, std::less<>> set = [] {
        std::set<std::string, std::less<>> letters;
        // Split by grapheme cluster and not by byte, since á or ñ takes more than one byte in
        // UTF-8. Lookups compare those bytes, which is why phonemizeWord composes its input (NFC)
        // before any letter is looked up.
        for (std::string& letter : platform::unicode::graphemeClusters("abcdefghijklmnopqrstuvwxyzáéíóúüñ"))
            letters.insert(std::move(letter));
        return letters;
    }();
    return set;
}

const std::set<std::string, std::less<>>& SpanishG2P::vowelLetters() {
    static const std::set<std::string, std::less<>> set = {"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};
    return set;
}

// Pairs of phones, not letters: syllabify joins the phones of the last two consonants before a
// nucleus and looks the result up here. The strong "r" is in no pair, so "honra" divides between n
// and r.
const std::set<std::string, std::less<>>& SpanishG2P::onsetClusters() {
    static const std::set<std::string, std::less<>> set = {"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ",
                                                           "pl", "bl", "kl", "ɡl", "fl", "tl"};
    return set;
}

std::string SpanishG2P::foldForeign(std::string_view word) {
    std::string folded;
    for (const std::string& character : platform::unicode::graphemeClusters(word)) {
        if (spanishLetters().contains(character)) {
            folded += character;
            continue;
        }
        // Decomposing splits a foreign letter into its base and its marks, so "à" becomes "a" once
        // the marks are erased. A character such as "ß" has no base in the alphabet and is dropped
        // whole, as are digits and punctuation.
        std::u32string base = platform::unicode::unicodeScalars(
            platform::unicode::normalized(character, platform::unicode::NormalizationForm::nfd));
        std::erase_if(base, platform::unicode::isDiacritic);
        const std::string rest = platform::unicode::fromScalars(base);
        if (rest.empty()) continue;
        bool allSpanish = true;
        for (const std::string& letter : platform::unicode::graphemeClusters(rest))
            allSpanish = allSpanish && spanishLetters().contains(letter);
        if (allSpanish) folded += rest;
    }
    return folded;
}

// Characters missing from the table, ñ among them, come back unchanged. The ü loses its dots here
// as well, but segment does not count it as accented.
std::string SpanishG2P::stripAccent(std::string_view character) {
    static const std::map<std::string, std::string, std::less<>> plain = {{"á", "a"}, {"é", "e"}, {"í", "i"},
                                                                          {"ó", "o"}, {"ú", "u"}, {"ü", "u"}};
    const auto found = plain.find(character);
    return found != plain.end() ? found->second : std::string(character);
}

// Walks the letters once, and an extra step of the index swallows the second letter of a digraph.
// Plain i, u and ü go out as glides for now, because only syllabify sees enough of their
// surroundings to decide. An accented í or ú is a vowel from the start, which gives "día" two
// syllables.
std::vector<SpanishG2P::Segment> SpanishG2P::segment(const std::vector<std::string>& letters) {
    std::vector<Segment> segments;
    const std::size_t count = letters.size();
    const auto letterAt = [&](std::size_t index) -> std::string {
        return index < count ? letters[index] : std::string();
    };
    // Looks at the phone already written, not the letter, and is empty both at the start of the
    // word and after a silent h.
    const auto previousPhone = [&]() -> std::string { return segments.empty() ? "" : segments.back().phone; };
    const auto consonant = [&](std::string phone) { segments.push_back({std::move(phone), Kind::consonant, false}); };

    for (std::size_t i = 0; i < count; ++i) {
        const std::string& letter = letters[i];
        const std::string next = letterAt(i + 1);
        const bool last = i + 1 == count;
        if (letter == "a" || letter == "e" || letter == "o" || letter == "á" || letter == "é" || letter == "ó") {
            segments.push_back({stripAccent(letter), Kind::vowel, letter != "a" && letter != "e" && letter != "o"});
        } else if (letter == "í" || letter == "ú") {
            segments.push_back({stripAccent(letter), Kind::vowel, true});
        } else if (letter == "i" || letter == "u" || letter == "ü") {
            segments.push_back({stripAccent(letter), Kind::glide, false});
        } else if (letter == "y") {
            if (last && previousPhone() == "u") {
                // "muy": the u carries the syllable, the y closes it.
                segments.back().kind = Kind::vowel;
                // Written as a consonant so that it falls into the coda; as a glide it would
                // follow the u into the nucleus.
                consonant("j");
            } else if (!last && vowelLetters().contains(next)) {
                consonant("ʝ");
            } else {
                // Any other y acts like an i: in "rey" it closes the diphthong, and the word "y"
                // alone is turned into a vowel by syllabify.
                segments.push_back({"i", Kind::glide, false});
            }
        } else if (letter == "c") {
            if (next == "h") {
                consonant("ʧ");
                ++i;
            } else {
                consonant(isFrontVowelLetter(next) ? "θ" : "k");
            }
        } else if (letter == "q") {
            consonant("k");
            // The u after q is never sounded, so "que" gives "k", "e".
            if (next == "u") ++i;
        } else if (letter == "g") {
            // The n has already been written, so its phone is changed in place and the g adds none
            // of its own.
            if (last && previousPhone() == "n") {
                segments.back().phone = "ŋ"; // "camping"
            } else if (isFrontVowelLetter(next)) {
                consonant("x");
            } else if (next == "u" && isFrontVowelLetter(letterAt(i + 2))) {
                // The u only keeps the g hard and is skipped: "guerra" starts "ɡ", "e". A ü does
                // not match this test, so in "pingüino" it survives as a glide.
                consonant("ɡ");
                ++i;
            } else {
                consonant("ɡ");
            }
        } else if (letter == "j") {
            consonant("x");
        } else if (letter == "h") {
            // Silent; inside a word it still keeps vowels apart.
            if (i != 0 && !last) consonant("");
        } else if (letter == "l") {
            if (next == "l") {
                consonant("ʎ");
                ++i;
            } else {
                consonant("l");
            }
        } else if (letter == "r") {
            // The doubled letter, and a single r at the start of the word or after n, l or s, give
            // the strong "r", as in "honrado". Everywhere else, as in "pero" or "tres", it is the
            // tap "ɾ", the form the onset clusters are spelled with.
            if (next == "r") {
                consonant("r");
                ++i;
            } else if (i == 0 || previousPhone() == "n" || previousPhone() == "l" || previousPhone() == "s") {
                consonant("r");
            } else {
                consonant("ɾ");
            }
        } else if (letter == "ñ") {
            consonant("ɲ");
        } else if (letter == "v") {
            consonant("b");
        } else if (letter == "z") {
            consonant("θ");
        } else if (letter == "x") {
            consonant("k");
            consonant("s");
        } else {
            // The letters left over, such as b, d, m or t, serve as their own phone symbols.
            consonant(letter);
        }
    }
    return segments;
}

// Works in three stages: passes that turn some glides into vowels, a grouping of vowels and glides
// into nuclei, and a sharing out of the consonants between them. The grouping starts a new nucleus
// at a second vowel, so all glides must be settled before it runs.
std::optional<std::vector<SpanishG2P::Syllable>> SpanishG2P::syllabify(std::vector<Segment>& segments) {
    const int n = int(segments.size());
    const auto kind = [&](int j) { return segments[std::size_t(j)].kind; };
    const auto phone = [&](int j) -> const std::string& { return segments[std::size_t(j)].phone; };
    const auto setVowel = [&](int j) { segments[std::size_t(j)].kind = Kind::vowel; };

    // A glide with no vowel beside it carries its own syllable.
    if (n > 0 && kind(0) == Kind::glide && (n == 1 || kind(1) == Kind::consonant)) setVowel(0);
    // Covers the i of "fin" and the final i of "casi"; the first position is handled separately
    // because it has no left neighbour to read.
    for (int j = 1; j < n; ++j)
        if (kind(j) == Kind::glide && kind(j - 1) == Kind::consonant && (j == n - 1 || kind(j + 1) == Kind::consonant))
            setVowel(j);
    // Hiatus after a liquid that begins the word or an onset cluster ("cliente").
    for (int j = 1; j <= n - 2; ++j) {
        // In "cliente" the i follows "l", which follows the consonant "k", so it becomes a vowel:
        // cli-en-te. In "familia" a vowel or glide stands before the "l", so the i stays a glide.
        // Testing j == 1 first keeps the look two places back inside the list.
        if (kind(j) != Kind::glide || kind(j + 1) != Kind::vowel) continue;
        const std::string& liquid = phone(j - 1);
        if (liquid != "l" && liquid != "r" && liquid != "ɾ") continue;
        if (j == 1 || kind(j - 2) == Kind::consonant || liquid == "r") setVowel(j);
    }
    // Of two glides in a row the second carries the syllable ("cuidado").
    if (n != 1)
        for (int j = 1; j < n; ++j)
            if (kind(j - 1) == Kind::glide && kind(j) == Kind::glide) setVowel(j);

    // Each nucleus is an unbroken, non-empty run of positions holding at most one vowel; the code
    // below relies on that when it reads the front and back of each.
    std::vector<std::vector<int>> nuclei;
    std::vector<int> group;
    bool groupHasVowel = false;
    const auto close = [&] {
        if (!group.empty()) nuclei.push_back(group);
        group.clear();
        groupHasVowel = false;
    };
    for (int j = 0; j < n; ++j) {
        if (kind(j) == Kind::consonant) {
            close();
            continue;
        }
        // A second vowel closes the run, so "caos" has two nuclei. Glides never do: "buey" keeps
        // u, e and i together, and a glide between two vowels stays with the first.
        if (kind(j) == Kind::vowel && groupHasVowel) close();
        group.push_back(j);
        groupHasVowel = groupHasVowel || kind(j) == Kind::vowel;
    }
    close();
    if (nuclei.empty()) return std::nullopt;

    std::vector<Syllable> syllables;
    for (const auto& nucleus : nuclei) syllables.push_back({{}, nucleus, {}});
    // Whatever precedes the first nucleus is its onset, however many consonants there are.
    for (int j = 0; j < nuclei.front().front(); ++j) syllables.front().onset.push_back(j);
    for (std::size_t k = 1; k < nuclei.size(); ++k) {
        std::vector<int> between;
        for (int j = nuclei[k - 1].back() + 1; j < nuclei[k].front(); ++j) between.push_back(j);
        // By default one consonant opens the next syllable and the rest close the previous one.
        // The "mbɾ" of "hambre" ends in the cluster "bɾ", so two move on: am-bre. The "nst" of
        // "instante" does not, so only the "t" does: ins-tan-te. Fewer than two are handled first,
        // as the cluster test reads two from the end.
        std::size_t onsetSize = 1;
        if (between.size() < 2)
            onsetSize = between.size();
        else if (onsetClusters().contains(phone(between[between.size() - 2]) + phone(between.back())))
            onsetSize = 2;
        const std::size_t codaSize = between.size() - onsetSize;
        syllables[k - 1].coda.assign(between.begin(), between.begin() + std::ptrdiff_t(codaSize));
        syllables[k].onset.assign(between.begin() + std::ptrdiff_t(codaSize), between.end());
    }
    // Consonants after the last nucleus have no later syllable to open, so all of them go to its
    // coda.
    for (int j = nuclei.back().back() + 1; j < n; ++j) syllables.back().coda.push_back(j);
    return syllables;
}

} // namespace korvane
