/*
 * Decides which vocabulary entry, if one, should replace dictated text, for a single word, a
 * hyphenated word, or two or more neighbouring words. Each search returns the replacement text, or
 * nullopt for "leave the text alone", and nullopt also covers results that stay ambiguous. The
 * single-word search goes from direct lookups to scored candidates, and the hyphenated search
 * reuses it piece by piece. Spelling verdicts act as a brake, since words the checker knows are
 * mostly kept. Those verdicts are shared through a cache that the caller passes in.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "platform/unicode/UnicodeText.h"
#include "Velmora/Cleanup/CustomVocabularyCorrectorSupport.h"

#include <algorithm>

namespace velmora {

using correctorsupport::bucketEntries;

namespace {

namespace unicode = platform::unicode;
using Corrector = CustomVocabularyCorrector;
using Character = Corrector::Character;
using Entry = Corrector::Entry;
using Candidate = Corrector::Candidate;
using ScriptBucket = Corrector::ScriptBucket;
using platform::foundation::Locale;

// Looks at the first grapheme cluster alone, so "eBook" counts as uncapitalized, and so does empty
// text.
bool isCapitalized(std::string_view text) {
    return !text.empty() && unicode::isUppercaseCharacter(unicode::firstGraphemeCluster(text));
}

// Marks are accepted so that an accent stored as a separate scalar does not disqualify a word.
// Digits, hyphens and apostrophes do. Empty text yields true, so callers test the length
// themselves.
bool isLettersOnly(std::string_view text) {
    for (char32_t scalar : unicode::unicodeScalars(text)) {
        if (!unicode::isLetterOrMark(scalar)) return false;
    }
    return true;
}

// A plural, case ending or compound built on an entry is not turned back
// into the entry.
bool isShorterPrefixOf(const Entry& entry, std::string_view normalized, int wordCount) {
    // For the entry "anna" and the word "annas", 4 < 5 and the prefix fits, so the entry is
    // skipped. A word of the entry's own length passes.
    return entry.length < wordCount && normalized.starts_with(entry.normalized);
}

// Both sides are sets, so a pair that occurs twice in a word is counted once.
std::size_t sharedCount(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t count = 0;
    for (const std::string& pair : a) count += b.contains(pair) ? 1 : 0;
    return count;
}

// With keepEmpty, "a--b" gives "a", "" and "b", so joining with hyphens restores the input
// exactly. Without it the empty piece is dropped and "a--b" looks like "a-b".
std::vector<std::string> hyphenPieces(std::string_view word, bool keepEmpty) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t hyphen = word.find('-', start);
        const std::size_t end = hyphen == std::string_view::npos ? word.size() : hyphen;
        if (keepEmpty || end > start) pieces.emplace_back(word.substr(start, end - start));
        // Tested after the push, so the piece behind the last hyphen is collected before the loop
        // ends.
        if (hyphen == std::string_view::npos) break;
        start = hyphen + 1;
    }
    return pieces;
}

} // namespace

// Asks the spelling checker once per language and word, then answers from the cache. Although the
// method is const, it writes to the caller's cache.
SpellingWordStatus CustomVocabularyCorrector::cachedStatus(std::string_view word,
                                                           const std::optional<std::string>& languageIdentifier,
                                                           KnownWordCache& knownWordCache) const {
    // NFC lets composed and decomposed spellings share one cache slot, while letter case still
    // separates them. The "unknown" here stands for a missing language, not for a spelling status.
    const std::string key =
        languageIdentifier.value_or("unknown") + ":" + unicode::normalized(word, unicode::NormalizationForm::nfc);
    if (const auto found = knownWordCache.find(key); found != knownWordCache.end()) return found->second;
    // Without a checker the verdict is unavailable, which callers treat differently from unknown:
    // several guesses below require a definite unknown.
    const SpellingWordStatus status =
        knownWordCheck ? knownWordCheck(word, languageIdentifier) : SpellingWordStatus::unavailable;
    knownWordCache.emplace(key, status);
    return status;
}

// Tries the strongest evidence first and returns as soon as a step settles the matter, so the
// order of the steps decides which entry wins.
std::optional<std::string> CustomVocabularyCorrector::bestReplacement(
    std::string_view word, const CompiledVocabulary& vocabulary, const Locale& normalizationLocale,
    const std::optional<std::string>& languageIdentifier, KnownWordCache& knownWordCache) const {
    const std::optional<std::string> normalizedForm = normalizedWord(word, normalizationLocale);
    if (!normalizedForm || normalizedForm->empty()) return std::nullopt;
    const std::string& normalized = *normalizedForm;
    // Kept as a lambda so the checker is asked only when a branch needs the verdict; repeated
    // calls are answered from the cache.
    auto status = [&] { return cachedStatus(word, languageIdentifier, knownWordCache); };

    if (const auto exact = vocabulary.exactEntries.find(normalized); exact != vocabulary.exactEntries.end()) {
        // Entries sharing one normalized form cannot be told apart, and the return also keeps the
        // fuzzy search below from picking one.
        if (exact->second.size() > 1) return std::nullopt;
        if (exact->second.size() == 1) {
            const std::string& canonical = exact->second.front().canonical;
            // Already written as the entry wants it, so the word must not reach the fuzzy search
            // either.
            if (canonical == word) return std::nullopt;
            auto caseless = [&](std::string_view text) {
                return normalizationLocale.lowercased(unicode::normalized(text, unicode::NormalizationForm::nfc));
            };
            // A difference in case or composition alone is corrected without asking the checker:
            // with the entry "Mark", the dictionary word "mark" still becomes "Mark".
            if (caseless(word) == caseless(canonical)) return canonical;
            // The comparison is with an optional, so a word without a script bucket takes this
            // path as well as a non-Latin one.
            if (scriptBucket(normalized) != ScriptBucket::latin) return canonical;
            if (status() == SpellingWordStatus::known) return std::nullopt;
            return canonical;
        }
    }

    if (const auto hints = vocabulary.hintExactEntries.find(normalized); hints != vocabulary.hintExactEntries.end()) {
        // Several hints may lead to the same canonical text, and the set makes them count as one.
        // Unlike the exact lookup, two different canonicals do not end the search here.
        std::set<std::string> canonicals;
        for (const Entry& entry : hints->second) canonicals.insert(entry.canonical);
        if (canonicals.size() == 1) {
            if (status() == SpellingWordStatus::known) return std::nullopt;
            return *canonicals.begin();
        }
    }

    const std::optional<ScriptBucket> script = scriptBucket(normalized);
    if (!script) return std::nullopt;
    const bool latin = *script == ScriptBucket::latin;
    const std::vector<Character> wordCharacters = characters(normalized);
    const int wordCount = static_cast<int>(wordCharacters.size());
    const bool wordCapitalized = isCapitalized(word);
    const std::optional<InitialBucket> bucket = initialBucket(normalized, *script);

    // Has to run before the four-character minimum below. It demands an explicit unknown verdict,
    // and the bucket is tested before it is dereferenced.
    if (latin && wordCount == 3 && wordCapitalized && bucket && status() == SpellingWordStatus::unknown) {
        if (auto name = bestShortProperNameReplacement(normalized, vocabulary, *bucket)) return name;
    }

    // The verdict is tested last, so words ruled out by length or characters cost no spelling
    // check. An unavailable verdict passes this point.
    if (wordCount < 4 || !isLettersOnly(word) || !bucket || status() == SpellingWordStatus::known) {
        return std::nullopt;
    }
    // False from here on means the verdict is unavailable. Such a word can still match by
    // pronunciation, spoken variant or sound, but not by edit distance.
    const bool unknown = status() == SpellingWordStatus::unknown;

    // A six-letter word such as "smarti" qualifies: it starts with "s" and ends in "i". A result
    // returns at once, without competing against the candidates gathered below.
    if (latin && unknown && normalized.starts_with("s") && wordCount >= 6 && wordCount <= 12) {
        const Character& last = wordCharacters.back();
        if (last == "i" || last == "\u0131" || last == "y") {
            if (auto spelling = bestBoundarySpeechSpellingReplacement(normalized, vocabulary, *bucket)) return spelling;
        }
    }

    // Candidates carry final scores, whereas ranked entries carry a rough score that only decides
    // which of them get a distance computed.
    std::vector<Candidate> candidates;
    std::vector<RankedEntry> ranked;
    const std::set<std::string> wordBigrams = bigrams(wordCharacters);
    const std::string wordPronunciation = pronunciationKey(normalized);
    // Null when nothing is filed under this initial. The sound lookup further down still runs in
    // that case.
    const std::vector<Entry>* entries = bucketEntries(vocabulary, *bucket);
    if (entries) {
        for (const Entry& entry : *entries) {
            if (entry.length < 4 || entry.script != script ||
                !initialCharactersAreCompatible(normalized, entry.normalized, *script)) {
                continue;
            }
            if (latin) {
                if (entry.pronunciationKey == wordPronunciation) {
                    if (unknown || (wordCapitalized && isCapitalized(entry.canonical))) {
                        candidates.push_back({entry, 0.03});
                    }
                    // Leaves the entry even if it was not added, so a same-sounding entry refused
                    // for its case does not return in this loop as a spelling match.
                    continue;
                }
                if (std::optional<double> score = spokenVariantScore(normalized, word, entry)) {
                    candidates.push_back({entry, *score});
                    continue;
                }
            }
            // The remaining comparisons rest on similar spelling alone, so they need the checker's
            // definite unknown.
            if (!unknown) continue;
            if (isShorterPrefixOf(entry, normalized, wordCount)) continue;
            if (latin) {
                if (std::optional<double> score = repeatedEndingTruncationScore(normalized, word, entry)) {
                    candidates.push_back({entry, *score});
                    continue;
                }
            }
            // The word may be shorter than the entry but not longer, and must reach 70 percent of
            // its length: a ten-character entry admits seven characters (0.7) but not six (0.6).
            if (wordCount > entry.length || static_cast<double>(wordCount) / entry.length < 0.7) continue;
            const int prefix = matchingPrefixLength(normalized, entry.normalized);
            const int shared = static_cast<int>(sharedCount(wordBigrams, entry.bigrams));
            // Words of up to five characters have few pairs to share, so one common bigram is
            // enough for them; longer words need two.
            if (prefix < 2 || shared < (wordCount <= 5 ? 1 : 2)) continue;
            // With 4 shared pairs, a common prefix of 3 and an entry one character longer, the
            // score is 400 + 30 - 5 = 425. Shared pairs therefore weigh most.
            ranked.push_back({entry, 100 * shared + 10 * prefix - 5 * (entry.length - wordCount)});
        }
    }

    // Ties are ordered by canonical text so that the cut to sixteen does not depend on the order
    // of the bucket.
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedEntry& lhs, const RankedEntry& rhs) {
        if (lhs.fastScore != rhs.fastScore) return lhs.fastScore > rhs.fastScore;
        return lhs.entry.canonical < rhs.entry.canonical;
    });
    if (ranked.size() > 16) ranked.resize(16);
    for (const RankedEntry& rankedEntry : ranked) {
        if (auto candidate = distanceCandidate(normalized, wordCharacters, rankedEntry.entry)) {
            candidates.push_back(*candidate);
        }
    }
    // The sound keys below serve Latin words only, so other scripts are decided on the distance
    // candidates.
    if (!latin) return uniqueBestCanonical(candidates);

    const std::string wordSound = soundKey(normalized);
    // Not limited to the initial bucket, so an entry filed under another first letter can be
    // found. An entry may also be added a second time, for instance at 0.035 after 0.03 for equal
    // pronunciation.
    if (const auto sounds = vocabulary.soundEntries.find(wordSound); sounds != vocabulary.soundEntries.end()) {
        for (const Entry& entry : sounds->second) {
            if (entry.length < 4) continue;
            if (!unknown && !(wordCapitalized && isCapitalized(entry.canonical))) continue;
            if (isShorterPrefixOf(entry, normalized, wordCount)) continue;
            candidates.push_back({entry, 0.035});
        }
    }

    const std::vector<Character> wordSoundCharacters = characters(wordSound);
    if (unknown && wordSoundCharacters.size() >= 5 && entries) {
        for (const Entry& entry : *entries) {
            // An entry may be at most one character shorter than the word: eight characters admit
            // an entry of seven, not of six.
            if (entry.length < 5 || entry.length + 1 < wordCount) continue;
            if (!wordCapitalized || !isCapitalized(entry.canonical)) continue;
            if (isShorterPrefixOf(entry, normalized, wordCount)) continue;
            if (looksLikeEndingVariantOfEntry(normalized, entry)) continue;
            const std::vector<Character> entrySound = characters(soundKey(entry.normalized));
            // The entry needs six sounds although the word needs only five, so a five-sound word
            // can match by one missing sound but not by one exchanged sound.
            if (entrySound.size() < 6 || entrySound.front() != wordSoundCharacters.front()) continue;
            if (damerauLevenshteinDistance(wordSoundCharacters, entrySound) != 1) continue;
            candidates.push_back({entry, 0.09});
        }
    }
    return uniqueBestCanonical(candidates);
}

// Corrects the pieces independently and rejoins them. Empty pieces are kept, so leading, trailing
// and doubled hyphens survive.
std::optional<std::string> CustomVocabularyCorrector::hyphenatedPartsReplacement(
    std::string_view word, const CompiledVocabulary& vocabulary, const Locale& normalizationLocale,
    const std::optional<std::string>& languageIdentifier, KnownWordCache& knownWordCache) const {
    std::vector<std::string> pieces = hyphenPieces(word, true);
    if (pieces.size() < 2 || pieces.size() > 4) return std::nullopt;
    bool replaced = false;
    for (std::string& piece : pieces) {
        // Pieces of up to three characters, empty ones included, are carried over unchanged.
        if (unicode::graphemeClusterCount(piece) <= 3) continue;
        std::optional<std::string> value =
            bestReplacement(piece, vocabulary, normalizationLocale, languageIdentifier, knownWordCache);
        if (!value) continue;
        // A replacement with white space would break the hyphenated word apart, so that piece
        // keeps its old text while the others may still change.
        const std::u32string scalars = unicode::unicodeScalars(*value);
        if (std::any_of(scalars.begin(), scalars.end(),
                        [](char32_t scalar) { return unicode::isWhiteSpace(scalar) || scalar == 0x85; })) {
            continue;
        }
        piece = std::move(*value);
        replaced = true;
    }
    if (!replaced) return std::nullopt;
    std::string joined;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) joined += "-";
        joined += pieces[index];
    }
    return joined;
}

// Finds a name that was heard in pieces, such as "Wester land" for "Westerland". The first word
// must be capitalized, not known to the checker, and a true beginning of the entry.
std::optional<std::string> CustomVocabularyCorrector::bestSplitReplacement(
    const std::vector<std::string>& words, const CompiledVocabulary& vocabulary, const Locale& normalizationLocale,
    const std::optional<std::string>& languageIdentifier, KnownWordCache& knownWordCache) const {
    if (words.size() < 2 || words.size() > 3 || !isCapitalized(words.front())) return std::nullopt;
    if (!std::all_of(words.begin(), words.end(), [](const std::string& word) { return isLettersOnly(word); })) {
        return std::nullopt;
    }
    const std::optional<std::string> first = normalizedWord(words.front(), normalizationLocale);
    if (!first || unicode::graphemeClusterCount(*first) < 3) return std::nullopt;
    const std::optional<ScriptBucket> script = scriptBucket(*first);
    if (!script) return std::nullopt;
    const std::optional<InitialBucket> bucket = initialBucket(*first, *script);
    if (!bucket) return std::nullopt;
    if (cachedStatus(words.front(), languageIdentifier, knownWordCache) == SpellingWordStatus::known) {
        return std::nullopt;
    }

    std::vector<std::string> parts;
    for (const std::string& word : words) {
        std::optional<std::string> part = normalizedWord(word, normalizationLocale);
        // Mixed scripts end the search; a part without a script bucket fails the comparison too.
        if (!part || scriptBucket(*part) != script) return std::nullopt;
        parts.push_back(std::move(*part));
    }
    // A stray single character in third place is left out of the comparison, so "Wester land s" is
    // compared as "westerland".
    if (parts.size() == 3 && unicode::graphemeClusterCount(parts.back()) == 1) parts.pop_back();
    std::string joined;
    for (const std::string& part : parts) joined += part;
    const std::vector<Character> joinedCharacters = characters(joined);
    if (joinedCharacters.size() < 5) return std::nullopt;
    // Starts at the second part: only the continuation is held to five characters, the first word
    // may be longer.
    for (std::size_t index = 1; index < parts.size(); ++index) {
        if (unicode::graphemeClusterCount(parts[index]) > 5) return std::nullopt;
    }

    const int firstLength = static_cast<int>(unicode::graphemeClusterCount(*first));
    std::vector<Candidate> candidates;
    if (const std::vector<Entry>* entries = bucketEntries(vocabulary, *bucket)) {
        for (const Entry& entry : *entries) {
            if (entry.script != script || !isCapitalized(entry.canonical)) continue;
            if (entry.length < 5 || entry.length > 16) continue;
            if (firstLength >= entry.length || !entry.normalized.starts_with(*first)) continue;
            const int distance = damerauLevenshteinDistance(joinedCharacters, entry.characters);
            if (distance > 1) continue;
            // Confines a difference to the entry's end. For "westerland", "Wester lan" shares 9
            // characters and needs max(6, 9) = 9, so it passes with 0.06. "Wester lend" is also
            // one edit away but shares only 7, so it fails.
            if (matchingPrefixLength(joined, entry.normalized) < std::max(firstLength, entry.length - 1)) continue;
            candidates.push_back({entry, 0.04 + 0.02 * distance});
        }
    }
    return uniqueBestCanonical(candidates);
}

// Flattens words and their hyphen pieces into parts, then looks the parts up by joined spelling,
// by sound, and finally position by position.
std::optional<std::string> CustomVocabularyCorrector::bestMultiPartReplacement(
    const std::vector<std::string>& words, const CompiledVocabulary& vocabulary, const Locale& normalizationLocale,
    const std::optional<std::string>& languageIdentifier, KnownWordCache& knownWordCache) const {
    std::vector<std::string> parts;
    for (const std::string& word : words) {
        for (const std::string& piece : hyphenPieces(word, false)) {
            if (!isLettersOnly(piece)) return std::nullopt;
            std::optional<std::string> part = normalizedWord(piece, normalizationLocale);
            if (!part) return std::nullopt;
            parts.push_back(std::move(*part));
        }
    }
    // Joined without separators, so "data base" and "data-base" both look up "n:database".
    std::string joined;
    for (const std::string& part : parts) joined += part;
    if (parts.size() > 4 || unicode::graphemeClusterCount(joined) < 4 || scriptBucket(joined) != ScriptBucket::latin) {
        return std::nullopt;
    }

    std::set<std::string> spellingMatches;
    if (const auto found = vocabulary.multiPartIndex.find("n:" + joined); found != vocabulary.multiPartIndex.end()) {
        spellingMatches = found->second;
    }
    std::set<std::string> soundMatches;
    for (const std::string& key : multiPartSoundKeys(parts)) {
        if (const auto found = vocabulary.multiPartIndex.find("s:" + key); found != vocabulary.multiPartIndex.end()) {
            soundMatches.insert(found->second.begin(), found->second.end());
        }
    }

    // True when words and parts line up one to one, which the position-based steps rely on.
    // "data-base tool" gives three parts for two words and is excluded.
    const bool unsplit = parts.size() == words.size();
    if (spellingMatches.empty() && soundMatches.empty()) {
        // Without an index hit, the spelling checks are worth making only if some entry has the
        // same part in the same place. The size test, together with unsplit, keeps the index in
        // range.
        const bool sharesAPart =
            unsplit && std::any_of(vocabulary.multiPartSpellings.begin(), vocabulary.multiPartSpellings.end(),
                                   [&](const MultiPartSpelling& spelling) {
                                       if (spelling.parts.size() != words.size()) return false;
                                       for (std::size_t index = 0; index < parts.size(); ++index) {
                                           if (spelling.parts[index] == parts[index]) return true;
                                       }
                                       return false;
                                   });
        if (!sharesAPart) return std::nullopt;
    }

    std::vector<SpellingWordStatus> statuses;
    for (const std::string& word : words) statuses.push_back(cachedStatus(word, languageIdentifier, knownWordCache));

    const bool fromSpelling = !spellingMatches.empty();
    // Spelling takes precedence even when it is ambiguous; sound matches count only if no spelling
    // matched.
    const std::set<std::string>& chosen = fromSpelling ? spellingMatches : soundMatches;
    if (chosen.size() == 1) {
        auto all = [&](SpellingWordStatus status) {
            return std::all_of(statuses.begin(), statuses.end(), [&](SpellingWordStatus s) { return s == status; });
        };
        // Words that are all known stay as spoken. Otherwise a spelling match is enough, while a
        // sound match also needs one definite unknown: known plus unavailable passes for spelling
        // but not for sound.
        if (all(SpellingWordStatus::known)) return std::nullopt;
        if (fromSpelling) return *chosen.begin();
        const bool anyUnknown =
            std::find(statuses.begin(), statuses.end(), SpellingWordStatus::unknown) != statuses.end();
        if (anyUnknown) return *chosen.begin();
        return std::nullopt;
    }
    // Two or more chosen entries skip this and end in nullopt, because a weaker comparison should
    // not settle an ambiguity.
    if (chosen.empty() && unsplit) {
        const std::set<std::string> aligned = partAlignedMatches(parts, statuses, vocabulary);
        if (aligned.size() == 1) return *aligned.begin();
    }
    return std::nullopt;
}

} // namespace velmora
