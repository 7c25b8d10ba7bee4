/*
 * Turns one window of audio samples into a token hypothesis by running a preprocessor, an optional
 * encoder and a decoder in sequence, and repeats the run with altered lengths when audible input
 * decodes to nothing. The locked entry point calls the recovery step, which makes one pass with
 * the real lengths and, if needed, further passes under fallback policies. Features travel between
 * the models as name-keyed providers, and helpers that change one build a new provider. Decoder
 * state belongs to the caller and is advanced by decoding, so retries work on copies and write
 * back when accepted.
 */
#include "Korvane/ASR/AsrManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/TdtDecoderV2.h"
#include "Korvane/ASR/TdtDecoderV3.h"
#include "Korvane/ML/MLArrayCache.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "Korvane/Shared/ShapeText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t samplesPerFrame = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t maxModelSamples = ASRConstants::maxModelSamples;
// Below 2 s a window is too short to judge whether it holds speech.
constexpr std::int64_t minimumRecoverySamples = 32000;
// Compared with the root mean square of the window, so a steady amplitude of 0.01 qualifies for a
// retry and one of 0.001 does not.
constexpr float minimumRecoveryRms = 0.003f;
// Lower bound, itself included, for the mean token confidence of a retry.
constexpr float minimumCredibleConfidence = 0.7f;
// The trimmed tail: 0.2 s off the end, never below 2 s.
constexpr std::int64_t trimmedTailSamples = 3200;

// Rounds up, so a partly filled frame counts as a whole one: one sample needs 1 frame,
// samplesPerFrame samples need 1, and one sample more needs 2. Zero and negative counts give 0.
std::int64_t framesCovering(std::int64_t samples) {
    return samples <= 0 ? 0 : (samples + samplesPerFrame - 1) / samplesPerFrame;
}

// The switch has no default, which lets a compiler warn when a new version lacks a case. The final
// return covers values outside the named enumerators.
std::string_view caseName(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2:
        return "v2";
    case AsrModelVersion::v3:
        return "v3";
    case AsrModelVersion::redux:
        return "redux";
    case AsrModelVersion::ultra:
        return "ultra";
    case AsrModelVersion::vireon2:
        return "vireon2";
    case AsrModelVersion::vireon25:
        return "vireon25";
    case AsrModelVersion::tamsel3:
        return "tamsel3";
    case AsrModelVersion::tamsel3Clean:
        return "tamsel3Clean";
    case AsrModelVersion::tdtCtc110m:
        return "tdtCtc110m";
    case AsrModelVersion::tdtJa:
        return "tdtJa";
    }
    return "unknown";
}

