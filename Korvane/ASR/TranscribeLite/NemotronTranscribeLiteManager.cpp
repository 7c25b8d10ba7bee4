/*
 * Turns 16 kHz samples into timed words in three steps: normalised mel features go through the
 * encoder, the encoder states go through the CTC head, and the head's ids are collapsed into
 * words. Both model steps plan overlapping windows with the same helper, feed the model a core
 * plus its context and copy back just the core, so the results join without gaps or duplicates.
 * The operations that run a model take the mutex and then work through code that expects it to be
 * held already.
 */
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteConfig.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ML/ModelOutputNumbers.h"
#include "Korvane/Shared/Elapsed.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace korvane {

using Config = NemotronTranscribeLiteConfig;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// A core range of frames and the range around it that the model sees.
struct Window {
    // Both ranges are half-open, with contextStart <= start < end <= contextEnd. The unit is the
    // caller's: mel frames for the encoder, encoder frames for the CTC head.
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t contextStart = 0;
    std::int64_t contextEnd = 0;
};

// Cores tile [0, frames) while the context is clipped at both ends of the recording. With 9000
// frames, a core of 4000 and a context of 400, the cores are 0-4000, 4000-8000 and 8000-9000, seen
// as 0-4400, 3600-8400 and 7600-9000. The widest range, core + 2 × context, equals the model input
// length (4800 or 600), so these constants must change together. Zero frames give no window, and
// core must be positive for the loop to advance.
std::vector<Window> planWindows(std::int64_t frames, std::int64_t core, std::int64_t context) {
    std::vector<Window> windows;
    for (std::int64_t start = 0; start < frames; start += core) {
        const std::int64_t end = std::min(frames, start + core);
        windows.push_back({start, end, std::max<std::int64_t>(0, start - context), std::min(frames, end + context)});
    }
    return windows;
}

// Rounds up for non-negative values, so a partly filled stack still counts: 9001 mel frames in
// stacks of 8 give (9001 + 7) / 8 = 1126 encoder frames.
std::int64_t ceilDiv(std::int64_t value, std::int64_t divisor) {
    return (value + divisor - 1) / divisor;
}

// A missing feature and one that holds no multi-array end in the same error, carrying the caller's
// message. The shared pointer keeps the array alive independently of the provider it came from.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& output, std::string_view name,
                                          const std::string& message) {
    const auto value = output.featureValue(name);
    if (!value || value->multiArrayValue() == nullptr) throw ASRError::processingFailed(message);
    return value->multiArrayValue();
}

// Linear (row-major) index of an element for the generic element access.
std::int64_t linearIndex(const MLMultiArray& array, const std::vector<std::int64_t>& index) {
    // Built from the shape, not the strides: in an array of shape {1, 1280, 600} the index {0, 2,
    // 5} gives 2 × 600 + 5 = 1205.
    std::int64_t linear = 0;
    for (std::size_t axis = 0; axis < index.size(); ++axis) linear = linear * array.shape()[axis] + index[axis];
    return linear;
}

} // namespace

// The mel tables are read from models_, since the parameter has been moved from by then. This
// relies on models_ being declared before mel_ in the class, because members are initialised in
// declaration order.
NemotronTranscribeLiteManager::NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models)
    : models_(std::move(models)),
      mel_(static_cast<int>(Config::sampleRate), static_cast<int>(Config::nMels), static_cast<int>(Config::nFFT),
           static_cast<int>(Config::hopLength), static_cast<int>(Config::winLength),
           AudioMelSpectrogram::defaultPreemph, 1, 5.9604645e-08f, AudioMelSpectrogram::LogFloorMode::additive, false,
           models_.melWindow, models_.melFilterbank) {}

std::unique_ptr<NemotronTranscribeLiteManager>
NemotronTranscribeLiteManager::load(platform::coreml::MLComputeUnits computeUnits,
                                    const DownloadProgressHandler& progressHandler) {
    return std::make_unique<NemotronTranscribeLiteManager>(
        NemotronTranscribeLiteModels::downloadAndLoad(computeUnits, progressHandler));
}

// Decoding and resampling happen before the lock is taken, so a long file does not hold up another
// operation meanwhile.
NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter(static_cast<double>(Config::sampleRate), false);
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples);
}

