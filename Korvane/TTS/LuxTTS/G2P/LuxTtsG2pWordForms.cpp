/*
 * Picks the pronunciation of one word, phrase or compound from its spelling and from the context
 * the caller supplies. wordForm tries spelled capitals, then a homograph form, then the lexicon
 * row through rowForm, and last oovPron, which works from known stems, camel-case parts or letter
 * names. selectPhrase and selectHyph prefer a listed whole and otherwise build from the words or
 * parts. Nothing is remembered between calls, so what follows a unit must be known before its form
 * is asked for.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2p.h"

#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2pText.h"

#include <algorithm>

namespace korvane {

// "ˈæt" gives "æ"; an empty pronunciation or one of stress marks alone gives nothing.
std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pronunciation) {
    for (const std::string& character : luxttstext::characters(pronunciation))
        if (!luxttstext::isStressMark(character)) return character;
    return std::nullopt;
}

// The tests run from strongest to weakest: clause end, weak form, break, "ɹ" link, vowel link,
// clause start. A clause-initial word before a vowel therefore takes its vowel form, not its start
// form.
std::string LuxTtsG2p::rowForm(const Row& row, const Context& context, bool allowStart) const {
    const bool vowelNext = context.nextFirstPhone && luxttstext::isWordFormVowel(*context.nextFirstPhone);
    if (context.atEnd) return row.final.value_or(row.mid);
    // The weak form needs the rest of the clause to be free of primary stress and no break right
    // after the word.
    if (row.unstr && !context.stressedAfter && !context.nextIsBreak) {
        const std::string& weak = *row.unstr;
        if (row.vowel && vowelNext && !row.mid.empty()) {
            // Before a vowel the weak form links the way the full form does:
            // with an added "ɹ", or with its last sound flapped.
            const std::string last = luxttstext::lastCharacter(row.mid);
            // Sounds can take several bytes, so the cut is by the byte length of the last
            // character.
            const std::string midWithoutLast = row.mid.substr(0, row.mid.size() - last.size());
            // The row's own vowel form shows which link applies. With mid "æt", vowel "æɾ" and
            // weak "ət", the result is "əɾ"; with mid "jʊɚ", vowel "jʊɚɹ" and weak "jɚ", it is
            // "jɚɹ". A weak form with a different ending stays as it is.
            if (*row.vowel == row.mid + "ɹ" && luxttstext::endsWith(weak, last)) return weak + "ɹ";
            if (*row.vowel == midWithoutLast + "ɾ" && luxttstext::endsWith(weak, last))
                return weak.substr(0, weak.size() - last.size()) + "ɾ";
        }
        return weak;
    }
    if (context.nextIsBreak) return row.pause.value_or(row.mid);
    if (context.nextFirstPhone == "ɹ" && row.rvar) return *row.rvar;
    if (vowelNext && row.vowel) return *row.vowel;
    if (allowStart && context.atStart && row.start) return *row.start;
    return row.mid;
}

std::string LuxTtsG2p::wordForm(std::string_view word, const std::optional<std::string>& homographKey,
                                const Context& context) const {
    // Comes before the lexicon, so "USA" is spelled even if it has a row, unless allcapsWords
    // lists it. Single letters such as "I" are not caught, as two characters are needed.
    if (luxttstext::isCapitalised(word) && !data_->allcapsWords.contains(platform::unicode::lowercased(word)))
        return spellLetters(word);
    if (homographKey) {
        const auto entry = data_->homographs.find(platform::unicode::lowercased(word));
        if (entry != data_->homographs.end()) {
            const auto form = entry->second.find(*homographKey);
            // A homograph without a form for this key falls through to its ordinary row.
            if (form != entry->second.end()) return form->second;
        }
    }
    if (const Row* row = lookup(word)) return rowForm(*row, context, true);
    return oovPron(word);
}

std::string LuxTtsG2p::selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd,
                                    bool atStart, const std::optional<std::string>& nextFirstPhone,
                                    bool nextIsBreak) const {
    const bool capitalised =
        !tokens.empty() && !tokens.front().empty() && luxttstext::isUpper(luxttstext::characters(tokens.front()).front());
    // Start forms outrank the final form, so a phrase that fills the whole clause is read as a
    // beginning if it has one.
    if (atStart) {
        if (capitalised && entry.startcap) return *entry.startcap;
        if (entry.start) return *entry.start;
    }
    if (atEnd && entry.final) return *entry.final;
    if (nextFirstPhone && !nextIsBreak && !atEnd) {
        if (*nextFirstPhone == "ɹ" && entry.rvar) return *entry.rvar;
        if (luxttstext::isWordFormVowel(*nextFirstPhone) && entry.vowel) return *entry.vowel;
    }
    if (!atEnd) {
        if (capitalised && entry.midcap) return *entry.midcap;
        if (entry.mid) return *entry.mid;
    }
    // Reached when no stored form fits, such as a phrase with just a vowel form before a
    // consonant. The words are then joined in their middle forms, with the last one final at the
    // clause end.
    std::string joined;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string word = luxttstext::replacingCurlyApostrophes(tokens[i]);
        std::string form;
        if (const Row* row = lookup(word))
            form = atEnd && i + 1 == tokens.size() ? row->final.value_or(row->mid) : row->mid;
        else
            form = oovPron(tokens[i]);
        joined += (i > 0 ? " " : "") + form;
    }
    return joined;
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                                  const Context& context) const {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? "-" : "") + parts[i];
    // A compound listed as a whole is treated as an ordinary word, context included.
    if (lookup(joined)) return wordForm(joined, flag, context);
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const Row* row = lookup(part);
        // Inner parts take their middle form, as another part follows at once. The last part alone
        // meets the context, with the start form disallowed because it does not begin the
        // compound.
        if (i + 1 < parts.size()) {
            result += row ? row->mid : oovPron(part);
        } else if (luxttstext::isCapitalised(part) && !data_->allcapsWords.contains(platform::unicode::lowercased(part))) {
            result += spellLetters(part);
        } else {
            result += row ? rowForm(*row, context, false) : oovPron(part);
        }
    }
    return result;
}

std::string LuxTtsG2p::oovPron(std::string_view word) const {
    const std::string folded = luxttstext::foldedWord(word);
    // Possessives come before the plain "s" rule, which would cut "dog's" to "dog'". Here it
    // becomes "dog", and the ending is added to that row's middle form. An unknown stem falls
    // through to the rules below.
    for (std::string_view ending : {"'s", "s'"}) {
        if (!luxttstext::endsWith(folded, ending)) continue;
        if (const Row* row = lookup(luxttstext::droppingLastCharacters(folded, 2))) return suffixS(row->mid);
    }
    if (luxttstext::endsWith(folded, "s"))
        if (const Row* row = lookup(luxttstext::droppingLastCharacters(folded, 1))) return suffixS(row->mid);
    if (luxttstext::characters(word).size() >= 2 && platform::unicode::uppercased(word) == word &&
        word.find('\'') == std::string_view::npos)
        return spellLetters(word);
    const std::vector<std::string> parts = camelParts(word);
    // A word that does not split is spelled out. This also ends the recursion below: with two or
    // more parts, each is shorter than the word.
    if (parts.size() < 2) return spellLetters(word);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string form;
        if (luxttstext::characters(part).size() == 1 && luxttstext::isLetter(part)) {
            const auto name = data_->letters.find(platform::unicode::lowercased(part));
            form = letterNameWithStress(name == data_->letters.end() ? std::string() : name->second, luxttstext::primaryStress);
        } else if (const Row* row = lookup(part)) {
            form = row->mid;
        } else {
            form = oovPron(part);
        }
        joined += (i > 0 ? " " : "") + form;
    }
    return joined;
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    std::vector<std::string> letters;
    // Digits and apostrophes are skipped, so a word without letters gives an empty string.
    for (const std::string& character : luxttstext::characters(word))
        if (luxttstext::isLetter(character)) letters.push_back(platform::unicode::lowercased(character));
    std::string spelled;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const auto name = data_->letters.find(letters[i]);
        // The last letter carries the primary stress and the earlier ones secondary stress: in
        // "USA" the "a" is the strongest.
        spelled += letterNameWithStress(name == data_->letters.end() ? std::string() : name->second,
                                        i + 1 == letters.size() ? luxttstext::primaryStress : luxttstext::secondaryStress);
    }
    return spelled;
}

// Old marks are removed first so that the name ends up with one. The new mark goes right before
// the first vowel, so "biː" with "ˌ" gives "bˌiː"; without a vowel it goes in front.
std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::vector<std::string> kept;
    for (std::string& character : luxttstext::characters(name))
        if (!luxttstext::isStressMark(character)) kept.push_back(std::move(character));
    const auto vowel = std::find_if(kept.begin(), kept.end(), [](const std::string& c) { return luxttstext::isWordFormVowel(c); });
    kept.insert(vowel == kept.end() ? kept.begin() : vowel, std::string(mark));
    std::string result;
    for (const std::string& character : kept) result += character;
    return result;
}

std::string LuxTtsG2p::suffixS(std::string_view pronunciation) {
    if (pronunciation.empty()) return {};
    const std::string last = luxttstext::lastCharacter(pronunciation);
    // Must come before the voiceless test, which also lists "s" and "ʃ". "bʌs" becomes "bʌsɪz",
    // "kæt" becomes "kæts", and other endings, vowels included, take "z".
    if (luxttstext::isInSet(last, {"s", "z", "ʃ", "ʒ"})) return std::string(pronunciation) + "ɪz";
    if (luxttstext::isInSet(last, {"p", "t", "k", "f", "θ", "s", "ʃ"})) return std::string(pronunciation) + "s";
    return std::string(pronunciation) + "z";
}

// Cuts without losing a character: "iPhone" gives "i" and "Phone", and "mp3Player" gives "mp", "3"
// and "Player".
std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    const std::vector<std::string> all = luxttstext::characters(word);
    const auto continuesPart = [&](std::size_t at) { return luxttstext::isLower(all[at]) || all[at] == "'"; };
    std::vector<std::string> parts;
    const auto emit = [&parts](std::string part) {
        if (!part.empty()) parts.push_back(std::move(part));
    };
    std::size_t i = 0;
    while (i < all.size()) {
        std::string part;
        if (luxttstext::isUpper(all[i])) {
            std::size_t end = i;
            while (end < all.size() && luxttstext::isUpper(all[end])) ++end;
            // Capitals with no lower-case letter or apostrophe after them form a part of their
            // own, as "USB" does in "USB3".
            if (end == all.size() || !continuesPart(end)) {
                for (std::size_t k = i; k < end; ++k) part += all[k];
                emit(std::move(part));
                i = end;
                continue;
            }
            // The run's last capital begins the lower-case word after it.
            for (std::size_t k = i; k + 1 < end; ++k) part += all[k];
            emit(std::move(part));
            // In "HTMLParser" the run is "HTMLP": "HTML" is emitted and "P" starts "Parser". A run
            // of one capital leaves nothing before it, and emit drops the empty part.
            part = all[end - 1];
            i = end;
        } else {
            part = all[i++];
        }
        while (i < all.size() && continuesPart(i)) part += all[i++];
        emit(std::move(part));
    }
    return parts;
}

} // namespace korvane
