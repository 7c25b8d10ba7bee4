/*
 * Turns one window of audio into token ids, and ids into text, with a chain of Core ML models.
 * `transcribeWindow` runs the preprocessor for mel features, the encoder for hidden frames, a
 * transposition into the decoder's layout, and then a greedy loop that feeds each chosen token
 * back to the decoder until the end token or a full sequence. The steps that run models lock the
 * same mutex. Input arrays have fixed shapes, so shorter content is padded with zeros and
 * described by a length or a mask.
 */
#include "Korvane/ASR/Canary/CanaryManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/Canary/CanaryConfig.h"
#include "Korvane/Streaming/Tokenizer.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr float lowestScore = -3.4028235e38f;

CanaryManager::Array outputArray(const platform::coreml::MLFeatureProvider& output, std::string_view name,
                                 const std::string& message) {
    const auto value = output.featureValue(name);
    // A missing output and one that is not an array fail alike, with the caller's message.
    if (!value || value->multiArrayValue() == nullptr) throw ASRError::processingFailed(message);
    return value->multiArrayValue();
}

CanaryManager::Array makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    // Callers write only the part they use and rely on zeros elsewhere: silence after the audio, 0
    // in the masks, 0 in the unused ids.
    std::memset(array->dataPointer(), 0, static_cast<std::size_t>(array->count()) * elementSize(type));
    return array;
}

std::int64_t firstAsInteger(const MLMultiArray& array) {
    if (array.count() < 1) return 0;
    const double value = array.value(0);
    // NaN is the only value unequal to itself. It has to be caught before the clamp, which would
    // pass it on to an undefined integer conversion.
    if (!(value == value)) return 0;
    // The clamp keeps the value within 32 bits, as the result is also written into int32 arrays.
    return static_cast<std::int64_t>(std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// One element at an offset from the data, widened to a float. The pipeline
// reads whole outputs with this, so it stays a plain switch.
inline float readAt(const std::byte* base, MLMultiArrayDataType type, std::int64_t offset) {
    switch (type) {
    case MLMultiArrayDataType::float32: {
        float value;
        // `offset` counts elements, hence the factor for each type's size. Copying the bytes
        // avoids any alignment demand on the address.
        std::memcpy(&value, base + offset * 4, 4);
        return value;
    }
    case MLMultiArrayDataType::float16: {
        std::uint16_t bits;
        std::memcpy(&bits, base + offset * 2, 2);
        return platform::coreml::halfBitsToFloat(bits);
    }
    case MLMultiArrayDataType::float64: {
        double value;
        std::memcpy(&value, base + offset * 8, 8);
        return static_cast<float>(value);
    }
    case MLMultiArrayDataType::int32: {
        std::int32_t value;
        std::memcpy(&value, base + offset * 4, 4);
        return static_cast<float>(value);
    }
    }
    return 0.0f;
}

// Line breaks are not trimmed, and a text of only spaces and tabs becomes empty.
void trimSpacesAndTabs(std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Drops every "<|...|>" whose inside holds no '|', leftmost first.
std::string withoutSpecialTokens(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '<' && at + 1 < text.size() && text[at + 1] == '|') {
            // The scan stops at the first '|' after the opening, so "<|a|b|>" is kept whole,
            // because 'b' and not '>' follows that bar. "<|en|>Hi<|x" becomes "Hi<|x": an unclosed
            // marker stays as text.
            std::size_t end = at + 2;
            while (end < text.size() && text[end] != '|') ++end;
            if (end + 1 < text.size() && text[end + 1] == '>') {
                at = end + 2;
                continue;
            }
        }
        result += text[at++];
    }
    return result;
}

} // namespace

const AppLogger& CanaryManager::logger() {
    // Constructed on first use; the language makes that initialisation thread-safe.
    static const AppLogger logger("CanaryManager");
    return logger;
}

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {
    // `greedyDecode` reads the decoder row before the first free slot, so at least one prompt
    // token must exist.
    if (prompt_.empty()) throw ASRError::processingFailed("Canary prompt holds no token");
}

