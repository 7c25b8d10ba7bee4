/*
 * Looks up vocabulary entries that a heard word may stand for, using narrow spelling rules, and
 * decides which matched text has to stay untouched. The two bucket searches gather scored
 * candidates, where a lower score is better, and leave the choice to uniqueBestCanonical, which
 * gives nothing when two names score too close together. partAlignedMatches instead compares words
 * already split into parts and returns every spelling that fits. The last two methods work on the
 * raw text: one protects addresses and paths, the other checks what lies between matches.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "platform/unicode/UnicodeText.h"
#include "Velmora/Cleanup/CustomVocabularyCorrectorSupport.h"

#include <algorithm>

namespace velmora {

using correctorsupport::beginsUpperCase;
using correctorsupport::bucketEntries;

namespace {

namespace unicode = platform::unicode;
using Corrector = CustomVocabularyCorrector;
using Character = Corrector::Character;

// Works on bytes: c and q are ASCII, so no byte of a longer UTF-8 sequence can be mistaken for
// them. Capitals are left alone, so the input has to be lower case already.
std::string withHardC(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c == 'c' || c == 'q') c = 'k';
    }
    return result;
}

// Empty labels are dropped, so "a..b" gives two labels and a final dot adds none. The views point
// into the caller's text and must not outlive it.
std::vector<std::string_view> dotLabels(std::string_view text) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = text.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? text.size() : dot;
        if (end > start) labels.push_back(text.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels;
}

} // namespace

// Entries are lower case, so callers lower their label first. Two-letter country codes need no
// entry, because shouldProtectMatchedText accepts a last label of two characters by its length.
// The transparent comparator lets a string_view be looked up without a copy.
const std::set<std::string, std::less<>>& CustomVocabularyCorrector::commonTopLevelDomains() {
    static const std::set<std::string, std::less<>> domains = {
        "aero",   "ai",   "app",     "asia", "biz",    "cat",    "cloud",     "club",  "co",      "com",
        "coop",   "dev",  "digital", "edu",  "email",  "gov",    "info",      "int",   "io",      "jobs",
        "life",   "live", "me",      "mil",  "mobi",   "museum", "name",      "net",   "network", "news",
        "online", "org",  "pro",     "shop", "site",   "social", "solutions", "space", "store",   "systems",
        "tech",   "tel",  "today",   "top",  "travel", "tv",     "website",   "world", "xyz",     "xxx"};
    return domains;
}

// Candidate scores run from 0.08 to 0.10, which is closer than the 0.06 gap uniqueBestCanonical
// asks for. Two different names that both pass therefore cancel each other, and only a single name
// can win.
std::optional<std::string>
CustomVocabularyCorrector::bestShortProperNameReplacement(std::string_view source, const CompiledVocabulary& vocabulary,
                                                          const InitialBucket& bucket) {
    const std::string key = consonantKey(source);
    // A source of vowels alone has no consonants to compare and would equal every entry whose key
    // is also empty.
    if (key.empty()) return std::nullopt;
    const std::vector<Character> sourceCharacters = characters(source);
    const int count = static_cast<int>(sourceCharacters.size());
    std::vector<Candidate> candidates;
    if (const auto* entries = bucketEntries(vocabulary, bucket)) {
        for (const Entry& entry : *entries) {
            if (!beginsUpperCase(entry.canonical)) continue;
            // The entry may be up to two characters longer than the source but never shorter,
            // since this rule restores lost letters: "lna" can become "Lena", with key "ln" on
            // both sides, distance 1 and score 0.09.
            if (entry.length < 4 || entry.length > 5 || entry.length < count || entry.length > count + 2) continue;
            if (entry.consonantKey != key) continue;
            const int distance = damerauLevenshteinDistance(sourceCharacters, entry.characters);
            if (distance >= 3) continue;
            candidates.push_back({entry, 0.08 + 0.01 * distance});
        }
    }
    return uniqueBestCanonical(candidates);
}

// Equal lengths are required because positions are compared one to one. One m/n swap is forgiven,
// a second swap or any other difference is not, and two empty spans match.
bool CustomVocabularyCorrector::interiorsMatchWithAtMostOneNasalSubstitution(std::span<const Character> a,
                                                                             std::span<const Character> b) {
    if (a.size() != b.size()) return false;
    bool substituted = false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (a[index] == b[index]) continue;
        const bool nasalPair = (a[index] == "m" && b[index] == "n") || (a[index] == "n" && b[index] == "m");
        if (substituted || !nasalPair) return false;
        substituted = true;
    }
    return true;
}

// Accepts a source that differs from the entry by s for z at the start, by y or a dotless i for i
// at the end, and by at most one m/n swap between. "sanity" against "zamiti" passes: "anit" and
// "amit" differ by one swap.
std::optional<double> CustomVocabularyCorrector::boundarySpeechSpellingVariantScore(std::string_view source,
                                                                                    const Entry& target) {
    const std::vector<Character> sourceCharacters = characters(source);
    const int length = target.length;
    // This must come first: it ensures at least six characters on both sides, so front, back and
    // the interior spans below exist.
    if (length < 6 || length > 12 || static_cast<int>(sourceCharacters.size()) != length) return std::nullopt;
    if (sourceCharacters.front() != "s" || target.characters.front() != "z") return std::nullopt;
    const Character& last = sourceCharacters.back();
    if ((last != "i" && last != "\u0131" && last != "y") || target.characters.back() != "i") return std::nullopt;
    const std::span<const Character> sourceInterior(sourceCharacters.data() + 1, sourceCharacters.size() - 2);
    const std::span<const Character> targetInterior(target.characters.data() + 1, target.characters.size() - 2);
    if (!interiorsMatchWithAtMostOneNasalSubstitution(sourceInterior, targetInterior)) return std::nullopt;
    return 0.04;
}

// The score is the same for every match, so two different names always tie and give no result.
std::optional<std::string> CustomVocabularyCorrector::bestBoundarySpeechSpellingReplacement(
    std::string_view source, const CompiledVocabulary& vocabulary, const InitialBucket& bucket) {
    std::vector<Candidate> candidates;
    if (const auto* entries = bucketEntries(vocabulary, bucket)) {
        for (const Entry& entry : *entries) {
            if (std::optional<double> score = boundarySpeechSpellingVariantScore(source, entry)) {
                candidates.push_back({entry, *score});
            }
        }
    }
    return uniqueBestCanonical(candidates);
}

// A spelling matches when it has the same number of parts, at least one part is identical, and
// each other part is a close mishearing. The caller gets all matching names as a set and has to
// deal with more than one.
std::set<std::string> CustomVocabularyCorrector::partAlignedMatches(const std::vector<std::string>& parts,
                                                                    const std::vector<SpellingWordStatus>& statuses,
                                                                    const CompiledVocabulary& vocabulary) {
    std::set<std::string> matches;
    // Statuses are read by the index of the part, so a list of another length cannot be used.
    if (statuses.size() != parts.size()) return matches;
    for (const MultiPartSpelling& spelling : vocabulary.multiPartSpellings) {
        if (spelling.parts.size() != parts.size()) continue;
        bool allPass = true;
        bool anyExact = false;
        for (std::size_t index = 0; index < parts.size() && allPass; ++index) {
            const std::string& heard = parts[index];
            const std::string& written = spelling.parts[index];
            if (heard == written) {
                anyExact = true;
                continue;
            }
            const std::size_t heardCount = unicode::graphemeClusterCount(heard);
            // Only an unknown word of four or more characters may differ, and the written part
            // must not be shorter. "kasber" for "casper" has another sound key, but after c
            // becomes k the distance is 1, so it passes; without that step it would be 2.
            allPass = statuses[index] == SpellingWordStatus::unknown && heardCount >= 4 &&
                      unicode::graphemeClusterCount(written) >= heardCount &&
                      (soundKey(heard) == soundKey(written) ||
                       damerauLevenshteinDistance(characters(withHardC(heard)), characters(withHardC(written))) < 2);
        }
        // Without an exact part as an anchor, the similarity of the others is not enough.
        if (allPass && anyExact) matches.insert(spelling.canonical);
    }
    return matches;
}

// True means the text has to be left as it is. False is reached only by dotted text in which a
// capitalised word follows a dot.
bool CustomVocabularyCorrector::shouldProtectMatchedText(std::string_view text) {
    if (text.find("://") != std::string_view::npos || text.find('@') != std::string_view::npos) return true;
    for (std::string_view prefix : {"www.", "/", "~/", "./", "../", "#"}) {
        if (text.starts_with(prefix)) return true;
    }
    if (text.find('/') != std::string_view::npos) return true;

    const std::vector<std::string_view> labels = dotLabels(text);
    // Text with fewer than two labels has no inner dot to judge and counts as protected.
    if (labels.size() < 2) return true;
    const std::string_view last = labels.back();
    // Covers file names and numbers: "main.cpp" is all lower case at the end, "README.MD" all
    // upper case, and the digits of "3.14" do not change with case.
    if (unicode::lowercased(last) == last || unicode::uppercased(last) == last) return true;
    // Only mixed-case endings get this far, so the lookup has to lower them: "Example.Com" is
    // still a domain.
    if (unicode::graphemeClusterCount(last) == 2 || commonTopLevelDomains().contains(unicode::lowercased(last))) {
        return true;
    }
    // A capitalised word after a dot reads as prose: two sentences run
    // together, or an abbreviation before a word.
    for (std::size_t index = 1; index < labels.size(); ++index) {
        const std::string_view label = labels[index];
        // "Ende.Dann" gives false because of "Dann". A label in capitals throughout is passed over
        // as an abbreviation, and "foo.barBaz" stays protected as its second label starts in lower
        // case.
        if (beginsUpperCase(label) && unicode::uppercased(label) != label) return false;
    }
    return true;
}

// Matches must be in source order. Fewer than two matches have no gap and give true.
bool CustomVocabularyCorrector::separatorsAreWhitespace(const std::vector<platform::unicode::Utf16Range>& matches,
                                                        std::u16string_view source) {
    for (std::size_t index = 1; index < matches.size(); ++index) {
        const std::int64_t start = matches[index - 1].end();
        const std::int64_t end = matches[index].location;
        // Touching or overlapping matches fail, as at least one separator is required. The bounds
        // are tested while still signed, before the casts below could turn a negative value into a
        // huge one.
        if (end <= start || start < 0 || end > static_cast<std::int64_t>(source.size())) return false;
        const std::u16string_view gap =
            source.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        for (char32_t scalar : unicode::unicodeScalars(unicode::utf8(gap))) {
            // U+0085, the next-line control, is accepted on top of what isWhiteSpace takes.
            if (!unicode::isWhiteSpace(scalar) && scalar != 0x85) return false;
        }
    }
    return true;
}

} // namespace velmora
