#pragma once

#include "Korvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Korvane/Diarizer/Offline/Core/VBxOutput.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

// Refines the agglomerative warm start into soft speaker clusters: a
// variational Bayesian mixture over the PLDA features of the embeddings,
// each speaker a Gaussian whose prior follows the PLDA between-class
// variances.
class VBxClustering {
public:
    // The smoothing of the one-hot warm start: a softmax at this scale.
    static constexpr double initSmoothing = 7.0;

    // `psi` is the PLDA transform's between-class variance vector, one per
    // feature dimension; it is all VBx needs of the transform.
    VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger);

    // rhoFeatures: n vectors of one length D; initialClusters: one warm-start
    // label per vector. Never throws: empty input gives an empty output, a
    // psi of the wrong length falls back to unit variances, a failure to run
    // falls back to the warm start.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<std::int64_t>& initialClusters) const;

    struct Run {
        // n × K responsibilities, row-major.
        std::vector<double> gamma;
        // K weights.
        std::vector<double> pi;
        // One evidence lower bound per iteration run.
        std::vector<double> elbos;
    };

    // The iteration itself over flat row-major features (n × D) and initial
    // responsibilities (n × K). Throws ASRError.processingFailed when n, K or
    // D does not fit the BLAS routines' 32-bit counts; the other sizes are
    // the caller's guarantee (phi D long, initialGamma n × K long, K × D
    // within 32 bits).
    static Run runVBx(std::span<const double> features, std::int64_t frameCount, std::int64_t dimension,
                      std::span<const double> phi, std::span<const double> initialGamma, std::int64_t speakerCount,
                      std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

    // Cuts a flat n × K list into n rows.
    static std::vector<std::vector<double>> reshapeGamma(const std::vector<double>& gamma, std::int64_t frameCount,
                                                         std::int64_t speakerCount);

    // Replaces the output by a k-means clustering of the training embeddings
    // when its cluster count lies outside the bounds; without bounds, or
    // within them, returns it unchanged.
    static VBxOutput applyConstraints(const VBxOutput& output,
                                      const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

    static const AppLogger& constraintLogger();

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::vector<double>& psi() const { return psi_; }

private:
    OfflineDiarizerConfig config_;
    std::vector<double> psi_;
    AppLogger logger_;
};

} // namespace korvane
