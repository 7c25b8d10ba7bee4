/*
 * Runs the whole conversion from text to phonemes: numbers are read out, the text is cut into
 * traced characters and segments, the optional model may replace readings, and the segments are
 * written in order. Syllables wait in a PendingStretch until punctuation, literal text or the end
 * flushes them, since erhua and tone sandhi need their neighbours. Character positions, segment
 * indices and separator flags must stay aligned between these steps, so a model choice replaces
 * its segment in place.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2P.h"

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinErhua.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinToneSandhi.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"

#include "platform/unicode/UnicodeText.h"

#include <exception>

namespace korvane {

namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

const AppLogger& mandarinLogger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

// Errors of the program's own type carry a fuller description than what(), so that type is tried
// first.
std::string describeFailure(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->localizedDescription();
    return error.what();
}

// The syllables read since the last punctuation or literal text, written out
// together so that erhua and sandhi see a whole stretch.
struct PendingStretch {
    // One flag per syllable, true where a word boundary stands before it; the two lists are always
    // extended together.
    std::vector<Syllable> syllables;
    std::vector<bool> flags;
    // The written characters behind the syllables, kept as context for MandarinErhua::isSuffix.
    // They need not match the syllables in number, since lexicon syllables add none.
    std::vector<std::string> characters;

    void flush(std::string& output) {
        if (!syllables.empty()) {
            // Erhua comes before sandhi so that the tone rules see a suffix folded into its
            // syllable, not as a neighbour with its own tone. The merge shortens both lists alike.
            MandarinErhua::merge(syllables, flags);
            MandarinToneSandhi::apply(syllables);
            bool written = false;
            bool carried = false;
            for (std::size_t index = 0; index < syllables.size() && index < flags.size(); ++index) {
                const Syllable& syllable = syllables[index];
                bool separate = carried || flags[index];
                auto text = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua);
                if (!text) {
                    mandarinLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                     std::to_string(syllable.tone) + "'");
                    // The boundary moves on to the next syllable written.
                    carried = separate;
                    continue;
                }
                // A slash is written just between two syllables of the same stretch, never at its
                // start. If the second of three syllables has a boundary before it but cannot be
                // encoded, the boundary is carried and the output is first, slash, third.
                if (written && separate) output += "/";
                output += *text;
                written = true;
                carried = false;
            }
            syllables.clear();
            flags.clear();
        }
        // Cleared even when no syllables were waiting, so that a 儿 after punctuation is not
        // attached to a character before it.
        characters.clear();
    }
};

} // namespace

// The tables move into shared, constant storage, so copying the converter does not copy them.
// Inside the initialisers the names in parentheses are the parameters, not the members; a missing
// HMM becomes a null pointer.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinPolyphoneDisambiguator> g2pw)
    : dict(std::make_shared<const MandarinPinyinDict>(std::move(dict))),
      jiebaHmm(jiebaHmm ? std::make_shared<const MandarinJiebaHmm>(std::move(*jiebaHmm)) : nullptr),
      g2pw(std::move(g2pw)), customLexicon(MandarinCustomLexicon::empty()) {}

// Leaves the HMM and the model null, so the readings stay as segmentation chose them.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict(std::make_shared<const MandarinPinyinDict>(std::move(dict))), customLexicon(std::move(customLexicon)) {}

// One matching character is enough, so mixed text counts as Hanzi; kana and Latin letters lie
// outside the ranges, and empty text gives false.
bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    for (char32_t scalar : platform::unicode::unicodeScalars(text)) {
        if ((scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
            (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x2FA1F) ||
            (scalar >= 0x30000 && scalar <= 0x3134F) || scalar == 0x3007)
            return true;
    }
    return false;
}

// Collects the dictionary's readings for each position as candidates for the model. A character
// without an entry is left out of the result instead of getting an empty list. A position outside
// `chars` throws, which phonemizeTracingPunctuation absorbs along with model failures.
std::map<int, std::vector<Syllable>> MandarinG2P::dictReadings(const std::vector<int>& positions,
                                                               const std::vector<std::string>& chars) const {
    std::map<int, std::vector<Syllable>> readings;
    for (int position : positions) {
        std::u32string scalars = platform::unicode::unicodeScalars(chars.at(static_cast<std::size_t>(position)));
        if (scalars.empty()) continue;
        auto found = dict->singles.find(static_cast<std::uint32_t>(scalars.front()));
        if (found == dict->singles.end()) continue;
        std::vector<Syllable>& list = readings[position];
        // A position listed twice would otherwise collect its readings twice.
        list.clear();
        for (const std::string& reading : found->second) list.push_back(MandarinPinyinNormalizer::normalize(reading));
    }
    return readings;
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    return phonemizeTracingPunctuation(text).phonemes;
}

MandarinG2P::Result MandarinG2P::phonemizeTracingPunctuation(std::string_view text) const {
    // Numbers are read out before the text is cut up, so character positions from here on refer to
    // the expanded text, not to the caller's input.
    std::string numbersRead = MandarinNumberNormalizer::normalize(text);
    std::vector<TracedCharacter> traced = normalizeTracingPunctuation(numbersRead);
    if (traced.empty()) throw RaruraVavError::inputProcessingFailed("(empty input)");
    std::vector<std::string> chars;
    std::vector<std::optional<std::string>> sources;
    for (auto& entry : traced) {
        chars.push_back(std::move(entry.character));
        sources.push_back(std::move(entry.source));
    }

    SegmentResult segmented = segment(chars, sources);
    // Boundaries come from the dictionary's default readings, before the
    // model changes any of them.
    std::vector<bool> separators = wordSeparators(segmented.segments, segmented.wordStarts);

    // Without a model or an ambiguous character the dictionary readings stand, and the labelling
    // step is skipped.
    if (g2pw && !segmented.targets.empty()) {
        std::vector<int> positions;
        for (const auto& target : segmented.targets) positions.push_back(target.charPos);
        try {
            // If this call throws, no segment has been changed yet, so every target keeps its
            // dictionary reading.
            auto labels = g2pw->disambiguate(chars, positions, dictReadings(positions, chars));
            for (const auto& target : segmented.targets) {
                auto label = labels.find(target.charPos);
                if (label == labels.end()) continue;
                const std::string& hanzi = chars[static_cast<std::size_t>(target.charPos)];
                if (auto syllable = MandarinBopomofoMap::decode(label->second)) {
                    // One segment replaces one segment, so the separators worked out above and the
                    // indices of the remaining targets still fit.
                    segmented.segments[static_cast<std::size_t>(target.segmentIdx)] = Disambiguated{*syllable, hanzi};
                } else {
                    mandarinLogger().warning("g2pW label '" + label->second + "' for '" + hanzi +
                                     "' is not a known syllable — keeping dict pick");
                }
            }
        } catch (const std::exception& error) {
            mandarinLogger().warning("g2pW disambiguation failed (" + describeFailure(error) + ") — falling back to dict pick");
        }
    }

    Result result;
    PendingStretch pending;
    // Keys count Unicode scalars of the output; count only what was added.
    std::size_t countedBytes = 0;
    std::size_t outputScalars = 0;
    // Counts just the bytes added since the last call, which works because the output is only ever
    // appended to. Bytes and scalars differ: "ㄋ3" is 4 bytes but 2 scalars, so a mark written
    // after it gets key 2.
    auto scalarsSoFar = [&] {
        outputScalars +=
            platform::unicode::unicodeScalars(std::string_view(result.phonemes).substr(countedBytes)).size();
        countedBytes = result.phonemes.size();
        return outputScalars;
    };
    for (std::size_t index = 0; index < segmented.segments.size(); ++index) {
        bool separator = index < separators.size() && separators[index];
        const Segment& segment = segmented.segments[index];
        if (const auto* pinyin = std::get_if<Pinyin>(&segment)) {
            std::vector<Syllable> syllables;
            for (const std::string& reading : pinyin->readings)
                syllables.push_back(MandarinPinyinNormalizer::normalize(reading));
            std::vector<std::string> characters = platform::unicode::graphemeClusters(pinyin->word);
            // The last reading belongs to the last character only if there is one reading per
            // character, hence the size comparison. The word's own characters join the context
            // further down, so isSuffix sees just what came before it.
            if (!syllables.empty() && syllables.size() == characters.size() && syllables.back().base == "er" &&
                MandarinErhua::isSuffix(characters, pending.characters))
                syllables.back().isErhuaSuffix = true;
            for (std::size_t k = 0; k < syllables.size(); ++k) {
                // A boundary belongs before the word's first syllable; inside a word there is
                // none.
                pending.flags.push_back(k == 0 ? separator : false);
                pending.syllables.push_back(std::move(syllables[k]));
            }
            pending.characters.insert(pending.characters.end(), characters.begin(), characters.end());
        } else if (const auto* entry = std::get_if<Syllables>(&segment)) {
            for (std::size_t k = 0; k < entry->syllables.size(); ++k) {
                pending.flags.push_back(k == 0 ? separator : false);
                pending.syllables.push_back(entry->syllables[k]);
            }
            // The lexicon's reading replaces what the characters would say, so they give no
            // context: a lone 儿 segment right after it stays a syllable of its own.
            pending.characters.clear();
        } else if (const auto* chosen = std::get_if<Disambiguated>(&segment)) {
            Syllable syllable = chosen->syllable;
            // A suffix mark already on the decoded syllable is kept; otherwise the single
            // character is judged by the characters waiting before it.
            if (syllable.base == "er")
                syllable.isErhuaSuffix =
                    syllable.isErhuaSuffix || MandarinErhua::isSuffix({chosen->hanzi}, pending.characters);
            pending.syllables.push_back(std::move(syllable));
            pending.flags.push_back(separator);
            pending.characters.push_back(chosen->hanzi);
        } else if (const auto* mark = std::get_if<Punctuation>(&segment)) {
            // The waiting syllables come before the mark in the text, and they must be in the
            // output before its offset is taken.
            pending.flush(result.phonemes);
            std::string_view first = platform::unicode::firstGraphemeCluster(mark->text);
            // Marks that begin with whitespace are written but get no source entry. The empty
            // check comes first because front() needs at least one scalar. Without a recorded
            // source, the mark's own first character stands in for it.
            if (!mark->text.empty() &&
                !platform::unicode::isWhiteSpace(platform::unicode::unicodeScalars(first).front()))
                result.punctuationSources[static_cast<int>(scalarsSoFar())] = mark->source.value_or(std::string(first));
            result.phonemes += mark->text;
        } else if (const auto* literal = std::get_if<Literal>(&segment)) {
            // Literal text also ends a stretch, so neither erhua nor sandhi reaches across it.
            pending.flush(result.phonemes);
            result.phonemes += literal->text;
        }
    }
    // Writes the syllables left when the text does not end in punctuation or literal text.
    pending.flush(result.phonemes);

    // Reached with nothing written when, for example, each syllable was dropped as impossible to
    // encode. The message quotes the caller's text, not the form with numbers read out.
    if (result.phonemes.empty())
        throw RaruraVavError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    std::string(text) + "'");
    return result;
}

} // namespace korvane