// Null stands both for a missing feature and for one whose value yields no array, so a single null
// test covers the two.
std::shared_ptr<MLMultiArray> multiArrayOf(const MLFeatureProvider& features, std::string_view name) {
    const auto value = features.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// Element 0 of a length output as a whole number, or nothing when there is
// none a model could mean (no elements, not finite, beyond 64 bits).
std::optional<std::int64_t> firstElementAsInteger(const MLMultiArray& array) {
    if (array.count() < 1) return std::nullopt;
    // Truncation drops the fraction toward zero: 99.9 becomes 99 and -0.5 becomes 0.
    const double value = std::trunc(array.value(0));
    // The upper bound is exclusive because 2^63 does not fit a signed 64-bit integer while -2^63
    // does. Casting a value outside that range, or a NaN, would be undefined behaviour.
    if (!std::isfinite(value) || value < -0x1p63 || value >= 0x1p63) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::string joinedSortedNames(const MLFeatureProvider& features) {
    std::string joined;
    // The provider's set is already in ascending order.
    for (const std::string& name : features.featureNames()) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

// A provider with every feature of `features` and `name` set to `array`.
AsrManager::FeatureProvider replacing(const MLFeatureProvider& features, const std::string& name,
                                      std::shared_ptr<MLMultiArray> array) {
    MLDictionaryFeatureProvider::Dictionary dictionary;
    for (const std::string& feature : features.featureNames())
        if (auto value = features.featureValue(feature)) dictionary.insert_or_assign(feature, *value);
    // Set after the loop so that the new array wins over a feature of the same name copied from
    // the source.
    dictionary.insert_or_assign(name, MLFeatureValue(std::move(array)));
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(dictionary));
}

// Gives the preprocessor's sample array back to the shared cache when a pass
// ends, however it ends.
class CachedArrayReturn {
public:
    explicit CachedArrayReturn(std::shared_ptr<MLMultiArray> array) : array_(std::move(array)) {}
    ~CachedArrayReturn() {
        // An exception leaving a destructor would end the program, and this one also runs while a
        // cancelled or failed pass is unwinding.
        try {
            sharedMLArrayCache().returnArray(std::move(array_));
        } catch (...) {
            // The cache only keeps arrays for reuse; losing one costs an
            // allocation later, nothing more.
        }
    }
    // A copy would hand the same array to the cache twice, and two later passes could then share
    // one buffer.
    CachedArrayReturn(const CachedArrayReturn&) = delete;
    CachedArrayReturn& operator=(const CachedArrayReturn&) = delete;

private:
    std::shared_ptr<MLMultiArray> array_;
};

} // namespace

// Names are joined in the fixed order of the calls below, whatever order the policy was combined
// in: trimmedTail with encoderFull reads "encoderFull+trimmedTail". A policy with none of the
// three flags reads "actual".
std::string AsrManager::InferenceLengthPolicy::description() const {
    std::string text;
    auto append = [&](InferenceLengthPolicy member, std::string_view name) {
        if (!contains(member)) return;
        if (!text.empty()) text += "+";
        text += name;
    };
    append(encoderFull, "encoderFull");
    append(preprocessorFull, "preprocessorFull");
    append(trimmedTail, "trimmedTail");
    return text.empty() ? "actual" : text;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(
    std::span<const float> samples, std::optional<std::int64_t> originalLength,
    std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment,
    bool isLastChunk, std::int64_t globalFrameOffset, std::optional<Language> language,
    std::optional<std::int64_t> emitTokensAfterGlobalFrame, std::optional<std::int64_t> initialTimeIndexOverride,
    std::stop_token stopToken) {
    // Held for the first pass and for any retries, so the models and configuration stay the same
    // across them. The two functions this call leads to take no lock of their own and rely on this
    // one.
    std::lock_guard lock(mutex_);
    return inferWithEmptyDecodeRecovery(samples, originalLength, actualAudioFrames, decoderState,
                                        contextFrameAdjustment, isLastChunk, globalFrameOffset, language,
                                        emitTokensAfterGlobalFrame, initialTimeIndexOverride, std::move(stopToken));
}

// Runs the normal pass and returns it if it found anything. Otherwise the fallback policies are
// tried in their listed order and the first credible result is taken. An exception from a retry,
// cancellation included, reaches the caller, with decoderState as the first pass left it.
AsrManager::InferenceResult AsrManager::inferWithEmptyDecodeRecovery(
    std::span<const float> samples, std::optional<std::int64_t> originalLength,
    std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment,
    bool isLastChunk, std::int64_t globalFrameOffset, std::optional<Language> language,
    std::optional<std::int64_t> emitTokensAfterGlobalFrame, std::optional<std::int64_t> initialTimeIndexOverride,
    std::stop_token stopToken) {
    const std::int64_t length = originalLength.value_or(static_cast<std::int64_t>(samples.size()));
    // Only a window that may be retried pays for the copy.
    std::optional<TdtDecoderState> snapshot;
    // Must come before the first pass, which changes decoderState. Whether a snapshot exists also
    // serves below as the flag that retries are allowed.
    if (asrModels_ && isV3Family(asrModels_->version()) && shouldRecoverEmptyDecode(samples, length))
        snapshot = TdtDecoderState::from(decoderState);

    // The stop token is copied into each pass, because runInference moves its own copy on to the
    // decoder and later passes still need one.
    auto pass = [&](InferenceLengthPolicy policy, TdtDecoderState& state) {
        return runInference(samples, originalLength, actualAudioFrames, policy, state, contextFrameAdjustment,
                            isLastChunk, globalFrameOffset, language, emitTokensAfterGlobalFrame,
                            initialTimeIndexOverride, stopToken);
    };

    InferenceResult first = pass(InferenceLengthPolicy{}, decoderState);
    // Suppressed tokens count as a successful decode: the model did hear something, so an empty
    // ySequence alone does not start a retry.
    if (!first.hypothesis.ySequence.empty() || !first.hypothesis.suppressedTokens.empty() || !snapshot) return first;

    for (const InferenceLengthPolicy policy : emptyDecodeRecoveryPolicies) {
        // Each retry begins from the state before the first pass, so neither that pass nor a
        // rejected retry influences it.
        TdtDecoderState retryState = TdtDecoderState::from(*snapshot);
        InferenceResult retry = pass(policy, retryState);
        if (!recoveryIsCredible(retry.hypothesis)) continue;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(length) / ASRConstants::sampleRate);
        logger_.info(std::string("Empty decode of ") + seconds + "s of speech recovered with length policy " +
                     policy.description() + ": " + std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
        // The state has to match the returned hypothesis, so the caller's copy is replaced at the
        // moment a retry is accepted and not earlier.
        decoderState = std::move(retryState);
        return retry;
    }
    // With no credible retry, the caller gets the empty result together with the state that the
    // first pass produced.
    return first;
}

// Makes one complete pass. The policy changes the lengths told to the preprocessor and encoder and
// the frames given to the decoder, while the caller's samples are left alone. Each stage reads the
// features of the one before it, and decoderState is advanced by the decoder at the very end, so a
// failure in an earlier stage leaves it untouched.
AsrManager::InferenceResult
AsrManager::runInference(std::span<const float> samples, std::optional<std::int64_t> originalLength,
                         std::optional<std::int64_t> actualAudioFrames, InferenceLengthPolicy lengthPolicy,
                         TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
                         std::int64_t globalFrameOffset, std::optional<Language> language,
                         std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                         std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stopToken) {
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    const std::int64_t length = originalLength.value_or(sampleCount);
    const bool trimmed = lengthPolicy.contains(InferenceLengthPolicy::trimmedTail);
    std::int64_t preprocessorLength = length;
    if (trimmed) {
        // The integer division and multiplication round down to a whole number of frames. A length
        // of 40000 gives 36800 before rounding, while 33000 would give 29800 and is raised to
        // 32000 first.
        preprocessorLength = std::max<std::int64_t>(minimumRecoverySamples, length - trimmedTailSamples) /
                             samplesPerFrame * samplesPerFrame;
    }

    const bool declaresWholeArray = lengthPolicy.contains(InferenceLengthPolicy::preprocessorFull);
    // With preprocessorFull no length is passed on, so even a trimmed length goes undeclared.
    // Under both flags it is the zeroing below that takes the tail out.
    const FeatureProvider preprocessorInput = preparePreprocessorInput(
        samples, declaresWholeArray ? std::nullopt : std::optional<std::int64_t>(preprocessorLength));
    const std::shared_ptr<MLMultiArray> audio = multiArrayOf(*preprocessorInput, "audio_signal");
    const CachedArrayReturn returnAudio(audio);
    if (trimmed && preprocessorLength < sampleCount) {
        // The cut samples are zeroed in the pass's own array; the caller's
        // samples stay as they are.
        auto* data = static_cast<float*>(audio->dataPointer());
        // Samples lie along the second axis, and its stride is used in case neighbouring samples
        // are not adjacent in memory.
        const std::int64_t stride = audio->strides()[1];
        const std::int64_t end = std::min(sampleCount, length);
        for (std::int64_t i = preprocessorLength; i < end; ++i) data[i * stride] = 0.0f;
    }

    if (!preprocessorModel_) throw ASRError::notInitialized();
    // Cancellation is tested just before each prediction here, so a request made while a model is
    // running takes effect once that prediction returns.
    if (stopToken.stop_requested()) throw CancellationError();
    const auto options = predictionOptionsUnlocked();
    // Predictions run on the calling thread: a thread per prediction would
    // also cost a fresh kernel thread team each time.
    const FeatureProvider preprocessorOutput = preprocessorModel_->prediction(*preprocessorInput, *options);

    // Without a separate encoder model, the preprocessor's output is read as the encoder's and
    // must itself carry "encoder" and "encoder_length".
    FeatureProvider encoderOutput = preprocessorOutput;
    if (encoderModel_) {
        // An unknown mel length counts as the largest possible, which steers the search below past
        // the smaller encoders to the full one rather than risk cutting audio off.
        std::int64_t melLength = std::numeric_limits<std::int64_t>::max();
        if (const auto melLengthArray = multiArrayOf(*preprocessorOutput, "mel_length"))
            melLength = firstElementAsInteger(*melLengthArray).value_or(melLength);
        // The first entry wide enough wins, so the ladder has to be in ascending order for that to
        // be the smallest. With rungs of 500 and 1000 frames, a mel length of 600 picks 1000, and
        // 1200 falls through to encoderModel_.
        const EncoderLadderFunction* rung = nullptr;
        for (const EncoderLadderFunction& function : encoderLadder_) {
            if (function.model && function.melFrames >= melLength) {
                rung = &function;
                break;
            }
        }
        const MLModel& encoder = rung ? *rung->model : *encoderModel_;
        FeatureProvider encoderInput = prepareEncoderInput(encoder, preprocessorOutput, preprocessorInput);
        if (rung) encoderInput = slicingMel(encoderInput, rung->melFrames);
        // Comes after slicing, so the length declared is the rung's frame count and not that of
        // the unsliced mel.
        if (lengthPolicy.contains(InferenceLengthPolicy::encoderFull))
            encoderInput = declaringFullMelLength(encoderInput);
        if (stopToken.stop_requested()) throw CancellationError();
        encoderOutput = encoder.prediction(*encoderInput, *options);
    }

    const std::shared_ptr<MLMultiArray> encoderFrames = multiArrayOf(*encoderOutput, "encoder");
    if (!encoderFrames) throw ASRError::processingFailed("Invalid encoder output");
    const std::shared_ptr<MLMultiArray> encoderLengthArray = multiArrayOf(*encoderOutput, "encoder_length");
    const std::optional<std::int64_t> encoderLength =
        encoderLengthArray ? firstElementAsInteger(*encoderLengthArray) : std::nullopt;
    if (!encoderLength) throw ASRError::processingFailed("Invalid encoder output length");

    std::int64_t usableFrames = 0;
    if (trimmed) {
        // The caller's actualAudioFrames is passed over here because it may count frames of the
        // tail that was just cut.
        usableFrames = framesCovering(preprocessorLength);
    } else {
        usableFrames = actualAudioFrames.value_or(framesCovering(length));
    }

    if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();
    const AsrModelVersion version = asrModels_->version();
    // A copy, so the adjustments for the loaded version do not stay in config_.
    ASRConfig decoderConfig = config_;
    decoderConfig.tdtConfig.blankId = blankId(version);
    decoderConfig.encoderHiddenSize = encoderHiddenSize(version);

    // Language and vocabulary are handed to the decoder as a pair. For versions outside the v3
    // family both are cleared, and the hint leaves nothing but a debug message.
    std::optional<Language> decoderLanguage = language;
    const TokenVocabulary* decoderVocabulary = &vocabulary_;
    if (!isV3Family(version)) {
        if (version == AsrModelVersion::tdtJa) {
            if (language)
                logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                              "Latin/Cyrillic only; Japanese output is always kept.");
        } else {
            // Applied to the non-v3 versions other than tdtJa, which keeps the configuration as
            // set above.
            decoderConfig = TdtDecoderV2::adaptConfigForV2(decoderConfig);
            if (language)
                logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded "
                              "model is " +
                              std::string(caseName(version)) + ".");
        }
        decoderLanguage.reset();
        decoderVocabulary = nullptr;
    }

    // Built afresh for each pass. What must survive from one window to the next is in
    // decoderState, not in this object.
    const TdtDecoderV3 decoder(decoderConfig);
    TdtHypothesis hypothesis =
        decoder.decodeWithTimings(encoderFrames, *encoderLength, usableFrames, *decoderModel_, *jointModel_,
                                  decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset, decoderLanguage,
                                  decoderVocabulary, std::optional<std::set<int>>(punctuationTokenIds_),
                                  emitTokensAfterGlobalFrame, initialTimeIndexOverride, std::move(stopToken));
    // Reports the length the encoder declared, which can differ from the usableFrames given to the
    // decoder.
    return InferenceResult{std::move(hypothesis), *encoderLength};
}

