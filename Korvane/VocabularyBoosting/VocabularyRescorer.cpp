/*
 * Creates the rescorer, scales the boost by term length and turns recognizer tokens into timed
 * words. Construction computes the comparison forms of the vocabulary up front, and
 * buildNormalizedForms() answers from that table or falls back to computing them.
 * buildWordTimings() is static and needs no rescorer; the session runs it on the token timings and
 * passes the words to the search. Changing a setting means copying the rescorer, as
 * withDebugMode() does.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"

#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"
#include "Korvane/VocabularyBoosting/CtcKeywordSpotter.h"
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/WordBoundary.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace korvane {

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    // Positional values in the field order of Config; adding or moving a field there means
    // changing this list as well.
    static const Config config{
        ContextBiasingConstants::defaultUseAdaptiveThresholds,
        ContextBiasingConstants::defaultReferenceTokenCount,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
        ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
        ContextBiasingConstants::defaultSpotterRescueEnabled(),
        true,
    };
    return config;
}

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    // Short terms shrink by a power of their share of the pivot: base 3, pivot 4, exponent 2 and 2
    // tokens give 3 x 0.5^2 = 0.75. A count of 0 is treated as 1. A pivot below 2 turns the taper
    // off, and the taper is tested first, so it wins when the pivot lies above the reference
    // count.
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        const float ratio =
            static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    // Growth is logarithmic, 30% of the base per doubling: base 3, reference 3 and 6 tokens give 3
    // x 1.3 = 3.9. At the reference count itself the base is returned unchanged.
    if (tokenCount > referenceTokenCount) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
        return baseCbw * (1.0f + 0.3f * std::log2(ratio));
    }
    return baseCbw;
}

VocabularyRescorer::VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                       CustomVocabularyContext vocabulary, Config config,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer)
    : spotter_(std::move(spotter)), vocabulary_(std::move(vocabulary)), ctcTokenizer_(std::move(ctcTokenizer)),
      bkTreeMaxDistance_(ContextBiasingConstants::bkTreeMaxDistance), config_(config) {
    // Every form is computed once here, so that rescoring calls only look
    // them up.
    normalizedTermForms_ = prepareNormalizedForms(vocabulary_);
    // Merges the forms of the whole vocabulary into one set, so that a text can be tested against
    // it without knowing which term it belongs to.
    for (const auto& [key, forms] : normalizedTermForms_) {
        for (const NormalizedForm& form : forms) vocabularyNormalizedSet_.insert(form.normalized);
    }
}

VocabularyRescorer VocabularyRescorer::create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                              CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    // The tokenizer is loaded before the rescorer is made, so a loading error leaves no half-built
    // object behind.
    std::shared_ptr<const CtcTokenizer> tokenizer =
        ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), config, std::move(tokenizer));
}

std::int64_t VocabularyRescorer::blankId() const {
    return spotter_ ? spotter_->blankId() : ContextBiasingConstants::defaultBlankId;
}

VocabularyRescorer VocabularyRescorer::withDebugMode(bool debugMode) const {
    VocabularyRescorer copy = *this;
    copy.debugMode_ = debugMode;
    return copy;
}

std::vector<NormalizedForm> VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const {
    // Absent aliases and an empty list give the same key. The text keeps its letter case, so
    // another casing of a known term can miss the table.
    const TermFormKey key{term.text(), term.aliases().value_or(std::vector<std::string>{})};
    if (const auto found = normalizedTermForms_.find(key); found != normalizedTermForms_.end()) return found->second;
    std::vector<std::string> aliases;
    // On a miss, aliases come from the vocabulary terms that match apart from case, then from the
    // term itself. Asking for "KATE" with alias "Kait" when the vocabulary has "Kate" with alias
    // "Cate" uses "Cate" and "Kait".
    for (const CustomVocabularyTerm& other : vocabulary_.terms) {
        if (other.textLowercased() != term.textLowercased() || !other.aliases()) continue;
        aliases.insert(aliases.end(), other.aliases()->begin(), other.aliases()->end());
    }
    if (term.aliases()) aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
    return normalizedForms(term.text(), aliases);
}

std::vector<VocabularyRescorer::WordTiming>
VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    std::string text;
    double startTime = 0;
    double endTime = 0;
    int firstToken = 0;
    int lastToken = 0;
    bool contiguous = true;
    bool skippedSinceLastUsed = false;
    float smallestConfidence = std::numeric_limits<float>::infinity();

    // Emits the word collected so far and leaves resetting the state to the caller. Blank text
    // emits nothing, which makes the call harmless before the first word.
    auto closeWord = [&] {
        const std::string_view trimmed = platform::unicode::trimmingWhitespaces(text);
        if (trimmed.empty()) return;
        WordTiming word{std::string(trimmed), startTime, endTime, std::nullopt, std::nullopt};
        // The range is half-open: tokens 4 to 6 give 4 and 7.
        if (contiguous) word.tokenRange = IndexRange{firstToken, lastToken + 1};
        if (std::isfinite(smallestConfidence)) word.minConfidence = smallestConfidence;
        words.push_back(std::move(word));
    };

    for (std::size_t position = 0; position < tokenTimings.size(); ++position) {
        const TokenTiming& token = tokenTimings[position];
        const int index = static_cast<int>(position);
        // Skipped tokens do not extend the word's end time, but they are remembered because a gap
        // inside a word costs it its token range.
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
            skippedSinceLastUsed = true;
            continue;
        }
        // Empty text also starts a word, which covers a first token without a boundary mark. It
        // also covers a boundary token with nothing left after stripping: the word then takes its
        // start time and first index from the next token.
        if (isWordBoundary(token.token) || text.empty()) {
            closeWord();
            text = stripWordBoundaryPrefix(token.token);
            startTime = token.startTime;
            firstToken = index;
            contiguous = true;
            // A confidence that is not a number tells nothing about the word.
            smallestConfidence =
                std::isnan(token.confidence) ? std::numeric_limits<float>::infinity() : token.confidence;
        } else {
            text += token.token;
            // With "hel" at 0, a blank at 1 and "lo" at 2, "hello" gets no range. A blank between
            // two words harms neither, since only a continuing token checks the flag.
            if (skippedSinceLastUsed) contiguous = false;
            // A NaN compares false and is passed over: 0.9, NaN, 0.7 gives 0.7. If no token has a
            // usable value, the infinity remains and closeWord() leaves the confidence absent.
            if (token.confidence < smallestConfidence) smallestConfidence = token.confidence;
        }
        endTime = token.endTime;
        lastToken = index;
        skippedSinceLastUsed = false;
    }
    // The last word has no following boundary token to close it.
    closeWord();
    return words;
}

} // namespace korvane
