/*
 * Turns warm-start labels into soft cluster responsibilities by alternating two steps until the
 * evidence lower bound settles, then optionally re-clusters when the speaker count is out of
 * bounds. refine flattens its input into row-major arrays, hands them to runVBx and cuts the
 * resulting matrix back into rows, from which the hard labels are read. applyConstraints is a
 * separate static step that takes such an output together with the training embeddings and
 * replaces the labels with k-means ones. The numeric helpers share one policy: a row whose sum is
 * unusable becomes uniform instead of spreading NaN.
 */
#include "Korvane/Diarizer/Offline/Clustering/VBxClustering.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Diarizer/Offline/Clustering/KMeansClustering.h"
#include "Korvane/Shared/DecimalText.h"
#include "platform/log/Signpost.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace korvane {

namespace {

constexpr double logTwoPi = 1.8378770664093453;
// Floors that keep the divisions and logarithms of the iteration finite.
constexpr double varianceFloor = 1e-12;
// The reciprocal of varianceFloor, so the capped value continues the uncapped one without a jump.
constexpr double precisionCeiling = 1e12;
constexpr double weightFloor = 1e-8;
// Re-clustering to the bounds: k-means runs per seed and its iteration limit.
constexpr std::uint64_t constraintSeeds = 10;
constexpr std::int64_t constraintIterations = 100;

// Must run before the counts are narrowed to int for BLAS; a larger value would otherwise change
// silently in the cast.
void requireBlasCount(std::int64_t value, const char* label) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw ASRError::processingFailed(std::string(label) + " exceeds supported range");
    }
}

// NaN fails the first comparison and infinity the second, so both are rejected along with zero and
// negative sums.
bool usableSum(double sum) {
    return sum > 0.0 && std::isfinite(sum);
}

// A row made a distribution: divided by its sum, or uniform when the sum is
// not positive and finite.
void normalizeRow(double* row, std::int64_t K) {
    double sum = 0.0;
    for (std::int64_t k = 0; k < K; ++k) sum += row[k];
    if (usableSum(sum)) {
        for (std::int64_t k = 0; k < K; ++k) row[k] /= sum;
    } else {
        std::fill(row, row + K, 1.0 / static_cast<double>(K));
    }
}

// The strict comparison keeps the earliest index on a tie: {0.4, 0.4, 0.2} gives 0. Rows of one or
// no element also give 0.
std::int64_t firstMaximum(const std::vector<double>& row) {
    if (row.size() < 2) return 0;
    std::size_t best = 0;
    for (std::size_t k = 1; k < row.size(); ++k) {
        if (row[k] > row[best]) best = k;
    }
    return static_cast<std::int64_t>(best);
}

} // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger)
    : config_(std::move(config)), psi_(std::move(psi)), logger_(std::move(logger)) {}

