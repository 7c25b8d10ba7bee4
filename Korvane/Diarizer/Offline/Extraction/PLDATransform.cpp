/*
 * Projects speaker embeddings through a CoreML model into rho vectors and compares two such
 * vectors by cosine similarity. The batch overload of transform checks its input, tries a warmup
 * prediction, then cuts the list into slices for transformBatch, which does the copying in and out
 * of model arrays. The single-embedding overload wraps its input as a batch of one and takes the
 * same path. Rows come back in input order, one per embedding, widened from float to double.
 * Scoring needs no model and works on finished rho vectors.
 */
#include "Korvane/Diarizer/Offline/Extraction/PLDATransform.h"

#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/ML/ZeroCopyDiarizerFeatureProvider.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/coreml/MLFeatureValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)), psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()), logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stopToken) const {
    // Returning here means an empty request never touches the model, not even for warmup.
    if (embeddings.empty()) return {};
    // Every length is checked before any prediction, because transformBatch copies
    // embeddingDimension floats from each row without looking at its size; a shorter row would be
    // read past its end.
    for (const auto& embedding : embeddings)
        if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " +
                                                                std::to_string(embedding.size()));
    // A failed warmup is only logged. The batch predictions below are outside this try, so their
    // errors do reach the caller.
    try {
        performWarmup();
    } catch (const std::exception& error) {
        logger_.debug("PLDA warmup skipped due to error: " + std::string(error.what()));
    }

    std::vector<std::vector<double>> rho;
    rho.reserve(embeddings.size());
    const std::span<const std::vector<float>> all(embeddings);
    // With a limit of m, 2m + 3 embeddings run as slices of m, m and 3.
    for (std::size_t start = 0; start < all.size(); start += maxBatchSize) {
        // Stop requests are noticed between batches only: a running prediction finishes first, and
        // the rows gathered so far are dropped with the exception.
        if (stopToken.stop_requested()) throw CancellationError();
        const std::size_t count = std::min<std::size_t>(maxBatchSize, all.size() - start);
        for (auto& row : transformBatch(all.subspan(start, count))) rho.push_back(std::move(row));
    }
    return rho;
}

std::vector<double> PLDATransform::transform(std::span<const float> embedding, std::stop_token stopToken) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{std::vector<float>(embedding.begin(), embedding.end())},
                          std::move(stopToken));
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

// Cosine similarity, so length has no influence. Vectors starting 3, 4 and 4, 3 with zeros
// elsewhere give a dot product of 24 and norms of 5 each, hence 24 / 25 = 0.96.
double PLDATransform::score(std::span<const double> a, std::span<const double> b) const {
    // A wrong size yields 0.0, which a caller cannot tell apart from orthogonal vectors.
    if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0.0;
    double dot = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    // Taking the roots before multiplying keeps the product in range where aa * bb could overflow.
    const double denominator = std::sqrt(bb) * std::sqrt(aa);
    // An all-zero vector makes the denominator 0; returning 0.0 avoids the NaN of 0 / 0.
    return denominator > 0.0 ? dot / denominator : 0.0;
}

void PLDATransform::performWarmup() const {
    const auto input =
        memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                          {1, embeddingDimension}, MLMultiArrayDataType::float32);
    // The buffer comes from a pool under a fixed key, so its contents are set explicitly before
    // use.
    std::memset(input->dataPointer(), 0, static_cast<std::size_t>(embeddingDimension) * sizeof(float));
    const ZeroCopyDiarizerFeatureProvider features({{"embeddings", MLFeatureValue(input)}});
    (void)pldaRhoModel_->prediction(features);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> batch) const {
    if (batch.empty()) return {};
    const auto n = static_cast<std::int64_t>(batch.size());
    if (n > maxBatchSize)
        throw OfflineDiarizationError::invalidBatchSize(
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize) + ", got " + std::to_string(n));

    // The array is sized to this batch, so a short last slice needs no padding rows.
    const auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
    auto* rows = static_cast<float*>(input->dataPointer());
    // Rows lie back to back: row 2 starts at float 2 * embeddingDimension.
    for (std::int64_t i = 0; i < n; ++i)
        std::memcpy(rows + i * embeddingDimension, batch[static_cast<std::size_t>(i)].data(),
                    static_cast<std::size_t>(embeddingDimension) * sizeof(float));

    const ZeroCopyDiarizerFeatureProvider features({{"embeddings", MLFeatureValue(input)}});
    const auto output = pldaRhoModel_->prediction(features);
    std::shared_ptr<platform::coreml::MLMultiArray> rho;
    // An absent "rho" feature leaves the pointer null and is reported as a processing failure.
    if (const auto value = output->featureValue("rho")) rho = value->multiArrayValue();
    if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // The model's shape guarantees n × 128 float32 values; anything else is
    // refused rather than read past its end.
    if (rho->dataType() != MLMultiArrayDataType::float32 || rho->count() < n * rhoDimension)
        throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " + std::to_string(n) +
                                                        ", got " + std::to_string(rho->count() / rhoDimension) + ")");

    // Only the first n rows are read; an output holding more values passes the check above and its
    // surplus is ignored.
    std::vector<std::vector<double>> result(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        auto& row = result[static_cast<std::size_t>(i)];
        row.resize(static_cast<std::size_t>(rhoDimension));
        // Linear index i·128 + d in the array's own row-major order.
        if (rho->isContiguous()) {
            const auto* values = static_cast<const float*>(rho->dataPointer()) + i * rhoDimension;
            std::copy(values, values + rhoDimension, row.begin());
        } else {
            for (std::int64_t d = 0; d < rhoDimension; ++d)
                row[static_cast<std::size_t>(d)] = rho->value(i * rhoDimension + d);
        }
    }
    return result;
}

} // namespace korvane
