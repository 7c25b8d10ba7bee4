#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"
#include "Korvane/VocabularyBoosting/CtcKeywordSpotter.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// One custom vocabulary bound to one CTC model set: a recognizer hands it
// each transcript with its token timings and audio and gets back the
// boosted text, the replacements and the vocabulary terms that were heard.
// Fixed after creation; every rescoring call runs the CTC models anew.
class VocabularyBoostingSession {
public:
    struct Thresholds {
        // Absent: the vocabulary-size band's boost.
        std::optional<float> cbw;
        // Absent: the vocabulary-size band's similarity; never below the
        // vocabulary's own floor.
        std::optional<float> minSimilarity;
        double marginSeconds = 0.5;
        // The lowest spotter score at which a term counts as heard.
        float detectionMinScore = defaultDetectionMinScore;

        static constexpr float defaultDetectionMinScore = -6.5f;
        static Thresholds defaultThresholds() { return {}; }

        bool operator==(const Thresholds&) const = default;
    };

    // Terms without CTC token ids are encoded with the tokenizer of the
    // model set's folder; terms that encode to nothing are dropped with a
    // warning. The tokenizer's and the rescorer's loading errors pass
    // through unchanged.
    VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                              std::optional<VocabularyRescorer::Config> config, Thresholds thresholds);
    // For the package's tests: `encode` stands in for the folder's
    // tokenizer when terms lack CTC ids (the rescorer still loads its own).
    VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                              std::optional<VocabularyRescorer::Config> config, Thresholds thresholds,
                              const CustomVocabularyContext::TokenEncoder& encode);
    // With the default thresholds.
    VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                              std::optional<VocabularyRescorer::Config> config = std::nullopt);

    // The rescorer configuration the unified recognizers use when their
    // caller gives none: the spotter rescue asks for some resemblance, and
    // confidently heard words are not shielded.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    // Absent when there is nothing to report: empty input, a failed model
    // run (logged as a warning), or no replacement and no term heard.
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             const std::vector<float>& audioSamples) const;
    // Whether a rescoring call could find any candidate; runs no model.
    bool hasCTCRescoringCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings) const;

    // The terms detected at or above `minScore`, in order of time, each
    // spelling (ignoring case) once, as the earliest detection writes it.
    static std::vector<std::string>
    detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections, float minScore);

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const Thresholds& thresholds() const { return thresholds_; }
    const VocabSizeConfig& vocabSizeConfig() const { return vocabSizeConfig_; }
    const VocabularyRescorer& rescorer() const { return *rescorer_; }
    // The thresholds a rescoring call applies.
    float effectiveMinSimilarity() const;
    float effectiveCbw() const;

    // A copy whose rescorer is `rescorer`, for the package's tests of the
    // search modes and diagnostics; the vocabulary and spotter stay.
    VocabularyBoostingSession withRescorer(VocabularyRescorer rescorer) const;

private:
    using EncoderLoader = std::function<CustomVocabularyContext::TokenEncoder(const std::filesystem::path& folder)>;

    VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                              std::optional<VocabularyRescorer::Config> config, Thresholds thresholds,
                              const EncoderLoader& loadEncoder, int);

    AppLogger logger_{"VocabBoosting"};
    CustomVocabularyContext vocabulary_;
    Thresholds thresholds_;
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    std::shared_ptr<const VocabularyRescorer> rescorer_;
    VocabSizeConfig vocabSizeConfig_;
};

} // namespace korvane
