#include "Korvane/Diarizer/Classic/EmbeddingExtractor.h"

#include "Korvane/ML/MLMultiArrayExtensions.h"
#include "Korvane/ML/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Repeats the first `filled` values of `row` until `length` are filled; the
// repeated stretch doubles with each copy.
void repeatToFill(float* row, std::int64_t filled, std::int64_t length) {
    if (filled < 1) return;
    while (filled < length) {
        const std::int64_t k = std::min(length - filled, filled);
        std::memcpy(row + filled, row, static_cast<std::size_t>(k) * sizeof(float));
        filled += k;
    }
}

} // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    std::vector<std::vector<float>> embeddings;
    if (masks.empty()) return embeddings;
    const auto frames = static_cast<std::int64_t>(masks.front().size());
    const auto waveform =
        memoryOptimizer_.createAlignedArray({batchRows, windowSamples}, MLMultiArrayDataType::float32);
    const auto maskArray = memoryOptimizer_.createAlignedArray({batchRows, frames}, MLMultiArrayDataType::float32);
    fillWaveformBuffer(audio, *waveform);

    // The mask frames that lie over real audio, to the nearest frame. Audio
    // of a whole window or more covers every frame.
    const auto samples = std::min(static_cast<std::int64_t>(audio.size()), windowSamples);
    const std::int64_t validFrames = std::min(frames, (frames * samples + windowSamples / 2) / windowSamples);

    auto* maskRow = static_cast<float*>(maskArray->dataPointer());
    const auto maskBytes = maskArray->storageBytes();
    for (const auto& mask : masks) {
        const float activity = std::accumulate(mask.begin(), mask.end(), 0.0f);
        if (minActivityThreshold > activity) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        std::memset(maskBytes.data(), 0, maskBytes.size());
        // A mask longer or shorter than the first is read only as far as both go.
        const std::int64_t rowLength = std::min(frames, static_cast<std::int64_t>(mask.size()));
        const std::int64_t copied = std::min(validFrames, rowLength);
        std::copy_n(mask.begin(), copied, maskRow);
        if (copied > 0 && copied < rowLength) repeatToFill(maskRow, copied, rowLength);

        const ZeroCopyDiarizerFeatureProvider input(
            {{"waveform", MLFeatureValue(waveform)}, {"mask", MLFeatureValue(maskArray)}});
        const platform::coreml::MLPredictionOptions options;
        prefetchToNeuralEngine(*waveform);
        prefetchToNeuralEngine(*maskArray);
        const auto output = wespeakerModel_->prediction(input, options);
        const auto value = output->featureValue("embedding");
        if (!value || value->multiArrayValue() == nullptr) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        embeddings.push_back(extractEmbeddingOptimized(value->multiArrayValue(), 0));
    }
    return embeddings;
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, MLMultiArray& buffer) {
    memoryOptimizer_.optimizedCopy(audio, buffer, 0, false);
    const auto n = static_cast<std::int64_t>(audio.size());
    // The window is one dense row of 160000 values (a multiple of the
    // alignment tile, so no padding), which short audio repeats into.
    if (n >= 1 && n < windowSamples) repeatToFill(static_cast<float*>(buffer.dataPointer()), n, windowSamples);
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const std::shared_ptr<MLMultiArray>& output,
                                                                 std::int64_t speakerIndex) {
    std::vector<float> embedding(embeddingSize, 0.0f);
    const std::int64_t offset = speakerIndex * embeddingSize;
    try {
        const auto view = memoryOptimizer_.createZeroCopyView(output, {embeddingSize}, offset);
        platform::coreml::readDense(*view, embedding.data(), MLMultiArrayDataType::float32);
    } catch (...) {
        // An output too small for a view: read what it holds of the row and
        // leave the rest zero rather than read past its end.
        const std::int64_t available = std::clamp<std::int64_t>(output->count() - offset, 0, embeddingSize);
        for (std::int64_t i = 0; i < available; ++i)
            embedding[static_cast<std::size_t>(i)] = static_cast<float>(output->value(offset + i));
    }
    return embedding;
}

} // namespace korvane
