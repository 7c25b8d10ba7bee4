/*
 * Binds a vocabulary to a CTC model set and turns a transcript with its audio into boosted text.
 * The public constructors all lead to a private one, which fills in missing token ids and then
 * builds the spotter, the size-dependent thresholds and the rescorer, in that order. A rescoring
 * call runs the spotter once and uses the result twice: the log probabilities feed the rescorer,
 * and the detections become the list of heard terms. Copies of a session share the spotter and the
 * rescorer through pointers to const.
 */
#include "Korvane/VocabularyBoosting/VocabularyBoostingSession.h"

#include "Korvane/VocabularyBoosting/CtcTokenizer.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <utility>

namespace korvane {

VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config,
                                                     Thresholds thresholds)
    : VocabularyBoostingSession(
          std::move(vocabulary), std::move(ctcModels), config, thresholds,
          [](const std::filesystem::path& folder) -> CustomVocabularyContext::TokenEncoder {
              // Loading waits until the private constructor calls this lambda, which it does only
              // when a term lacks ids. The returned encoder holds the tokenizer by shared pointer,
              // so the tokenizer stays alive after this call returns.
              std::shared_ptr<const CtcTokenizer> tokenizer = CtcTokenizer::load(folder);
              return [tokenizer](const std::string& text) { return tokenizer->encode(text); };
          },
          0) {}

// The loader ignores the folder and hands back `encode`. Capturing by reference is enough because
// the loader is called only while this constructor runs and is not stored.
VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config,
                                                     Thresholds thresholds,
                                                     const CustomVocabularyContext::TokenEncoder& encode)
    : VocabularyBoostingSession(
          std::move(vocabulary), std::move(ctcModels), config, thresholds,
          [&encode](const std::filesystem::path&) { return encode; }, 0) {}

// The int is never read; it keeps this signature distinct from the overload that takes a
// TokenEncoder.
VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config,
                                                     Thresholds thresholds, const EncoderLoader& loadEncoder, int)
    : thresholds_(thresholds) {
    // One folder serves both the term encoder and the rescorer's tokenizer. It is worked out here
    // because `ctcModels` is moved into the spotter further down.
    const std::filesystem::path folder =
        ctcModels.directory().value_or(CtcModels::defaultCacheDirectory(ctcModels.variant()));

    // An id list that is present but empty counts as missing. With no terms the test is false, so
    // no encoder is loaded at this step.
    const bool lacksCtcTokens = std::any_of(vocabulary.terms.begin(), vocabulary.terms.end(), [](const auto& term) {
        return !term.ctcTokenIds() || term.ctcTokenIds()->empty();
    });
    if (lacksCtcTokens) {
        auto tokenized = vocabulary.tokenizingMissingCtcTokens(loadEncoder(folder));
        logger_.info("Tokenized " + std::to_string(tokenized.tokenized) + " vocabulary term(s) with the CTC tokenizer");
        for (const std::string& dropped : tokenized.dropped) {
            logger_.warning("Vocabulary term '" + dropped + "' produced no CTC tokens; dropped");
        }
        // Replaced before anything is built from it, so the size band, the rescorer and later
        // spotter runs see the list without the dropped terms.
        vocabulary = std::move(tokenized.context);
    }
    if (vocabulary.terms.empty()) {
        logger_.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    }
    vocabulary_ = std::move(vocabulary);

    // The blank id equals the number of vocabulary entries: 1024 entries give 1024. It must be
    // read before the next line moves `ctcModels` away.
    const auto blankId = static_cast<std::int64_t>(ctcModels.vocabulary().size());
    spotter_ = std::make_shared<const CtcKeywordSpotter>(std::move(ctcModels), blankId);
    // Counts the terms that are left: ten terms of which two encode to nothing are sized as eight.
    vocabSizeConfig_ = ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()));
    // An absent `config` selects the rescorer's own default, not itnDefaultConfig(). The rescorer
    // gets the same spotter, so both work with one blank id.
    rescorer_ = std::make_shared<const VocabularyRescorer>(VocabularyRescorer::create(
        spotter_, vocabulary_, config.value_or(VocabularyRescorer::Config::defaultConfig()), folder));
}

VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config)
    : VocabularyBoostingSession(std::move(vocabulary), std::move(ctcModels), config, Thresholds{}) {}

const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    // Values are positional and must follow the field order of Config. Here 0.3 is
    // spotterRescueMinSimilarity, 0.5 is spotterRescueMultiWordMinSimilarity, and the last false
    // switches confidentWordBiasGate off.
    static const VocabularyRescorer::Config config{
        ContextBiasingConstants::defaultUseAdaptiveThresholds,
        ContextBiasingConstants::defaultReferenceTokenCount,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        0.3f,
        0.5f,
        ContextBiasingConstants::defaultSpotterRescueEnabled(),
        false,
    };
    return config;
}