const AppLogger& VBxClustering::constraintLogger() {
    static const AppLogger shared("OfflineVBx");
    return shared;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
    const std::int64_t n = static_cast<std::int64_t>(rhoFeatures.size());
    if (n == 0) return {};
    const std::int64_t D = static_cast<std::int64_t>(rhoFeatures.front().size());
    if (D == 0) {
        logger_.error("VBx received empty feature vectors");
        return {};
    }
    PLATFORM_SIGNPOST_INTERVAL(interval, com_korvane_diarization, vbx_clustering_algorithm, "VBx Clustering Algorithm");

    // A copy, because the fallback below may replace it while this const method must leave psi_ as
    // it is.
    std::vector<double> phi = psi_;
    if (static_cast<std::int64_t>(phi.size()) != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                        std::to_string(D) + "); falling back to identity");
        phi.assign(static_cast<std::size_t>(D), 1.0);
    }

    std::map<std::int64_t, std::int64_t> histogram;
    for (std::int64_t label : initialClusters) ++histogram[label];
    // K counts distinct labels, not the highest label plus one. Each label keeps a column of its
    // own when the labels run from 0 to K - 1 without gaps; one outside that range is clamped to
    // the nearest end further down.
    const std::int64_t K = std::max<std::int64_t>(1, static_cast<std::int64_t>(histogram.size()));
    std::string histogramText;
    for (const auto& [label, count] : histogram) {
        if (!histogramText.empty()) histogramText += ", ";
        histogramText += std::to_string(label) + ": " + std::to_string(count);
    }
    logger_.debug("VBx warm start clusters: " + std::to_string(K) + " histogram: [" +
                  (histogramText.empty() ? std::string(":") : histogramText) + "]");

    // D comes from the first vector. A shorter row is padded with zeros and a longer one is cut,
    // so the flat matrix always has n × D entries.
    std::vector<double> X(static_cast<std::size_t>(n * D), 0.0);
    for (std::int64_t t = 0; t < n; ++t) {
        const std::vector<double>& row = rhoFeatures[static_cast<std::size_t>(t)];
        std::copy_n(row.begin(), std::min<std::size_t>(row.size(), static_cast<std::size_t>(D)), X.begin() + t * D);
    }

    std::vector<double> initialGamma(static_cast<std::size_t>(n * K), 0.0);
    if (initialClusters.empty()) {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(K));
    } else {
        // Embeddings beyond the end of initialClusters keep an all-zero row here, which the
        // smoothing in runVBx turns into a uniform one.
        for (std::int64_t t = 0; t < n && t < static_cast<std::int64_t>(initialClusters.size()); ++t) {
            const std::int64_t column = std::clamp<std::int64_t>(initialClusters[t], 0, K - 1);
            initialGamma[static_cast<std::size_t>(t * K + column)] = 1.0;
        }
    }

    Run run;
    try {
        run = runVBx(X, n, D, phi, initialGamma, K, config_.vbx.maxIterations, config_.vbx.convergenceTolerance,
                     config_.clustering.warmStartFa, config_.clustering.warmStartFb, initSmoothing);
    } catch (const std::exception& error) {
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        // The fallback keeps the unsmoothed one-hot matrix, so the hard labels read from it below
        // are the warm-start columns. The empty elbos show that no iteration result is available.
        run.gamma = initialGamma;
        run.pi.assign(static_cast<std::size_t>(K), 1.0 / static_cast<double>(K));
        run.elbos.clear();
    }

    VBxOutput output;
    output.gamma = reshapeGamma(run.gamma, n, K);
    std::vector<std::int64_t> hard;
    hard.reserve(output.gamma.size());
    for (const std::vector<double>& row : output.gamma) hard.push_back(firstMaximum(row));
    output.hardClusters = {std::move(hard)};

    if (run.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [smallest, largest] = std::minmax_element(run.pi.begin(), run.pi.end());
        logger_.debug("VBx mixture weights \u2013 min: " + decimalText(*smallest) + ", max: " + decimalText(*largest) +
                      ", count: " + std::to_string(run.pi.size()));
    }
    // Moved only now, since the iterators used for logging above point into run.pi.
    output.pi = std::move(run.pi);
    output.numClusters = K;
    output.elbos = std::move(run.elbos);
    return output;
}