// Collects what the encoder declares as inputs. The preprocessor's output takes precedence, and
// the original input fills gaps, for a feature the preprocessor consumes but does not pass
// through.
AsrManager::FeatureProvider AsrManager::prepareEncoderInput(const MLModel& encoder,
                                                            const FeatureProvider& preprocessorOutput,
                                                            const FeatureProvider& originalInput) const {
    const auto& declared = encoder.modelDescription().inputDescriptionsByName;
    const bool complete = std::all_of(declared.begin(), declared.end(), [&](const auto& input) {
        return preprocessorOutput->featureValue(input.first).has_value();
    });
    // The usual provider is returned as it is, without copying, and may hold features the encoder
    // does not ask for.
    if (complete) return preprocessorOutput;

    MLDictionaryFeatureProvider::Dictionary dictionary;
    for (const auto& [name, description] : declared) {
        std::optional<MLFeatureValue> value = preprocessorOutput->featureValue(name);
        if (!value) value = originalInput->featureValue(name);
        if (!value) {
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + joinedSortedNames(*preprocessorOutput) + ", " +
                                             "fallback inputs: " + joinedSortedNames(*originalInput));
        }
        dictionary.insert_or_assign(name, *value);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(dictionary));
}

// Cuts the mel to its first frames so that it fits a smaller encoder. Features without a
// three-axis mel, or with one already the right width, come back unchanged.
AsrManager::FeatureProvider AsrManager::slicingMel(const FeatureProvider& features, std::int64_t frames) {
    const std::shared_ptr<MLMultiArray> mel = multiArrayOf(*features, "mel");
    if (!mel || mel->shape().size() != 3 || mel->shape()[2] == frames) return features;
    const std::vector<std::int64_t>& shape = mel->shape();
    // The copy below handles a single batch and reads raw floats, so another batch size or element
    // type cannot go through. A mel narrower than the target would make it read past the end of a
    // row.
    if (shape[0] != 1 || shape[2] < frames || frames < 0 || mel->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Cannot slice mel " + shapeText(shape) + " of type " +
                                         std::to_string(static_cast<std::int32_t>(mel->dataType())) + " to " +
                                         std::to_string(frames) + " frames");
    }
    const std::int64_t channels = shape[1];
    auto sliced =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, channels, frames}, MLMultiArrayDataType::float32);
    const auto* source = static_cast<const float*>(mel->dataPointer());
    auto* destination = static_cast<float*>(sliced->dataPointer());
    // Source rows may be padded, so positions come from its strides. The destination is addressed
    // as packed rows: with 500 frames, row 2 starts at element 1000.
    const std::int64_t rowStride = mel->strides()[1];
    const std::int64_t frameStride = mel->strides()[2];
    for (std::int64_t row = 0; row < channels; ++row) {
        const float* from = source + row * rowStride;
        float* to = destination + row * frames;
        // Adjacent frames allow a block copy, and other layouts are gathered one by one.
        if (frameStride == 1) {
            std::memcpy(to, from, static_cast<std::size_t>(frames) * sizeof(float));
        } else {
            for (std::int64_t frame = 0; frame < frames; ++frame) to[frame] = from[frame * frameStride];
        }
    }
    // "mel_length" stays as it was. The caller picked a rung at least that long, so the length
    // still lies within the sliced mel.
    return replacing(*features, "mel", std::move(sliced));
}

