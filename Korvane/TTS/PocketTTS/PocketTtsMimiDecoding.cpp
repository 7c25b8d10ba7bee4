// The Mimi decoder's streaming state and one decoded frame.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "platform/coreml/MLModel.h"

#include <cstring>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t frameSamples = PocketTtsConstants::samplesPerFrame;

// Reads the first count values as float. The plain copy is valid only for float32 data without
// gaps, where 1920 values are 7680 consecutive bytes; any other type or layout goes through
// value(i), which is slower but looks up and converts each element. The caller must make sure the
// array holds at least count values.
std::vector<float> readFloatArray(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        if (count > 0) std::memcpy(values.data(), array.dataPointer(), static_cast<std::size_t>(count) * 4);
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

} // namespace

// Creates one float32 tensor for each state input in mimiKeys and fills it from "<name>.bin" where
// a matching file exists. Since the names come from the same discovery as stateMapping,
// runMimiDecoder() finds every input it asks for. Each independent audio stream needs its own
// state, as decoding changes it.
PocketTtsSynthesizer::MimiState PocketTtsSynthesizer::loadMimiInitialState(const fs::path& languageRoot,
                                                                          const PocketTtsMimiKeys& mimiKeys) {
    const fs::path stateDir = languageRoot / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
        // A shape with a zero dimension has no elements, so there is nothing to read, but the
        // tensor is still stored because the decoder looks it up by name.
        const bool empty = std::find(shape.begin(), shape.end(), 0) != shape.end();
        const fs::path file = stateDir / (name + ".bin");
        std::error_code error;
        if (!empty && fs::exists(file, error)) {
            // The size must match exactly: a shape of [1, 4, 8] has 32 elements and needs 128
            // bytes.
            const std::string bytes = readModelFile(file, ModelFileLimits::tensorBytes);
            // A file of another size is left out: the tensor starts at zero.
            if (static_cast<std::int64_t>(bytes.size()) == array->count() * 4)
                std::memcpy(array->dataPointer(), bytes.data(), bytes.size());
        }
        state.tensors[name] = std::move(array);
    }
    return state;
}

// Decodes one latent into frameSamples samples and moves the state one frame on. Frames of a
// stream must be decoded in order with the same state, since each call feeds in what the previous
// one left behind.
std::vector<float> PocketTtsSynthesizer::runMimiDecoder(std::span<const float> latent, MimiState& state,
                                                        const Model& model, const PocketTtsMimiKeys& mimiKeys) {
    // A shorter span would make the copy below read past its end. Of a longer one, only the first
    // 32 values are used.
    if (latent.size() < 32)
        throw PocketTTSError::processingFailed("PocketTTS Mimi latent holds " + std::to_string(latent.size()) +
                                               " values, expected 32");
    auto latentArray = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 32}, MLMultiArrayDataType::float32);
    std::memcpy(latentArray->dataPointer(), latent.data(), 32 * 4);
    FeatureDictionary inputs;
    inputs.emplace("latent", MLFeatureValue(latentArray));
    for (const auto& pair : mimiKeys.stateMapping) {
        auto entry = state.tensors.find(pair.input);
        if (entry == state.tensors.end() || !entry->second)
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        inputs.insert_or_assign(pair.input, MLFeatureValue(entry->second));
    }
    auto outputs = model.prediction(MLDictionaryFeatureProvider(inputs));

    // The audio is checked and copied before any state entry is replaced, so a failure up to here
    // leaves the entries of state as they were.
    auto audio = outputs->featureValue(mimiKeys.audioOutput);
    if (!audio || !audio->multiArrayValue()) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    if (audio->multiArrayValue()->count() < frameSamples)
        throw PocketTTSError::processingFailed("PocketTTS Mimi audio output holds " +
                                               std::to_string(audio->multiArrayValue()->count()) +
                                               " samples, expected 1920");
    std::vector<float> samples = readFloatArray(*audio->multiArrayValue(), frameSamples);
    // The output array is stored under the input's name, because the two names may differ. The
    // next call then finds it where it looks for its input.
    for (const auto& pair : mimiKeys.stateMapping) {
        auto next = outputs->featureValue(pair.output);
        if (!next || !next->multiArrayValue())
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input +
                                                   ")");
        state.tensors[pair.input] = next->multiArrayValue();
    }
    return samples;
}

} // namespace korvane