// Delegates to the constructor above; `makePrompt` throws for a language pair the model was not
// trained on.
CanaryManager::CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc)
    : CanaryManager(std::move(models), CanaryConfig::makePrompt(source, target, pnc)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const auto folder = CanaryModels::download(precision, false, progressHandler);
    return std::make_unique<CanaryManager>(CanaryModels::load(folder, precision),
                                           std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                                     CanaryConfig::promptEnTranscribePnc.end()));
}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, CanaryLanguage source,
                                                   CanaryLanguage target, bool pnc,
                                                   const DownloadProgressHandler& progressHandler) {
    const auto folder = CanaryModels::download(precision, false, progressHandler);
    CanaryModels models = CanaryModels::load(folder, precision);
    return std::make_unique<CanaryManager>(std::move(models), source, target, pnc);
}

std::vector<std::int64_t> CanaryManager::transcribeWindow(std::span<const float> audio) {
    // Held across all the steps so that another thread's call cannot come between them.
    // `runPreprocessor`, `runEncoder` and `greedyDecode` lock it again on this thread, so the
    // mutex has to be recursive.
    std::lock_guard lock(mutex_);
    const MelFeatures features = runPreprocessor(audio);
    const EncoderOutput encoded = runEncoder(features.mel, *features.melLength);
    const DecoderContext context = makeDecoderContext(*encoded.encoder, encoded.encoderLength);
    return greedyDecode(context.embeddings, context.encoderMask);
}