// Calls the Locked steps because std::mutex is not recursive: going through encode or runCtcHead
// here would lock it twice on one thread. The clock starts after the lock is acquired, so time
// spent waiting for another operation is not counted. The encoder time includes the mel features,
// the CTC time includes the collapse into words.
NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto t0 = std::chrono::steady_clock::now();
    const auto [states, frames] = encodeLocked(audio);
    NemotronTranscribeLiteResult result;
    result.timings.encoderSeconds = secondsSince(t0);
    const auto t1 = std::chrono::steady_clock::now();
    const std::vector<std::int32_t> ids = runCtcHeadLocked(states, frames);
    for (auto& word : greedyWords(ids, models_.vocabulary))
        result.words.push_back(NemotronTranscribeLiteWord{std::move(word.text), word.start, std::nullopt});
    result.timings.ctcSeconds = secondsSince(t1);
    result.durationSeconds = static_cast<double>(audio.size()) / 16000.0;
    result.timings.totalSeconds = secondsSince(t0);
    return result;
}

// The inputs have the same shapes as in a real transcription, and enc_len claims a full window of
// 600 encoder frames, which is 4800 mel frames / 8. The outputs are dropped unread.
void NemotronTranscribeLiteManager::warmup() {
    std::lock_guard lock(mutex_);
    const auto mel = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, Config::nMels, Config::windowMelFrames}, MLMultiArrayDataType::float32);
    std::memset(mel->dataPointer(), 0, static_cast<std::size_t>(mel->count()) * sizeof(float));
    predict(*models_.encoder, {{"mel", mel}, {"enc_len", int32Array(Config::windowEncoderFrames)}});
    const auto states = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, Config::encoderChannels, Config::windowEncoderFrames},
        MLMultiArrayDataType::float32);
    std::memset(states->dataPointer(), 0, static_cast<std::size_t>(states->count()) * sizeof(float));
    predict(*models_.ctcHead, {{"states", states}, {"enc_len", int32Array(Config::windowEncoderFrames)}});
}

std::pair<std::vector<float>, std::int64_t> NemotronTranscribeLiteManager::encode(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return encodeLocked(audio);
}

// The states must be laid out as encode returns them, encoderChannels rows of exactly `frames`
// values, because the row offsets are computed from `frames`.
std::vector<std::int32_t> NemotronTranscribeLiteManager::runCtcHead(const std::vector<float>& states,
                                                                    std::int64_t frames) {
    std::lock_guard lock(mutex_);
    return runCtcHeadLocked(states, frames);
}