VBxClustering::Run VBxClustering::runVBx(std::span<const double> features, std::int64_t frameCount,
                                         std::int64_t dimension, std::span<const double> phiParameters,
                                         std::span<const double> initialGamma, std::int64_t speakerCount,
                                         std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                         double smoothing) {
    requireBlasCount(frameCount, "VBx frame count");
    requireBlasCount(speakerCount, "VBx speaker count");
    requireBlasCount(dimension, "VBx feature dimension");
    const int n = static_cast<int>(frameCount);
    const int K = static_cast<int>(speakerCount);
    const int D = static_cast<int>(dimension);
    const std::size_t nK = static_cast<std::size_t>(n) * static_cast<std::size_t>(K);
    const std::size_t nD = static_cast<std::size_t>(n) * static_cast<std::size_t>(D);
    const std::size_t KD = static_cast<std::size_t>(K) * static_cast<std::size_t>(D);
    const double uniform = 1.0 / static_cast<double>(K);

    Run run;
    // Copies exactly n × K values, so initialGamma must hold at least that many; the spans carry
    // no check of their own.
    run.gamma.assign(initialGamma.begin(), initialGamma.begin() + static_cast<std::ptrdiff_t>(nK));
    std::vector<double> scratch(static_cast<std::size_t>(K));

    // A one-hot warm start is too sure of itself for the first M-step; a
    // softmax at the smoothing scale keeps some mass on the other clusters.
    if (smoothing >= 0.0) {
        // With smoothing 7 and K = 2, the row (1, 0) scales to (7, 0), and after subtracting the
        // maximum the exponentials are 1 and about 0.00091. Dividing by their sum gives about
        // (0.9991, 0.0009). A negative smoothing skips this block and leaves the row as passed in.
        for (int t = 0; t < n; ++t) {
            double* row = run.gamma.data() + static_cast<std::size_t>(t) * K;
            double maximum = -std::numeric_limits<double>::infinity();
            for (int k = 0; k < K; ++k) {
                scratch[k] = smoothing * row[k];
                maximum = std::max(maximum, scratch[k]);
            }
            double sum = 0.0;
            for (int k = 0; k < K; ++k) {
                scratch[k] = std::exp(scratch[k] - maximum);
                sum += scratch[k];
            }
            if (usableSum(sum)) {
                for (int k = 0; k < K; ++k) row[k] = scratch[k] / sum;
            } else {
                std::fill(row, row + K, uniform);
            }
        }
    }
    // Needed when smoothing is skipped, since the caller's rows may not sum to 1 and the soft
    // counts below rely on it.
    for (int t = 0; t < n; ++t) normalizeRow(run.gamma.data() + static_cast<std::size_t>(t) * K, K);
    run.pi.assign(static_cast<std::size_t>(K), uniform);

    // The floor keeps the square root below real and each variance positive, even for zero or
    // slightly negative input.
    std::vector<double> phi(phiParameters.begin(), phiParameters.begin() + D);
    for (double& value : phi) {
        if (value < varianceFloor) value = varianceFloor;
    }
    std::vector<double> rho(nD);
    for (int t = 0; t < n; ++t) {
        for (int d = 0; d < D; ++d) {
            const std::size_t at = static_cast<std::size_t>(t) * D + d;
            rho[at] = features[at] * std::sqrt(phi[d]);
        }
    }
    // The log-density of each embedding under a standard normal. It is the same for every speaker,
    // so it cancels out of the responsibilities, but it still shifts the lower bound.
    std::vector<double> G(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) {
        double sumOfSquares = 0.0;
        for (int d = 0; d < D; ++d) {
            const double x = features[static_cast<std::size_t>(t) * D + d];
            sumOfSquares += x * x;
        }
        G[t] = -0.5 * (sumOfSquares + static_cast<double>(D) * logTwoPi);
    }

    // Working matrices, allocated once for all iterations.
    const std::vector<double> ones(static_cast<std::size_t>(n), 1.0);
    std::vector<double> counts(static_cast<std::size_t>(K));
    std::vector<double> invL(KD);
    std::vector<double> alpha(KD);
    std::vector<double> gammaRho(KD);
    std::vector<double> B(static_cast<std::size_t>(K));
    std::vector<double> logp(nK);
    std::vector<double> lpi(static_cast<std::size_t>(K));
    std::vector<double> frameLikelihood(static_cast<std::size_t>(n));
    run.elbos.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxIterations, 1)));

    // Fb is a divisor here, so it must not be zero. A larger ratio lets the data pull the speaker
    // models further from their prior.
    const double r = Fa / Fb;
    double previousElbo = -std::numeric_limits<double>::max();
    for (std::int64_t f = 0; f < maxIterations; ++f) {
        // M-step: the speaker models' posteriors from the responsibilities.
        cblas_dgemv(CblasRowMajor, CblasTrans, n, K, 1.0, run.gamma.data(), K, ones.data(), 1, 0.0, counts.data(), 1);
        // counts now holds the column sums of gamma, the soft number of embeddings per speaker.
        // With r = 0.5, a count of 4 and phi = 2, the denominator is 5 and the posterior variance
        // 0.2. A speaker with no mass gets variance 1 and, below, mean 0, which is the prior.
        for (int k = 0; k < K; ++k) {
            for (int d = 0; d < D; ++d) {
                const double denominator = 1.0 + r * counts[k] * phi[d];
                invL[static_cast<std::size_t>(k) * D + d] =
                    denominator <= varianceFloor ? precisionCeiling : 1.0 / denominator;
            }
        }
        // Responsibility-weighted sums of the scaled features, K × D. Scaled by r and the
        // posterior variance, they become the speaker means in alpha, so invL must already be up
        // to date.
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, K, D, n, 1.0, run.gamma.data(), K, rho.data(), D, 0.0,
                    gammaRho.data(), D);
        for (std::size_t i = 0; i < KD; ++i) alpha[i] = r * invL[i] * gammaRho[i];
        // The expected squared length of the speaker's offset, variance plus squared mean weighted
        // by phi. Half of it is subtracted from the scores below, so uncertain or distant models
        // are penalised.
        for (int k = 0; k < K; ++k) {
            double sum = 0.0;
            for (int d = 0; d < D; ++d) {
                const std::size_t at = static_cast<std::size_t>(k) * D + d;
                sum += (invL[at] + alpha[at] * alpha[at]) * phi[d];
            }
            B[k] = sum;
        }

        // E-step: every embedding's log-likelihood under every speaker.
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, K, D, 1.0, rho.data(), D, alpha.data(), D, 0.0,
                    logp.data(), K);
        // logp holds only the dot products of rho and alpha at this point; the penalty and the
        // per-embedding constant complete the log-likelihood, and Fa scales the whole of it.
        for (int t = 0; t < n; ++t) {
            double* row = logp.data() + static_cast<std::size_t>(t) * K;
            for (int k = 0; k < K; ++k) row[k] = Fa * (row[k] - 0.5 * B[k] + G[t]);
        }
        // A weight of 0 becomes ln(1e-8), about -18.4, instead of minus infinity, so a speaker
        // that lost its mass can still regain some.
        for (int k = 0; k < K; ++k) lpi[k] = std::log(std::max(run.pi[k], weightFloor));
        // Subtracting the maximum before exponentiating avoids underflow. Scores of -1000 and
        // -1001 would both become 0 if exponentiated directly; shifted, they give 1 and 0.368,
        // hence responsibilities of about 0.731 and 0.269. Adding the maximum back makes the
        // log-likelihood about -999.69.
        for (int t = 0; t < n; ++t) {
            const double* row = logp.data() + static_cast<std::size_t>(t) * K;
            double* gammaRow = run.gamma.data() + static_cast<std::size_t>(t) * K;
            double maximum = -std::numeric_limits<double>::infinity();
            for (int k = 0; k < K; ++k) {
                scratch[k] = row[k] + lpi[k];
                maximum = std::max(maximum, scratch[k]);
            }
            double sum = 0.0;
            for (int k = 0; k < K; ++k) {
                scratch[k] = std::exp(scratch[k] - maximum);
                sum += scratch[k];
            }
            if (usableSum(sum)) {
                for (int k = 0; k < K; ++k) gammaRow[k] = scratch[k] / sum;
                frameLikelihood[t] = std::log(sum) + maximum;
            } else {
                std::fill(gammaRow, gammaRow + K, uniform);
                frameLikelihood[t] = maximum;
            }
        }
        cblas_dgemv(CblasRowMajor, CblasTrans, n, K, 1.0, run.gamma.data(), K, ones.data(), 1, 0.0, run.pi.data(), 1);
        // The column sums of the new gamma become weights: sums of 3 and 1 over four embeddings
        // give 0.75 and 0.25. This has to follow the gamma update, and the next iteration reads
        // the result.
        normalizeRow(run.pi.data(), K);

        double elbo = 0.0;
        for (int t = 0; t < n; ++t) elbo += frameLikelihood[t];
        // Penalty for speaker models that leave the prior. A speaker with variance 1 and mean 0
        // contributes ln 1 - 1 - 0 + 1 = 0, so unused speakers leave the bound unchanged.
        double regulariser = 0.0;
        for (std::size_t i = 0; i < KD; ++i) {
            regulariser += std::log(invL[i]) - invL[i] - alpha[i] * alpha[i] + 1.0;
        }
        elbo += (Fb / 2.0) * regulariser;
        run.elbos.push_back(elbo);
        // The first iteration has no earlier bound to compare with, so the tolerance can stop the
        // loop from the second on. The bound is stored before the break, so elbos includes the
        // final iteration. A NaN difference never counts as converged, leaving maxIterations as
        // the limit.
        if (f >= 1 && std::abs(elbo - previousElbo) < epsilon) break;
        previousElbo = elbo;
    }
    return run;
}