// Makes the encoder treat the full width of the mel as audio: for a mel of 1 x 80 x 1000, element
// 0 of the length becomes 1000. Features lacking either array, or a three-axis mel, are returned
// unchanged.
AsrManager::FeatureProvider AsrManager::declaringFullMelLength(const FeatureProvider& features) {
    const std::shared_ptr<MLMultiArray> mel = multiArrayOf(*features, "mel");
    const std::shared_ptr<MLMultiArray> melLength = multiArrayOf(*features, "mel_length");
    if (!mel || !melLength || mel->shape().size() != 3) return features;
    // A new array with the same shape and type, because the existing one belongs to the
    // preprocessor's output and must not change under it.
    auto declared = std::make_shared<MLMultiArray>(melLength->shape(), melLength->dataType());
    if (declared->count() > 0) declared->setValue(0, static_cast<double>(mel->shape()[2]));
    return replacing(*features, "mel_length", std::move(declared));
}

// Decides from length and loudness whether an empty decode is suspicious enough to retry. NaN
// samples make the final comparison false, so such a window is not retried.
bool AsrManager::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
    // Padding past the actual length is left out, since its zeros would lower the average and make
    // real speech look like silence.
    const std::int64_t count = std::min(static_cast<std::int64_t>(samples.size()), actualLength);
    // This also turns away zero and negative lengths, so the division below has a count of at
    // least 32000.
    if (count < minimumRecoverySamples) return false;
    // Summed in double, as adding many tiny squares to a growing float would lose precision.
    double sum = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const float square = samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
        sum += static_cast<double>(square);
    }
    return std::sqrt(sum / static_cast<double>(count)) >= static_cast<double>(minimumRecoveryRms);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    // The check for empty confidences also keeps the mean below from dividing by zero.
    if (hypothesis.ySequence.size() < 2 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0;
    for (const float confidence : hypothesis.tokenConfidences) sum += confidence;
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= minimumCredibleConfidence;
}

// Pads with silence to a whole number of frames and returns the samples with their length. One
// sample more than a full frame grows to two frames, and empty input stays empty.
AsrManager::FrameAlignedAudio AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t aligned = framesCovering(count) * samplesPerFrame;
    // Padding that would pass the model's limit is skipped, and the samples then keep their own
    // count.
    if (allowAlignment && aligned > count && aligned <= maxModelSamples) {
        samples.resize(static_cast<std::size_t>(aligned), 0.0f);
        // The returned length includes the padding, so callers that need the real audio length
        // must keep it themselves.
        return {std::move(samples), aligned};
    }
    return {std::move(samples), count};
}

} // namespace korvane
