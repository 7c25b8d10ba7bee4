/*
 * Turns audio into a normalized speaker embedding and compares two of them. Samples are scaled and
 * run through a preprocessor model, each feature's mean over time is removed, and the embedding
 * model runs on the result. Files are resampled first and then take the same path. A mutex admits
 * one embedding at a time per instance.
 */
#include "Korvane/SpeakerEmbedding/CampPlusEmbedder.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Audio/AudioConverter.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "Korvane/Shared/ShapeText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Brings samples of -1...1 to the span of 16-bit integers: 0.5 enters the preprocessor as 16384.
constexpr float waveformScale = 32768.0f;

// An absent output and one that is not a multi-array both throw processingFailed with the given
// message.
template <class Provider>
std::shared_ptr<MLMultiArray> outputArray(const Provider& output, const std::string& name, const std::string& message) {
    const auto value = output.featureValue(name);
    if (!value || value->multiArrayValue() == nullptr) throw ASRError::processingFailed(message);
    return value->multiArrayValue();
}

} // namespace

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const DownloadProgressHandler& progressHandler) {
    return std::make_unique<CampPlusEmbedder>(CampPlusModels::load(CampPlusModels::download(false, progressHandler)));
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    // Only the span overload takes the lock, so resampling a file does not hold up other callers.
    return embed(std::span<const float>(samples));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    const std::lock_guard lock(mutex_);
    auto waveform = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    auto* samples = static_cast<float*>(waveform->dataPointer());
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * waveformScale;

    const auto features =
        outputArray(*models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}})),
                    "features", "CAM++ preprocessor produced no `features`");
    // Changes in place the very array the embedding model receives next, so it has to run between
    // the two predictions.
    subtractUtteranceMean(*features);
    const auto embedding = outputArray(*models_.model->prediction(MLDictionaryFeatureProvider({{"feats", features}})),
                                       "embedding", "CAM++ produced no `embedding`");

    std::vector<float> values(static_cast<std::size_t>(embedding->count()));
    // A block copy is right only for float32 without gaps; any other layout or type is read and
    // converted element by element.
    if (embedding->dataType() == MLMultiArrayDataType::float32 && embedding->isContiguous()) {
        std::memcpy(values.data(), embedding->dataPointer(), values.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(embedding->value(static_cast<std::int64_t>(i)));
    }
    if (values.empty()) return values;
    float sum = 0;
    for (const float v : values) sum += v * v;
    // The floor keeps an all-zero embedding at zeros instead of dividing by zero. For values 3 and
    // 4 the sum is 25, the norm 5 and the result 0.6 and 0.8.
    const float norm = std::max(1e-9f, std::sqrt(sum));
    for (auto& v : values) v /= norm;
    return values;
}

// A plain dot product, equal to the cosine only for vectors of length 1 such as embed() normalizes
// to. Surplus elements of the longer span are ignored, and an empty span gives 0.
float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    float sum = 0;
    const auto count = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) sum += a[i] * b[i];
    return sum;
}

void CampPlusEmbedder::subtractUtteranceMean(MLMultiArray& features) {
    const auto& shape = features.shape();
    // The loops below address the buffer as floats over three axes, so another type or rank must
    // be refused first. The width comes from the shape and is not checked against 80.
    if (features.dataType() != MLMultiArrayDataType::float32 || shape.size() != 3) {
        throw ASRError::processingFailed("CAM++ preprocessor features: expected float32 [1, T, 80], got " +
                                         std::string(platform::coreml::dataTypeName(features.dataType())) + " " +
                                         shapeText(shape));
    }
    const auto frames = shape[1];
    const auto width = shape[2];
    if (frames < 1) return;
    auto* data = static_cast<float*>(features.dataPointer());
    // Positions come from the strides, as rows may be padded. With strides 80 and 1, feature 5 of
    // frame 2 is at 165.
    const auto timeStride = features.strides()[1];
    const auto featureStride = features.strides()[2];
    for (std::int64_t d = 0; d < width; ++d) {
        // Summed in double so that many frames lose little precision. A feature with values 1, 2,
        // 6 has mean 3 and becomes -2, -1, 3.
        double sum = 0;
        for (std::int64_t t = 0; t < frames; ++t) sum += data[t * timeStride + d * featureStride];
        const auto mean = static_cast<float>(sum / static_cast<double>(frames));
        for (std::int64_t t = 0; t < frames; ++t) data[t * timeStride + d * featureStride] -= mean;
    }
}

} // namespace korvane