std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double>& gamma, std::int64_t frameCount,
                                                             std::int64_t speakerCount) {
    std::vector<std::vector<double>> rows;
    rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0)));
    // gamma must hold at least frameCount × speakerCount values, as the iterators are not checked.
    // A negative frameCount gives no rows.
    for (std::int64_t t = 0; t < frameCount; ++t) {
        const auto begin = gamma.begin() + t * speakerCount;
        rows.emplace_back(begin, begin + speakerCount);
    }
    return rows;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    const std::int64_t assigned = output.assignedClusterCount();
    const bool assignedInside = assigned >= constraints->minSpeakers && assigned <= constraints->maxSpeakers;
    // The assigned count decides if it already breaks the bounds; otherwise the active count is
    // tested too. With bounds [2, 4], 3 assigned but 1 active gives a count of 1 and a target of
    // 2, while 6 assigned gives a target of 4.
    const std::int64_t count = assignedInside ? output.activeClusterCount() : assigned;
    std::int64_t target = 0;
    if (count < constraints->minSpeakers) {
        target = constraints->minSpeakers;
    } else if (count > constraints->maxSpeakers) {
        target = constraints->maxSpeakers;
    } else {
        return output;
    }
    constraintLogger().info("Speaker count " + std::to_string(count) + " outside bounds [" +
                            std::to_string(constraints->minSpeakers) + ", " + std::to_string(constraints->maxSpeakers) +
                            "]; re-clustering to " + std::to_string(target));

    KMeansClustering::Result best;
    // Seeds matter only when there are fewer clusters than embeddings; otherwise each embedding
    // becomes its own cluster and one run is enough.
    if (target < static_cast<std::int64_t>(trainingEmbeddings.size())) {
        const std::vector<std::vector<double>> normalized = KMeansClustering::normalizeEmbeddings(trainingEmbeddings);
        const double worst = std::numeric_limits<double>::max();
        double bestInertia = worst;
        // Several seeds, keeping the tightest clustering: a single k-means
        // run can settle in a poor local optimum.
        for (std::uint64_t seed = 0; seed < constraintSeeds; ++seed) {
            KMeansClustering::Result candidate =
                KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, constraintIterations, seed);
            double inertia = 0.0;
            for (std::size_t i = 0; i < normalized.size() && i < candidate.clusters.size(); ++i) {
                const std::int64_t label = candidate.clusters[i];
                if (label < 0 || static_cast<std::size_t>(label) >= candidate.centroids.size()) continue;
                inertia += KMeansClustering::squaredDistance(normalized[i], candidate.centroids[label]);
            }
            // A strict comparison, so the lowest seed wins a tie and the choice is repeatable. A
            // NaN inertia is never accepted.
            if (inertia < bestInertia) {
                bestInertia = inertia;
                best = std::move(candidate);
            }
        }
        // No seed gave an inertia below the starting value, for instance because each sum was NaN
        // or infinite. best is still empty then, so seed 0 supplies the labels.
        if (!(bestInertia < worst)) {
            best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, constraintIterations, 0);
        }
    } else {
        best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, constraintIterations, 0);
    }

    VBxOutput adjusted;
    // gamma, pi and elbos still describe the mixture before re-clustering. Their columns do not
    // correspond to the new labels, and their number may differ from numClusters.
    adjusted.gamma = output.gamma;
    adjusted.pi = output.pi;
    adjusted.elbos = output.elbos;
    adjusted.hardClusters = {std::move(best.clusters)};
    adjusted.centroids = std::move(best.centroids);
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = count;
    return adjusted;
}

} // namespace korvane