std::pair<std::vector<float>, std::int64_t> NemotronTranscribeLiteManager::encodeLocked(std::span<const float> audio) {
    // 320 samples are two hops, so at least two valid mel frames reach the normalisation and its
    // spread is defined.
    if (audio.size() < 320) throw ASRError::invalidAudioData();
    const auto valid = static_cast<std::int64_t>(audio.size()) / Config::hopLength;
    const auto features =
        mel_.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(valid + 1));
    const std::vector<float> normalized = normalizePerFeature(features.mel, valid + 1, valid, Config::nMels);
    // The features carry one frame more than `valid`. It stays out of the statistics and the
    // windows stop before it, but it still widens each row, so rows must be stepped by valid + 1.
    const std::int64_t rowLength = valid + 1;

    const std::int64_t frames = ceilDiv(valid, Config::stack);
    std::vector<float> states(static_cast<std::size_t>(Config::encoderChannels * frames), 0.0f);

    const auto input = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, Config::nMels, Config::windowMelFrames}, MLMultiArrayDataType::float32);
    const std::int64_t binStride = input->strides()[1];
    const std::int64_t frameStride = input->strides()[2];
    auto* inputValues = static_cast<float*>(input->dataPointer());
    std::vector<std::uint16_t> halves;
    std::vector<float> widened;

    for (const Window& window : planWindows(valid, Config::coreMelFrames, Config::contextMelFrames)) {
        // The input array is reused between windows. Without clearing it, a short last window
        // would be followed by mel frames of the window before.
        std::memset(inputValues, 0, static_cast<std::size_t>(input->count()) * sizeof(float));
        const std::int64_t length = window.contextEnd - window.contextStart;
        for (std::int64_t m = 0; m < Config::nMels; ++m) {
            const float* row = normalized.data() + m * rowLength + window.contextStart;
            float* target = inputValues + m * binStride;
            for (std::int64_t f = 0; f < length; ++f) target[f * frameStride] = row[f];
        }
        // enc_len tells the encoder how many frames are real, counted after stacking; the rest of
        // the input is zero padding.
        const auto output = predict(*models_.encoder, {{"mel", input}, {"enc_len", int32Array(ceilDiv(length, 8))}});
        const auto encoded = outputArray(*output, "states", "Encoder returned no states");

        // Skips the states that belong to the left context. For the window 8000-9000 with context
        // from 7600, offset is 400 / 8 = 50, first is 1000 and n is 1125 - 1000 = 125, so states
        // 50-174 of the output land at frames 1000-1124. The division is exact because core and
        // context sizes are multiples of 8; other sizes would shift the joins.
        const std::int64_t offset = (window.start - window.contextStart) / Config::stack;
        const std::int64_t first = ceilDiv(window.start, Config::stack);
        const std::int64_t n = ceilDiv(window.end, Config::stack) - first;
        // A model of other dimensions than the recognizer was built for
        // would otherwise be read past its end.
        const auto& shape = encoded->shape();
        if (shape.size() < 3 || shape[1] < Config::encoderChannels || shape[2] < offset + n)
            throw ASRError::processingFailed("Encoder returned too few states: need " +
                                             std::to_string(Config::encoderChannels) + " channels and " +
                                             std::to_string(offset + n) + " frames");
        const std::int64_t channelStride = encoded->strides()[1];
        const std::int64_t stateStride = encoded->strides()[2];
        // Raw reads through dataPointer start at the element offset of the first element and step
        // by the array's own strides, so they do not assume a tightly packed layout.
        const std::int64_t base = encoded->elementOffset(0);
        for (std::int64_t c = 0; c < Config::encoderChannels; ++c) {
            float* target = states.data() + c * frames + first;
            // Half and single precision are read straight from memory; other element types go
            // through the slower generic access, which needs a row-major index instead of strides.
            switch (encoded->dataType()) {
            case MLMultiArrayDataType::float16: {
                const auto* source = static_cast<const std::uint16_t*>(encoded->dataPointer()) + base;
                halves.resize(static_cast<std::size_t>(n));
                for (std::int64_t k = 0; k < n; ++k) halves[k] = source[c * channelStride + (offset + k) * stateStride];
                for (std::int64_t k = 0; k < n; ++k) target[k] = platform::coreml::halfBitsToFloat(halves[k]);
                break;
            }
            case MLMultiArrayDataType::float32: {
                const auto* source = static_cast<const float*>(encoded->dataPointer()) + base;
                for (std::int64_t k = 0; k < n; ++k) target[k] = source[c * channelStride + (offset + k) * stateStride];
                break;
            }
            default: {
                std::vector<std::int64_t> index(shape.size(), 0);
                index[1] = c;
                for (std::int64_t k = 0; k < n; ++k) {
                    index[2] = offset + k;
                    target[k] = static_cast<float>(encoded->value(linearIndex(*encoded, index)));
                }
            }
            }
        }
    }
    return {std::move(states), frames};
}

std::vector<std::int32_t> NemotronTranscribeLiteManager::runCtcHeadLocked(const std::vector<float>& states,
                                                                          std::int64_t frames) const {
    // Two ids per encoder frame, blank until a window fills them in.
    std::vector<std::int32_t> ids(static_cast<std::size_t>(2 * frames), static_cast<std::int32_t>(Config::blankId));
    const auto input = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, Config::encoderChannels, Config::windowEncoderFrames},
        MLMultiArrayDataType::float32);
    const std::int64_t channelStride = input->strides()[1];
    const std::int64_t frameStride = input->strides()[2];
    auto* inputValues = static_cast<float*>(input->dataPointer());

    for (const Window& window : planWindows(frames, Config::coreEncoderFrames, Config::contextEncoderFrames)) {
        std::memset(inputValues, 0, static_cast<std::size_t>(input->count()) * sizeof(float));
        const std::int64_t length = window.contextEnd - window.contextStart;
        for (std::int64_t c = 0; c < Config::encoderChannels; ++c) {
            const float* source = states.data() + c * frames + window.contextStart;
            float* target = inputValues + c * channelStride;
            for (std::int64_t e = 0; e < length; ++e) target[e * frameStride] = source[e];
        }
        const auto output = predict(*models_.ctcHead, {{"states", input}, {"enc_len", int32Array(length)}});
        const auto tokens = outputArray(*output, "token_ids", "CTC head returned no token_ids");

        // The ids are read along the last axis. All 2 × length of them are required, context
        // included, although just those of the core are kept.
        const auto& shape = tokens->shape();
        if (shape.empty() || shape.back() < 2 * length)
            throw ASRError::processingFailed("CTC head returned too few token_ids: need " + std::to_string(2 * length));
        const std::int64_t d = window.start - window.contextStart;
        const std::int64_t stride = tokens->strides().back();
        const std::int64_t base = tokens->elementOffset(0);
        for (std::int64_t i = 0; i < 2 * (window.end - window.start); ++i) {
            // Skips two ids for each left context frame. With 1125 encoder frames the last window
            // has core 1000-1125 and context from 950, so d is 50, positions 100-349 are read and
            // they fill ids 2000-2249.
            const std::int64_t position = 2 * d + i;
            std::int32_t id = 0;
            if (tokens->dataType() == MLMultiArrayDataType::int32) {
                id = static_cast<const std::int32_t*>(tokens->dataPointer())[base + position * stride];
            } else if (const auto converted = ModelOutputNumbers::integerElement<std::int32_t>(*tokens, position)) {
                id = *converted;
            } else {
                throw ASRError::processingFailed("CTC head returned a token id that is no 32-bit integer");
            }
            ids[static_cast<std::size_t>(2 * window.start + i)] = id;
        }
    }
    return ids;
}

