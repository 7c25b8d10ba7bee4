#pragma once

#include "Korvane/TTS/Supertonic3/Supertonic3Quantization.h"

#include <optional>
#include <string>

namespace korvane {

// Which vector estimator Supertonic3 downloads and runs: one quantised
// model with dynamic shapes, a set of fixed-length quantised models for the
// Neural Engine (one per latent bucket of 128, 256 and 512 frames, each
// loaded on first need), or the half-precision model with dynamic shapes.
// Two values are equal when case and quantisation agree.
class Supertonic3VectorEstimator {
public:
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization quantization);
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization quantization);
    static Supertonic3VectorEstimator fp16Dynamic();
    // `aneBucketed(int4)`.
    static Supertonic3VectorEstimator defaultEstimator();

    Kind kind() const { return kind_; }
    // None for the half-precision form.
    std::optional<Supertonic3Quantization> quantization() const;
    bool isBucketed() const { return kind_ == Kind::aneBucketed; }

    // The download set's variant: "dyn-<q>", "ane-<q>", none for the
    // half-precision form (whose set holds the plain estimator).
    std::optional<std::string> downloadVariant() const;
    // The repository-relative bundle of a dynamic form
    // ("VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc",
    // "VectorEstimator_v2.mlmodelc"); none for the bucketed form.
    std::optional<std::string> dynamicModelFile() const;
    // The bundle of one bucket of the bucketed form
    // ("VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc");
    // none for the dynamic forms.
    std::optional<std::string> bucketModelFile(int bucket) const;

    bool operator==(const Supertonic3VectorEstimator& other) const;

private:
    Supertonic3VectorEstimator(Kind kind, Supertonic3Quantization quantization)
        : kind_(kind), quantization_(quantization) {}

    Kind kind_;
    // Meaningless for the half-precision form.
    Supertonic3Quantization quantization_;
};

} // namespace korvane
