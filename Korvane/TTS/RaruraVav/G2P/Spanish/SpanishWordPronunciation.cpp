// One Spanish word written out from its syllables with stress marks, and
// the allophones that context brings about.

#include "Korvane/TTS/RaruraVav/G2P/Spanish/SpanishG2P.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

using Kind = SpanishG2P::SegmentKind;

// Stress marks sit among the phones in the text but are not phones, so applyAllophones must look
// through them.
bool isStressScalar(char32_t scalar) {
    return scalar == U'\u02C8' || scalar == U'\u02CC';
}

const std::set<char32_t>& liquidsAndGlides() {
    static const std::set<char32_t> set = {U'ɾ', U'l', U'w', U'j', U'r'};
    return set;
}

std::string phones(const std::vector<int>& positions, const std::vector<SpanishG2P::Segment>& segments) {
    std::string text;
    for (const int position : positions) text += segments[std::size_t(position)].phone;
    return text;
}

} // namespace

// Keyed by the vowel's phone followed by the glide's own "i" or "u", before that glide is
// rewritten as "j" or "w". A pair that is not listed is written out phone by phone in nucleus.
const std::map<std::string, std::string, std::less<>>& SpanishG2P::fallingDiphthongs() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
    return table;
}

const std::set<char32_t>& SpanishG2P::nasals() {
    static const std::set<char32_t> set = {U'm', U'n', U'ɲ', U'ŋ'};
    return set;
}

const std::set<char32_t>& SpanishG2P::vocalicPhones() {
    static const std::set<char32_t> set = {U'a', U'e', U'i', U'o', U'u', U'ɛ', U'I', U'A', U'W', U'O', U'ɪ', U'ʊ'};
    return set;
}

// A written accent decides first, wherever it stands. Without one, a word ending in a vowel, n or
// s is stressed on the syllable before the last and others on the last: "joven" has two syllables
// and gives 0, "ciudad" gives 1.
int SpanishG2P::stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                                 const std::vector<Syllable>& syllables) {
    if (syllables.empty()) return 0;
    for (std::size_t d = 0; d < syllables.size(); ++d)
        for (const int position : syllables[d].nucleus)
            if (segments[std::size_t(position)].accented) return int(d);
    if (syllables.size() == 1) return 0;
    // This is the word before folding. The size test admits only one-byte characters, so a last
    // letter with a mark, such as "à", does not count as a plain vowel.
    const std::string_view last = platform::unicode::lastGraphemeCluster(word);
    const bool endsInVowelNOrS = last.size() == 1 && std::string_view("aeiouns").find(last[0]) != std::string::npos;
    return endsInVowelNOrS ? int(syllables.size()) - 2 : int(syllables.size()) - 1;
}

// In "buey" the last two positions, e and i, match "ei" in the table, so the result is "w" and
// "A". In "cuidado" the first nucleus ends in a vowel, so the general path splits it at that vowel
// into "w" and "i".
std::pair<std::string, std::string> SpanishG2P::nucleus(const Syllable& syllable,
                                                        const std::vector<Segment>& segments) {
    const auto& positions = syllable.nucleus;
    std::vector<std::string> written;
    for (const int position : positions) {
        const Segment& segment = segments[std::size_t(position)];
        written.push_back(segment.kind != Kind::glide ? segment.phone : segment.phone == "i" ? "j" : "w");
    }
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t k = from; k < to; ++k) text += written[k];
        return text;
    };
    const std::size_t count = positions.size();
    if (count >= 2) {
        const Segment& glide = segments[std::size_t(positions[count - 1])];
        const Segment& vowel = segments[std::size_t(positions[count - 2])];
        if (glide.kind == Kind::glide && vowel.kind == Kind::vowel)
            if (const auto found = fallingDiphthongs().find(vowel.phone + glide.phone);
                found != fallingDiphthongs().end())
                return {joined(0, count - 2), found->second};
    }
    // The last position stands in if the nucleus holds no vowel, and an empty nucleus gives two
    // empty strings.
    std::size_t main = count == 0 ? 0 : count - 1;
    for (std::size_t k = 0; k < count; ++k)
        if (segments[std::size_t(positions[k])].kind == Kind::vowel) {
            main = k;
            break;
        }
    return {joined(0, main), joined(main, count)};
}

