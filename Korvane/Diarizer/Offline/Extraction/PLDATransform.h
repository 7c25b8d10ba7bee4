#pragma once

#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace korvane {

// Maps 256-dimensional speaker embeddings into the 128-dimensional PLDA space
// the VBx clustering works in, through the PldaRho model: "embeddings"
// [n, 256] in, "rho" n × 128 out, row by row. Copies share the model and the
// array pool.
class PLDATransform {
public:
    PLDATransform(std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel, std::vector<double> psi);

    // The PLDA parameter vector, handed to the clustering unchanged.
    const std::vector<double>& phiParameters() const { return psi_; }

    // One rho vector per embedding, in input order. Every embedding must be
    // 256 long (`invalidConfiguration` before any prediction otherwise). A
    // warm-up prediction runs first and only logs when it fails; batches of
    // at most 32 follow, and the first failing one ends the call. A stop
    // request throws CancellationError before the next batch.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stopToken = {}) const;
    // The rho vector of one embedding.
    std::vector<double> transform(std::span<const float> embedding, std::stop_token stopToken = {}) const;

    // Cosine score of two rho vectors; 0 for a length other than 128, for
    // lengths that differ and for a zero vector.
    double score(std::span<const double> a, std::span<const double> b) const;

    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const { return memoryOptimizer_; }

    static constexpr std::int64_t embeddingDimension = 256;
    static constexpr std::int64_t rhoDimension = 128;
    static constexpr std::int64_t maxBatchSize = 32;

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> batch) const;

    std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

} // namespace korvane