// Transposes while normalising, and requires valid <= frames. For a bin with the values 1 and 3
// the mean is 2, the variance 2 / (2 - 1) = 2 and the results about -0.707 and 0.707.
std::vector<float> NemotronTranscribeLiteManager::normalizePerFeature(std::span<const float> frameMajor,
                                                                      std::int64_t frames, std::int64_t valid,
                                                                      std::int64_t nMels) {
    std::vector<float> rows(static_cast<std::size_t>(nMels * frames), 0.0f);
    for (std::int64_t m = 0; m < nMels; ++m) {
        double sum = 0;
        for (std::int64_t f = 0; f < valid; ++f) sum += frameMajor[f * nMels + m];
        const double mean = valid > 0 ? sum / static_cast<double>(valid) : 0;
        double squares = 0;
        for (std::int64_t f = 0; f < valid; ++f) {
            const double deviation = frameMajor[f * nMels + m] - mean;
            squares += deviation * deviation;
        }
        // One frame has no spread; its deviation is the floor alone rather
        // than a division by zero.
        const double variance = valid > 1 ? squares / static_cast<double>(valid - 1) : 0;
        // The small constant keeps a bin that never changes from dividing by zero; its values
        // become 0.
        const double scale = std::sqrt(variance) + 1e-5;
        float* row = rows.data() + m * frames;
        for (std::int64_t f = 0; f < valid; ++f)
            row[f] = static_cast<float>((frameMajor[f * nMels + m] - mean) / scale);
    }
    return rows;
}

std::vector<NemotronTranscribeLiteManager::TimedText>
NemotronTranscribeLiteManager::greedyWords(std::span<const std::int32_t> tokenIds,
                                           const std::vector<std::string>& vocabulary) {
    std::vector<TimedText> words;
    std::int64_t previous = -1;
    for (std::size_t j = 0; j < tokenIds.size(); ++j) {
        const std::int64_t id = tokenIds[j];
        const bool repeat = id == previous;
        // Updated before any skipping, so a blank also replaces the previous id: 7 7 blank 7
        // yields piece 7 twice, while 7 7 7 yields it once.
        previous = id;
        if (repeat) continue;
        if (id == Config::blankId || id < 0 || id >= std::ssize(vocabulary)) continue;
        const std::string& piece = vocabulary[static_cast<std::size_t>(id)];
        const double start = static_cast<double>(j) * Config::ctcFrameSeconds;
        if (piece.starts_with('<')) continue;
        if (piece.empty()) {
            // Opens a word without text at this time, so that a following piece without a word
            // mark joins it and takes the earlier start.
            if (words.empty()) words.push_back({start, ""});
            continue;
        }
        if (piece.starts_with(Config::wordStart)) {
            std::string_view text = piece;
            while (text.starts_with(Config::wordStart)) text.remove_prefix(Config::wordStart.size());
            words.push_back({start, std::string(text)});
            continue;
        }
        // Text before the first word mark still needs a word to live in; later pieces extend the
        // last word and leave its start unchanged.
        if (words.empty())
            words.push_back({start, piece});
        else
            words.back().text += piece;
    }
    // Textless words have to survive until here because later pieces may fill them. What remains
    // empty is, for example, a lone "▁" followed directly by "▁the".
    std::erase_if(words, [](const TimedText& word) { return word.text.empty(); });
    return words;
}

// The temporary provider lives until the prediction call returns.
std::unique_ptr<MLFeatureProvider> NemotronTranscribeLiteManager::predict(const MLModel& model, const Inputs& inputs) {
    return model.prediction(MLDictionaryFeatureProvider(inputs));
}

// One-element array for the enc_len inputs. The value passes through a double, which represents
// 32-bit integers exactly.
std::shared_ptr<MLMultiArray> NemotronTranscribeLiteManager::int32Array(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(value));
    return array;
}

} // namespace korvane
