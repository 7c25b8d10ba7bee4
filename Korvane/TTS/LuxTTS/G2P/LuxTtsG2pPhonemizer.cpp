/*
 * Turns text into IPA in stages: tokens with scalar offsets, a stream of items and marks, clauses,
 * and one form for each unit of a clause. The offsets tell whether a hyphen or mark touches its
 * neighbours, which decides between a compound, a spoken mark and a clause end. phonemizeClause
 * walks its units twice: left to right to settle homograph keys and pauses, then right to left to
 * pick forms, since a form depends on the sound after it. The second walk reads what the first
 * wrote, so their order is fixed. Flag-word counters start afresh with each clause.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2p.h"

#include "Korvane/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.h"
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2pText.h"

#include <algorithm>
#include <array>

namespace korvane {

namespace {

// One entry of the stream a text becomes before it is cut into clauses:
// an item or a punctuation mark, with its place in scalars.
struct LuxTtsStreamEntry {
    std::optional<LuxTtsG2p::Item> item;
    std::string punct;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// A run of a clause's items read as one: a listed phrase, a word, a compound
// or a ready-made pronunciation.
struct LuxTtsClauseUnit {
    // Points into the converter's phrase table, so it is valid while that data lives. Null means
    // the unit is the single item at start.
    const LuxTtsG2p::PhraseEntry* phrase = nullptr;
    std::size_t start = 0;
    std::size_t length = 1;
};

constexpr std::array<std::string_view, 6> luxTtsClausePunct = {",", ".", "!", "?", ";", ":"};
constexpr std::array<std::string_view, 8> luxTtsBracketsAndQuotes = {"\"", "'", "(", ")", "[", "]", "«", "»"};
// These bases cannot be had by cutting "n't": "won't" would leave "wo", "can't" "ca" and "shan't"
// "sha".
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> luxTtsContractionBase = {
    {{"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}}};
constexpr std::string_view luxTtsDotLiteral = "dˈɑːt";
constexpr std::string_view luxTtsExclamationLiteral = "ˈɛkskləmˌeɪʃən";

bool isAsciiLetterScalar(char32_t scalar) {
    return scalar < 0x80 && platform::unicode::isLetterOrMark(scalar);
}

// The platform's white space and newlines: the Z categories, line feed to
// carriage return, and the next-line control.
bool isTokenSpace(char32_t scalar) {
    return platform::unicode::isSeparator(scalar) || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85;
}

bool startsWithLetter(std::string_view text) {
    const char32_t first = luxttstext::firstScalar(text);
    return first != U'\0' && platform::unicode::isLetterOrMark(first);
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& set, std::string_view text) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

// Stops at zero, so an expectation that has run out stays out however many words follow.
void countDown(LuxTtsG2p::Counters& counters) {
    for (std::int64_t* counter : {&counters.verb, &counters.verbS, &counters.noun, &counters.past})
        *counter = std::max<std::int64_t>(*counter - 1, 0);
}

} // namespace

// The order ranks expectations that hold at once: verb beats past, and past beats noun. verbS
// counts just for a token ending in "s" and otherwise lets the later tests decide.
std::optional<std::string> LuxTtsG2p::Counters::homographKey(std::string_view token) const {
    if (verb > 0) return "verb";
    if (verbS > 0 && luxttstext::endsWith(platform::unicode::lowercased(token), "s")) return "verb";
    if (past > 0) return "past";
    if (noun > 0) return "noun";
    return std::nullopt;
}

std::optional<std::string> LuxTtsG2p::flagWord(std::string_view word) const {
    const std::string folded = luxttstext::foldedWord(word);
    // A lower-case "i" is a letter rather than the pronoun, so it sets no expectation; the caller
    // still counts one word down for it.
    if (folded == "i" && word != "I") return std::nullopt;
    // The irregular contractions must be tested before the general "n't" rule, which would match
    // them too. That rule turns "didn't" into "did".
    for (const auto& [contraction, base] : luxTtsContractionBase)
        if (folded == contraction) return std::string(base);
    if (luxttstext::endsWith(folded, "n't")) return luxttstext::droppingLastCharacters(folded, 3);
    if (luxttstext::endsWith(folded, "'ll")) return "will";
    if (luxttstext::endsWith(folded, "'ve")) return "have";
    if (luxttstext::endsWith(folded, "'s")) return "is";
    return folded;
}

// A token is a run of ASCII letters and apostrophes, a run of decimal digits, or any other single
// scalar. "it's 42%" gives "it's" at 0 to 4, "42" at 5 to 7 and "%" at 7 to 8. An apostrophe joins
// a word but cannot begin one.
std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view text) {
    const std::u32string scalars = platform::unicode::unicodeScalars(text);
    std::vector<RawToken> tokens;
    std::size_t i = 0;
    while (i < scalars.size()) {
        const char32_t first = scalars[i];
        if (isTokenSpace(first)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (isAsciiLetterScalar(first)) {
            while (end < scalars.size() && (isAsciiLetterScalar(scalars[end]) || scalars[end] == U'\'')) ++end;
        } else if (platform::unicode::isDecimalDigit(first)) {
            while (end < scalars.size() && platform::unicode::isDecimalDigit(scalars[end])) ++end;
        }
        // The end is exclusive and counted in scalars, not bytes, so two tokens touch exactly when
        // one's end equals the other's start.
        tokens.push_back({platform::unicode::fromScalars(std::u32string_view(scalars).substr(i, end - i)),
                          static_cast<std::int64_t>(i), static_cast<std::int64_t>(end)});
        i = end;
    }
    return tokens;
}

std::string LuxTtsG2p::phonemize(std::string_view text) const {
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
    const std::vector<RawToken> tokens = rawTokens(text);

    std::vector<LuxTtsStreamEntry> stream;
    for (std::size_t b = 0; b < tokens.size();) {
        std::size_t last = b;
        std::vector<std::string> parts = {tokens[b].text};
        if (startsWithLetter(tokens[b].text)) {
            // Both sides of the hyphen must touch it: "well-known" (0 to 4, 4 to 5, 5 to 10)
            // becomes one compound, while in "well - known" the hyphen stays a mark and is later
            // dropped. Each round takes a hyphen and a word, so longer compounds gather here as
            // well.
            while (last + 2 < tokens.size() && tokens[last + 1].text == "-" &&
                   tokens[last + 1].start == tokens[last].end && tokens[last + 2].start == tokens[last + 1].end &&
                   startsWithLetter(tokens[last + 2].text)) {
                parts.push_back(tokens[last + 2].text);
                last += 2;
            }
        }
        if (parts.size() >= 2) {
            stream.push_back({Hyph{std::move(parts)}, {}, tokens[b].start, tokens[last].end});
        } else {
            const char32_t first = luxttstext::firstScalar(tokens[b].text);
            if (platform::unicode::isLetterOrMark(first) || platform::unicode::isDecimalDigit(first))
                stream.push_back({Word{tokens[b].text}, {}, tokens[b].start, tokens[b].end});
            else
                stream.push_back({std::nullopt, tokens[b].text, tokens[b].start, tokens[b].end});
        }
        b = last + 1;
    }

    std::vector<std::string> pieces;
    std::vector<Item> items;
    std::vector<bool> breaks;
    // Remembers a bracket or quote until the next item takes it as its break; the end of the
    // clause forgets it.
    bool pendingBreak = false;
    const auto flush = [&] {
        if (!items.empty()) {
            std::string clause;
            for (const std::string& form : phonemizeClause(items, true, breaks)) {
                // Empty forms are left out so that they add no stray space.
                if (form.empty()) continue;
                clause += (clause.empty() ? "" : " ") + form;
            }
            if (!clause.empty()) pieces.push_back(std::move(clause));
        }
        items.clear();
        breaks.clear();
        pendingBreak = false;
    };
    // Keeps items and breaks the same length, as phonemizeClause pairs them by index.
    const auto addItem = [&](Item item, bool breakBefore) {
        items.push_back(std::move(item));
        breaks.push_back(breakBefore);
        pendingBreak = false;
    };

    for (std::size_t e = 0; e < stream.size(); ++e) {
        const LuxTtsStreamEntry& entry = stream[e];
        if (entry.item) {
            addItem(*entry.item, pendingBreak);
            continue;
        }
        std::string mark = entry.punct;
        // A dash ends a clause as a semicolon does, even when it is glued between two words.
        if (mark == "—" || mark == "–") mark = ";";
        const bool isClauseMark = listed(luxTtsClausePunct, mark) || mark == "…";
        if (!isClauseMark) {
            // A bracket or quote before the clause's first item separates nothing and sets no
            // break. Marks that are neither these nor clause marks vanish here.
            if (listed(luxTtsBracketsAndQuotes, mark) && !items.empty()) pendingBreak = true;
            continue;
        }
        const bool glued = e > 0 && e + 1 < stream.size() && stream[e - 1].end == entry.start &&
                           stream[e + 1].start == entry.end;
        if (glued) {
            // A mark inside a word is read, skipped or taken as a question's
            // end: "example.com", "a,b", "what?no".
            if (mark == ".") {
                addItem(Literal{std::string(luxTtsDotLiteral)}, false);
                continue;
            }
            if (mark == "!") {
                addItem(Literal{std::string(luxTtsExclamationLiteral)}, false);
                continue;
            }
            // The clause goes on as if the comma were not there, so the items around it can still
            // influence each other's forms.
            if (mark == ",") continue;
            if (mark == "?") {
                flush();
                continue;
            }
        }
        // The clause must be written out before its mark. Glued semicolons and colons also arrive
        // here, as they have no case above.
        flush();
        // An ellipsis ends the clause but leaves no mark in the output.
        if (mark == "…") continue;
        pieces.push_back(mark);
        if (mark == "," || mark == ";" || mark == ":") pieces.emplace_back(" ");
    }
    // Text need not end with a mark, so the last clause is still waiting here.
    flush();

    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    // Removing one space of a pair until no pair is left shrinks longer runs to a single space
    // too.
    for (std::size_t at; (at = joined.find("  ")) != std::string::npos;) joined.erase(at, 1);
    const std::size_t first = joined.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = joined.find_last_not_of(" \t");
    return joined.substr(first, last - first + 1);
}

// The result has one form per unit, so it is shorter than items when a phrase covers several of
// them.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    const std::size_t n = items.size();
    // A list shorter than items is allowed; the places past its end have no break.
    const auto breakAt = [&](std::size_t index) { return index < breakBefore.size() && breakBefore[index]; };
    // Null for compounds and ready-made pronunciations, which therefore cannot be part of a
    // phrase.
    const auto wordAt = [&](std::size_t index) -> const std::string* {
        const auto* word = std::get_if<Word>(&items[index]);
        return word ? &word->text : nullptr;
    };

    // Units: the longest listed phrase that may stand here, else one item.
    std::vector<LuxTtsClauseUnit> units;
    for (std::size_t u = 0; u < n;) {
        LuxTtsClauseUnit unit{nullptr, u, 1};
        if (wordAt(u)) {
            const std::size_t longest = std::min<std::size_t>(n - u, std::size_t(data_->maxPhraseLength));
            // Longer phrases are tried first, and the first one accepted stops the search. One
            // that is listed but has no form for this place gives way to a shorter one.
            for (std::size_t k = longest; k >= 2 && !unit.phrase; --k) {
                std::string key;
                bool words = true;
                for (std::size_t i = u; i < u + k && words; ++i) {
                    const std::string* word = wordAt(i);
                    // A break between two words rules the phrase out, but a break before its first
                    // word does not.
                    words = word && (i == u || !breakAt(i));
                    if (words) key += (i > u ? " " : "") + platform::unicode::lowercased(*word);
                }
                if (!words) continue;
                const auto found = data_->phrases.find(key);
                if (found == data_->phrases.end()) continue;
                const PhraseEntry& entry = found->second;
                const bool atEnd = u + k == n;
                const bool atStart = u == 0 && clauseInitial;
                // Middle, vowel and "ɹ" forms qualify a phrase anywhere. A phrase with just a
                // final form must end the clause, and one with just start forms must begin it, and
                // also end it when atEndOnly is set.
                const bool accepted = entry.mid || entry.midcap || entry.vowel || entry.rvar ||
                                      (atEnd && entry.final) ||
                                      (atStart && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd));
                if (accepted) unit = {&entry, u, k};
            }
        }
        units.push_back(unit);
        u += unit.length;
    }

    // Left to right: homograph expectations and pause places.
    std::vector<std::optional<std::string>> keys(units.size());
    std::vector<bool> pauses(units.size(), false);
    Counters counters;
    // Items passed since the last break or pause.
    std::int64_t run = 0;
    for (std::size_t index = 0; index < units.size(); ++index) {
        const LuxTtsClauseUnit& unit = units[index];
        if (breakAt(unit.start)) run = 0;
        if (!unit.phrase) {
            if (const std::string* word = wordAt(unit.start)) {
                // Read before the word's own flag is applied below, so a word cannot set the
                // expectation it is judged by.
                keys[index] = counters.homographKey(*word);
                // A pause needs two items before it and one after it. With a pause word at item 2,
                // run is 2 and the pause is set; run then restarts without counting that word, so
                // item 5 is the earliest place for the next pause.
                if (data_->pauseWords.contains(platform::unicode::lowercased(*word)) && run >= 2 &&
                    unit.start + 1 < n) {
                    pauses[index] = true;
                    run = 0;
                }
            }
        }
        // The words inside a phrase set and use up expectations like single words, though the
        // phrase itself takes no homograph key.
        for (std::size_t i = unit.start; i < unit.start + unit.length; ++i) {
            if (const std::string* word = wordAt(i)) {
                const std::optional<std::string> flag = flagWord(*word);
                if (!flag) {
                    countDown(counters);
                } else {
                    // The first matching set wins. The starting values include the flag word
                    // itself, which is normally counted down below: past goes from 3 to 2 and
                    // covers the next two words, while verb goes from 2 to 1 and covers one.
                    if (data_->pastf.contains(*flag)) {
                        counters.past = 3, counters.verb = 0, counters.noun = 0;
                    } else if (data_->verbf.contains(*flag)) {
                        counters.verb = 2, counters.verbS = 0, counters.noun = 0;
                    } else if (data_->verbsf.contains(*flag)) {
                        counters.verbS = 2, counters.verb = 0, counters.noun = 0, counters.past = 0;
                    } else if (data_->nounf.contains(*flag)) {
                        counters.noun = 2, counters.verb = 0, counters.verbS = 0, counters.past = 0;
                    }
                    // Words in verbextend use up nothing, so an expectation reaches over them to
                    // the word beyond.
                    if (!data_->verbextend.contains(*flag)) countDown(counters);
                }
            }
            if (!pauses[index]) ++run;
        }
    }

    // Right to left: each unit's form, knowing what follows it.
    std::vector<std::string> forms(units.size());
    // Starts with nothing following: no sound, no break and no stress.
    Context next;
    for (std::size_t index = units.size(); index-- > 0;) {
        const LuxTtsClauseUnit& unit = units[index];
        Context context = next;
        context.atEnd = unit.start + unit.length == n;
        context.atStart = unit.start == 0 && clauseInitial;
        std::string form;
        if (unit.phrase) {
            std::vector<std::string> words;
            for (std::size_t i = unit.start; i < unit.start + unit.length; ++i) words.push_back(*wordAt(i));
            form = selectPhrase(*unit.phrase, words, context.atEnd, context.atStart, context.nextFirstPhone,
                                context.nextIsBreak);
        } else if (const auto* word = std::get_if<Word>(&items[unit.start])) {
            form = wordForm(word->text, keys[index], context);
        } else if (const auto* hyph = std::get_if<Hyph>(&items[unit.start])) {
            // A compound gets no homograph key, whatever the counters expect.
            form = selectHyph(hyph->parts, std::nullopt, context);
        } else {
            form = std::get<Literal>(items[unit.start]).text;
        }
        // Stays true once any later unit has primary stress, so it speaks of the whole rest of the
        // clause, not just the next unit.
        next.stressedAfter = next.stressedAfter || form.find(luxttstext::primaryStress) != std::string::npos;
        // These describe this unit to the one on its left, so they are set after its own form is
        // chosen. An empty form leaves no first sound.
        next.nextFirstPhone = firstPhone(form);
        next.nextIsBreak = pauses[index] || breakAt(unit.start);
        forms[index] = std::move(form);
    }
    return forms;
}

} // namespace korvane