// The vocabulary's floor wins over a lower override: floor 0.5 with an override of 0.4 gives 0.5,
// while an override of 0.7 gives 0.7.
float VocabularyBoostingSession::effectiveMinSimilarity() const {
    return std::max(vocabulary_.minSimilarity, thresholds_.minSimilarity.value_or(vocabSizeConfig_.minSimilarity));
}

float VocabularyBoostingSession::effectiveCbw() const {
    // Only absence selects the band's value; an explicit 0 is kept as 0.
    return thresholds_.cbw.value_or(vocabSizeConfig_.cbw);
}

VocabularyBoostingSession VocabularyBoostingSession::withRescorer(VocabularyRescorer rescorer) const {
    // Only the rescorer pointer changes, so the effective thresholds still come from this
    // session's vocabulary, whatever vocabulary the new rescorer holds.
    VocabularyBoostingSession copy = *this;
    copy.rescorer_ = std::make_shared<const VocabularyRescorer>(std::move(rescorer));
    return copy;
}

bool VocabularyBoostingSession::hasCTCRescoringCandidates(const std::string& text,
                                                          const std::vector<TokenTiming>& tokenTimings) const {
    // Uses the same similarity as rescore(), so that the probe and the real call judge by one
    // limit.
    return rescorer_->hasCTCRescoringCandidates(text, tokenTimings, effectiveMinSimilarity());
}

std::optional<VocabularyRescorer::RescoreOutput>
VocabularyBoostingSession::rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                   const std::vector<float>& audioSamples) const {
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;

    CtcKeywordSpotter::SpotKeywordsResult spotted;
    // The try covers the model run alone; its failure becomes an absent result, so the caller can
    // keep its own transcript.
    try {
        spotted = spotter_->spotKeywordsWithLogProbs(audioSamples, vocabulary_);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }

    const std::vector<VocabularyRescorer::WordTiming> words = VocabularyRescorer::buildWordTimings(tokenTimings);
    // Both searches take the same arguments and differ only in where they start, from the
    // transcript words or from the vocabulary terms. The rescorer's flag decides.
    const VocabularyRescorer::RescoreOutput output =
        rescorer_->useBKTree()
            ? rescorer_->rescoreWithConstrainedCTCWordCentric(text, words, spotted.logProbs, spotted.frameDuration,
                                                              effectiveCbw(), thresholds_.marginSeconds,
                                                              effectiveMinSimilarity())
            : rescorer_->rescoreWithConstrainedCTCTermCentric(text, words, spotted.logProbs, spotted.frameDuration,
                                                              effectiveCbw(), thresholds_.marginSeconds,
                                                              effectiveMinSimilarity());
    // Built from the detections alone, so a term can be reported as heard even when no word was
    // replaced.
    std::vector<std::string> detected = detectedTermTexts(spotted.detections, thresholds_.detectionMinScore);

    if (output.wasModified) {
        logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
        for (const VocabularyRescorer::RescoringResult& replacement : output.replacements) {
            if (!replacement.shouldReplace) continue;
            logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") +
                          "'");
        }
        return VocabularyRescorer::RescoreOutput{output.text, output.replacements, true, std::move(detected)};
    }
    if (!detected.empty()) {
        // Nothing was replaced, so the caller's text goes back untouched and the result exists
        // only to carry the heard terms.
        return VocabularyRescorer::RescoreOutput{text, output.replacements, false, std::move(detected)};
    }
    return std::nullopt;
}

std::vector<std::string>
VocabularyBoostingSession::detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
                                             float minScore) {
    // Sorts pointers, not detections, which avoids copying the terms; they stay valid because
    // `detections` outlives the call. The stable sort keeps detections with equal start times in
    // the order given.
    std::vector<const CtcKeywordSpotter::KeywordDetection*> ordered;
    for (const auto& detection : detections) ordered.push_back(&detection);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* first, const auto* second) { return first->startTime < second->startTime; });
    std::vector<std::string> texts;
    std::set<std::string> seen;
    for (const auto* detection : ordered) {
        // Written as a negated comparison so that a NaN score is rejected too. A score equal to
        // `minScore` passes.
        if (!(detection->score >= minScore)) continue;
        // Runs after the score test, so a weak detection does not claim the spelling. With a
        // minimum of -6.5, "Kate" at 1 s scoring -9 is skipped and "KATE" at 3 s scoring -4 is
        // listed.
        if (!seen.insert(detection->term.textLowercased()).second) continue;
        texts.push_back(detection->term.text());
    }
    return texts;
}

} // namespace korvane
