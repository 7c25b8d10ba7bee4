/*
 * Maps the choice of vector estimator to the names used for downloading and loading it. The
 * factories fix a kind and a quantisation, and the naming methods answer with none when the
 * question does not suit the kind, so a caller can ask for both the dynamic and the bucket file
 * and use whichever exists.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3VectorEstimator.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"

namespace korvane {

namespace names = ModelNames::Supertonic3;

Supertonic3VectorEstimator Supertonic3VectorEstimator::dynamic(Supertonic3Quantization quantization) {
    return {Kind::dynamic, quantization};
}

Supertonic3VectorEstimator Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization quantization) {
    return {Kind::aneBucketed, quantization};
}

Supertonic3VectorEstimator Supertonic3VectorEstimator::fp16Dynamic() {
    // The int4 here only fills the field; quantization() hides it, and no file or variant name of
    // this kind is built from it.
    return {Kind::fp16Dynamic, Supertonic3Quantization::int4};
}

Supertonic3VectorEstimator Supertonic3VectorEstimator::defaultEstimator() {
    return aneBucketed(Supertonic3Quantization::int4);
}

std::optional<Supertonic3Quantization> Supertonic3VectorEstimator::quantization() const {
    if (kind_ == Kind::fp16Dynamic) return std::nullopt;
    return quantization_;
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    const std::string raw(Supertonic3Quantizations::rawValue(quantization_));
    switch (kind_) {
    case Kind::dynamic:
        return "dyn-" + raw;
    case Kind::aneBucketed:
        return "ane-" + raw;
    case Kind::fp16Dynamic:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> Supertonic3VectorEstimator::dynamicModelFile() const {
    switch (kind_) {
    case Kind::dynamic:
        // Passing no bucket asks for the name without a length part.
        return names::vectorEstimatorFileFor(Supertonic3Quantizations::rawValue(quantization_), std::nullopt);
    case Kind::fp16Dynamic:
        return std::string(names::vectorEstimatorFile);
    case Kind::aneBucketed:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> Supertonic3VectorEstimator::bucketModelFile(int bucket) const {
    // The bucket number is not checked against the known sizes; it goes into the name as given.
    if (kind_ != Kind::aneBucketed) return std::nullopt;
    return names::vectorEstimatorFileFor(Supertonic3Quantizations::rawValue(quantization_), bucket);
}

bool Supertonic3VectorEstimator::operator==(const Supertonic3VectorEstimator& other) const {
    // Compares through quantization() rather than the field, so the filler value of the
    // half-precision form never decides equality.
    return kind_ == other.kind_ && quantization() == other.quantization();
}

} // namespace korvane