// Composing and lower-casing come first because the letter tables hold only lower-case letters and
// are compared byte by byte.
std::string SpanishG2P::phonemizeWord(std::string_view input, Stress stress) {
    const std::string word =
        platform::unicode::lowercased(platform::unicode::normalized(input, platform::unicode::NormalizationForm::nfc));
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(word);
    // Adverbs in -mente keep the stress of their adjective and add their own.
    if (stress == Stress::primary && characters.size() >= 7 && word.ends_with("mente")) {
        std::string stem;
        for (std::size_t k = 0; k + 5 < characters.size(); ++k) stem += characters[k];
        return phonemizeWord(stem, Stress::primary) + "mˈente";
    }

    std::vector<Segment> segments = segment(platform::unicode::graphemeClusters(foldForeign(word)));
    const std::optional<std::vector<Syllable>> syllables = syllabify(segments);
    // A word of consonants only, such as "pst", has no place for a mark, so its phones are
    // returned bare.
    if (!syllables) {
        std::string text;
        for (const Segment& segment : segments) text += segment.phone;
        return text;
    }

    const int stressed = stressedSyllable(word, segments, *syllables);
    std::string text;
    for (int d = 0; d < int(syllables->size()); ++d) {
        const Syllable& syllable = (*syllables)[std::size_t(d)];
        auto [before, main] = nucleus(syllable, segments);
        std::string mark;
        if (d == stressed) {
            mark = stress == Stress::primary ? "ˈ" : stress == Stress::secondary ? "ˌ" : "";
            // An e closed by n is open unless the n ends the word alone.
            if (stress == Stress::primary && main == "e" && !syllable.coda.empty() &&
                segments[std::size_t(syllable.coda.front())].phone == "n") {
                // "viento" has a syllable after the n, so it gives "bjˈɛnto"; in "tren" the n is
                // the whole coda and ends the word, so the e stays closed.
                const bool nextHasOnset =
                    d + 1 < int(syllables->size()) && !(*syllables)[std::size_t(d + 1)].onset.empty();
                if (syllable.coda.size() > 1 || nextHasOnset) main = "ɛ";
            }
        } else if (stress == Stress::primary && d < stressed - 1 && d % 2 == 0) {
            // Every other syllable from the start gets a secondary mark, as long as at least one
            // syllable separates it from the main stress: "universidad" is stressed on syllable 4,
            // so 0 and 2 are marked, giving "ˌunibˌeɾsidˈad".
            mark = "ˌ";
        }
        // The mark goes directly before the main vowel, after the onset and any rising glide, as
        // in "pwˈeɾta" for "puerta".
        text += phones(syllable.onset, segments) + before + mark + main + phones(syllable.coda, segments);
    }
    return text;
}

// Rewrites phones from left to right, each judged by the phone written before it and the
// unrewritten one after it. With firstPhoneOnly set, everything past the first phone is copied
// unchanged, so a word can be adjusted to its predecessor without applying the rules to the rest
// again.
std::string SpanishG2P::applyAllophones(std::string_view phonemes, std::optional<char32_t> previous,
                                        bool firstPhoneOnly) {
    const std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
    std::u32string output;
    std::optional<char32_t> preceding = previous;
    bool firstPhoneSeen = false;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t phone = scalars[i];
        if (isStressScalar(phone) || (firstPhoneOnly && firstPhoneSeen)) {
            output += phone;
            continue;
        }
        firstPhoneSeen = true;
        std::optional<char32_t> next;
        for (std::size_t k = i + 1; k < scalars.size(); ++k)
            if (!isStressScalar(scalars[k])) {
                next = scalars[k];
                break;
            }
        // Here soft means that the stop is kept: after a pause, at the start or after a nasal, b,
        // d and ɡ do not weaken.
        const bool soft = !preceding || nasals().contains(*preceding);
        const bool beforeVowelOrLiquid =
            next && (vocalicPhones().contains(*next) || liquidsAndGlides().contains(*next));
        std::u32string written(1, phone);
        if (phone == U'b') {
            // A missing next phone also differs from "t", so a final b weakens too. The d and ɡ
            // rules need a vowel, liquid or glide to follow, so the last d of "ciudad" stays as it
            // is.
            if (next != U't' && !soft) written = U"β";
        } else if (phone == U'd') {
            if (beforeVowelOrLiquid && !soft) written = U"ð";
        } else if (phone == U'ɡ') {
            if (beforeVowelOrLiquid && !soft) written = U"ɣ";
        } else if (phone == U'n') {
            // The n takes on the place of the consonant after it. The result is still a nasal, so
            // a b or ɡ that follows keeps its stop.
            if (next == U'b' || next == U'p' || next == U'f')
                written = U"m";
            else if (next == U'ɡ' || next == U'x')
                written = U"ŋ";
        } else if (phone == U'p') {
            if (next == U't') written = U"p\u02D0";
        }
        output += written;
        // Carries the rewritten phone forward, not the input one; for a lengthened p that is the
        // length mark.
        preceding = written.back();
    }
    return platform::unicode::fromScalars(output);
}

} // namespace korvane