CanaryManager::MelFeatures CanaryManager::runPreprocessor(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    auto count = static_cast<std::int64_t>(audio.size());
    // Audio beyond the window is dropped, not carried over: of 250000 samples the last 10000 are
    // lost, with only a warning logged.
    if (count > CanaryConfig::maxSamples) {
        logger().warning("Audio " + std::to_string(count) + " samples > 15 s window; truncating to " +
                         std::to_string(CanaryConfig::maxSamples));
        count = CanaryConfig::maxSamples;
    }
    auto signal = makeArray({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
    // An empty span may have a null data pointer, which `memcpy` must not be given even for zero
    // bytes.
    if (count > 0) std::memcpy(signal->dataPointer(), audio.data(), static_cast<std::size_t>(count) * sizeof(float));
    auto length = makeArray({1}, MLMultiArrayDataType::int32);
    // The signal array always has full window size, so this count is what tells the model where
    // the audio ends and the padding starts.
    length->setValue(0, static_cast<double>(count));

    const auto output = models_.preprocessor->prediction(
        MLDictionaryFeatureProvider({{"audio_signal", signal}, {"audio_length", length}}));
    const std::string missing = "Canary preprocessor produced no `processed`";
    MelFeatures features;
    features.mel = outputArray(*output, "processed", missing);
    features.melLength = outputArray(*output, "processed_length", missing);
    return features;
}

CanaryManager::EncoderOutput CanaryManager::runEncoder(const Array& mel, const MLMultiArray& melLength) {
    std::lock_guard lock(mutex_);
    auto featuresLength = makeArray({1}, MLMultiArrayDataType::int32);
    // Copied into a fresh int32 array, so the encoder gets that type whatever type the
    // preprocessor produced.
    featuresLength->setValue(0, static_cast<double>(firstAsInteger(melLength)));
    const auto output = models_.encoder->prediction(
        MLDictionaryFeatureProvider({{"features", mel}, {"features_length", featuresLength}}));
    EncoderOutput encoded;
    encoded.encoder = outputArray(*output, "encoder", "Canary encoder produced no `encoder`");
    // Without an `encoder_length` output all 188 frames count as valid.
    encoded.encoderLength = CanaryConfig::encoderFrames;
    if (const auto length = output->featureValue("encoder_length"); length && length->multiArrayValue() != nullptr)
        encoded.encoderLength = firstAsInteger(*length->multiArrayValue());
    return encoded;
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const MLMultiArray& encoder,
                                                                std::int64_t encoderLength) {
    constexpr std::int64_t frames = CanaryConfig::encoderFrames;
    constexpr std::int64_t hidden = CanaryConfig::encoderHidden;
    const auto& shape = encoder.shape();
    // The expected layout is batch, hidden, frames. Larger dimensions pass and only their leading
    // part is read; smaller ones would send the copy below out of bounds.
    if (shape.size() < 3 || encoder.count() == 0 || shape[1] < hidden || shape[2] < frames)
        throw ASRError::processingFailed("Canary encoder output `encoder` has an unexpected shape");
    // Rows may be padded in memory, so positions come from the strides and not from the shape.
    const std::int64_t s1 = encoder.strides()[1];
    const std::int64_t s2 = encoder.strides()[2];
    const auto* base = static_cast<const std::byte*>(encoder.dataPointer());
    const MLMultiArrayDataType type = encoder.dataType();

    DecoderContext context;
    context.embeddings = makeArray({1, frames, hidden}, MLMultiArrayDataType::float32);
    auto* embeddings = static_cast<float*>(context.embeddings->dataPointer());
    // Swaps the hidden and frame axes. For t = 2 and h = 5 the target is 2 * 1024 + 5 = 2053; with
    // tight strides of 188 and 1 the source is 5 * 188 + 2 = 942.
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t h = 0; h < hidden; ++h) embeddings[t * hidden + h] = readAt(base, type, h * s1 + t * s2);

    context.encoderMask = makeArray({1, frames}, MLMultiArrayDataType::float32);
    auto* mask = static_cast<float*>(context.encoderMask->dataPointer());
    // At least one frame stays visible to the decoder even for a reported length of 0, and a
    // length above 188 cannot write past the mask.
    const std::int64_t valid = std::clamp<std::int64_t>(encoderLength, 1, frames);
    for (std::int64_t t = 0; t < valid; ++t) mask[t] = 1.0f;
    return context;
}

// The last dimension of `input_ids` decides. The fallback applies when that input is absent, is
// not an array, or declares no positive size.
std::int64_t CanaryManager::decoderSequenceLength(const platform::coreml::MLModelDescription& decoder) {
    const auto& inputs = decoder.inputDescriptionsByName;
    const auto input = inputs.find("input_ids");
    if (input == inputs.end() || input->second.type != platform::coreml::MLFeatureType::multiArray)
        return CanaryConfig::maxDecoderSteps;
    const auto& shape = input->second.multiArrayConstraint.shape;
    if (shape.empty() || shape.back() < 1) return CanaryConfig::maxDecoderSteps;
    return shape.back();
}

std::vector<std::int64_t> CanaryManager::greedyDecode(const Array& embeddings, const Array& encoderMask) {
    std::lock_guard lock(mutex_);
    const std::int64_t length = decoderSequenceLength(models_.decoder->modelDescription());
    auto inputIds = makeArray({1, length}, MLMultiArrayDataType::int32);
    auto decoderMask = makeArray({1, length}, MLMultiArrayDataType::float32);
    auto hidden = makeArray({1, CanaryConfig::encoderHidden}, MLMultiArrayDataType::float32);
    auto* ids = static_cast<std::int32_t*>(inputIds->dataPointer());
    auto* filled = static_cast<float*>(decoderMask->dataPointer());
    auto* state = static_cast<float*>(hidden->dataPointer());

    const auto promptLength = static_cast<std::int64_t>(prompt_.size());
    const std::int64_t p = std::min(length, promptLength);
    for (std::int64_t i = 0; i < p; ++i) {
        ids[i] = prompt_[static_cast<std::size_t>(i)];
        filled[i] = 1.0f;
    }
    std::vector<std::int64_t> tokens;
    // A prompt that fills the sequence leaves no slot for output, so the result is empty and the
    // decoder is not run.
    if (promptLength >= length) return tokens;

    // Both providers are built once. The loop writes new values through `ids`, `filled` and
    // `state`, and relies on the providers still referring to those same arrays.
    const MLDictionaryFeatureProvider decoderInputs({{"input_ids", inputIds},
                                                     {"decoder_mask", decoderMask},
                                                     {"encoder_embeddings", embeddings},
                                                     {"encoder_mask", encoderMask}});
    const MLDictionaryFeatureProvider projectionInputs({{"hidden", hidden}});
    for (std::int64_t pos = p; pos < length;) {
        // The decoder takes the whole sequence again at every step; nothing but the ids and the
        // mask carries over from the last one.
        const auto decoded = models_.decoder->prediction(decoderInputs);
        const auto output = outputArray(*decoded, "decoder", "Canary decoder produced no `decoder`");
        const auto& shape = output->shape();
        if (shape.size() < 3 || output->count() == 0 || shape[1] < length || shape[2] < CanaryConfig::encoderHidden)
            throw ASRError::processingFailed("Canary decoder output `decoder` has an unexpected shape");
        const std::int64_t s1 = output->strides()[1];
        const std::int64_t s2 = output->strides()[2];
        const auto* base = static_cast<const std::byte*>(output->dataPointer());
        // Row `pos - 1` holds the prediction for slot `pos`. After a ten-token prompt the first
        // step reads row 9 and fills slot 10.
        for (std::int64_t j = 0; j < CanaryConfig::encoderHidden; ++j)
            state[j] = readAt(base, output->dataType(), (pos - 1) * s1 + j * s2);

        const auto projected = models_.projection->prediction(projectionInputs);
        const auto logits = outputArray(*projected, "logits", "Canary projection produced no `logits`");
        const std::int64_t token = argmax(*logits);
        // The end token is not stored, and neither is the prompt. With 128 slots and ten prompt
        // tokens, at most 118 tokens come back.
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(token);
        ids[pos] = static_cast<std::int32_t>(token);
        // The mask must grow with the ids, or the decoder would treat the new token as padding.
        filled[pos] = 1.0f;
        ++pos;
    }
    return tokens;
}

std::int64_t CanaryManager::argmax(const MLMultiArray& scores) {
    const auto* base = static_cast<const std::byte*>(scores.dataPointer());
    const MLMultiArrayDataType type = scores.dataType();
    const bool contiguous = scores.isContiguous();
    float best = lowestScore;
    std::int64_t bestIndex = 0;
    for (std::int64_t i = 0; i < scores.count(); ++i) {
        // `i` is a logical index, equal to the memory offset only when the array is contiguous.
        const float value = readAt(base, type, contiguous ? i : scores.elementOffset(i));
        // Equal scores keep the lowest index and NaN never wins. With no score above the starting
        // value the result is 0.
        if (value > best) {
            best = value;
            bestIndex = i;
        }
    }
    return bestIndex;
}

// The reader keeps a raw pointer, so `array` must outlive it. It takes memory offsets, not logical
// indexes; the caller applies the strides.
std::function<float(std::int64_t)> CanaryManager::floatReader(const MLMultiArray& array) {
    const auto* base = static_cast<const std::byte*>(array.dataPointer());
    const MLMultiArrayDataType type = array.dataType();
    return [base, type](std::int64_t offset) { return readAt(base, type, offset); };
}

std::string CanaryManager::detokenize(std::span<const std::int64_t> ids) const {
    // Markers go before the trim, so that spaces they leave at the ends go too: " <|en|> Hi"
    // becomes "Hi".
    std::string text = withoutSpecialTokens(models_.tokenizer->decode(ids));
    trimSpacesAndTabs(text);
    return text;
}

} // namespace korvane
