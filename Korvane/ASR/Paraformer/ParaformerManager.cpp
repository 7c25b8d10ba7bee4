/*
 * Runs audio through four Core ML models in a row and turns the resulting token ids into plain
 * text or timed segments. Both kinds of result share the same path: encoding yields frame rows,
 * firing weights and one embedding per token, the decoder scores all tokens at once, and the two
 * decode methods differ in what they make of the best ids. Model outputs are checked for presence,
 * and the feature, weight and encoder outputs also for shape, before their values are used. A
 * mutex held for the whole sample-based call keeps operations from overlapping.
 */
#include "Korvane/ASR/Paraformer/ParaformerManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/Paraformer/ParaformerCif.h"
#include "Korvane/ASR/Paraformer/ParaformerConfig.h"
#include "Korvane/ASR/Paraformer/ParaformerTimestamps.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ML/LogitsArgmax.h"
#include "Korvane/Shared/ASRConstants.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cstring>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// A missing output and one that is not an array end in the same error. The caller shares
// ownership, so the array may outlive the prediction result it came from.
std::shared_ptr<MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider& output, std::string_view name,
                                          const std::string& message) {
    const auto value = output.featureValue(name);
    if (!value || value->multiArrayValue() == nullptr) throw ASRError::processingFailed(message);
    return value->multiArrayValue();
}

// Wraps a length as the one-element int32 array the models take; going through double is exact for
// the small lengths used here.
std::shared_ptr<MLMultiArray> lengthArray(std::int64_t length) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(length));
    return array;
}

// A model output of another shape than the pipeline relies on.
[[noreturn]] void unexpectedShape(const std::string& what) {
    throw ASRError::processingFailed("Paraformer " + what + " has an unexpected shape");
}

// Text of nothing but spaces and tabs becomes empty. Line breaks are not trimmed.
void trimSpacesAndTabs(std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// `from` must not be empty, or the search would keep matching. It resumes behind the inserted
// text, so a replacement that contains `from` is not replaced again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler& progressHandler) {
    return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

// The file is converted before the lock is taken, so a long conversion does not hold up another
// recognition. The mutex is not recursive: the sample overload called at the end locks it, and
// this method must not hold it.
std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter(static_cast<double>(ParaformerConfig::sampleRate), false);
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples);
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const Encoded encoded = encode(audio);
    // The decoder's embedding input has 128 rows, so of 150 embeddings the first 128 are decoded.
    const auto tokenCount =
        std::min<std::int64_t>(static_cast<std::int64_t>(encoded.embeds.size()), ParaformerConfig::decoderMaxTokens);
    // Without a fired token there is nothing to score, and the decoder is not run.
    if (tokenCount == 0) return {};
    const auto logits = runDecoder(encoded.rows, encoded.validLength, encoded.embeds, tokenCount);
    return decode(*logits, tokenCount);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
    const AudioConverter converter(static_cast<double>(ParaformerConfig::sampleRate), false);
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribeWithTimestamps(samples);
}

// Same steps as the text version up to the logits; the lock likewise covers them all.
std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const Encoded encoded = encode(audio);
    const auto tokenCount =
        std::min<std::int64_t>(static_cast<std::int64_t>(encoded.embeds.size()), ParaformerConfig::decoderMaxTokens);
    if (tokenCount == 0) return {};
    const auto logits = runDecoder(encoded.rows, encoded.validLength, encoded.embeds, tokenCount);
    // The weights are those of the recognized frames, while `audio` is the full input, even if its
    // features were truncated.
    return decodeWithTimestamps(*logits, tokenCount, encoded.alphas, audio);
}

// The order matters: the valid length is capped first, because the bucket, the number of weights
// and the number of rows all follow from it, and integrate-and-fire needs rows and weights of the
// same frames.
ParaformerManager::Encoded ParaformerManager::encode(std::span<const float> audio) const {
    const auto features = runPreprocessor(audio);
    // Checked before the axes are used: axis 1 gives the frame count and axis 2 must match the
    // width the encoder input is built with.
    if (features->shape().size() < 3 || features->shape()[0] < 1 ||
        features->shape()[2] != ParaformerConfig::featureDim)
        unexpectedShape("preprocessor `features`");
    Encoded encoded;
    std::int64_t validLength = features->shape()[1];
    // The decoder takes at most 512 encoder rows, so longer features are cut here, before the
    // encoder spends work on them.
    if (validLength > ParaformerConfig::decoderEncFrames) {
        logger_.warning("audio too long (" + std::to_string(validLength) + " frames); truncating to " +
                        std::to_string(ParaformerConfig::decoderEncFrames));
        validLength = ParaformerConfig::decoderEncFrames;
    }
    encoded.validLength = validLength;
    // After the cap this gives 128, 256 or 512: 200 frames go into the 256 bucket and 300 into the
    // 512 one.
    const std::int64_t bucket = ParaformerConfig::pickEncoderBucket(validLength);
    const auto encOut = runEncoder(*features, validLength, bucket);
    // The encoder output is passed on whole, but weights are kept just for the valid frames, so
    // the bucket's padding cannot fire tokens.
    encoded.alphas = runCifAlphas(encOut, validLength);
    encoded.rows = rows(*encOut, validLength, ParaformerConfig::encoderDim);
    encoded.embeds = ParaformerCif::integrateAndFireWithFireFrames(encoded.rows, encoded.alphas).embeds;
    return encoded;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runPreprocessor(std::span<const float> audio) const {
    auto waveform = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    auto* samples = static_cast<float*>(waveform->dataPointer());
    // Scales samples from the ±1 range to that of 16-bit integers: 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * ParaformerConfig::waveformScale;
    const auto output = models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}}));
    return outputArray(*output, "features", "Paraformer preprocessor produced no `features`");
}

// `bucket` must be at least `validLen`, or the copy would run past the input array; encode picks
// it that way. The valid length goes to the model alongside the padded features.
std::shared_ptr<MLMultiArray> ParaformerManager::runEncoder(const MLMultiArray& features, std::int64_t validLen,
                                                            std::int64_t bucket) const {
    auto speech = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucket, ParaformerConfig::featureDim},
                                                 MLMultiArrayDataType::float32);
    const std::int64_t count = validLen * ParaformerConfig::featureDim;
    // A raw copy is right only for packed Float32 values. Other types or strided memory are read
    // value by value and converted.
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous())
        std::memcpy(speech->dataPointer(), features.dataPointer(), static_cast<std::size_t>(count) * sizeof(float));
    else {
        auto* values = static_cast<float*>(speech->dataPointer());
        for (std::int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(features.value(i));
    }
    const auto output = models_.encoder->prediction(
        MLDictionaryFeatureProvider({{"speech", speech}, {"speech_lengths", lengthArray(validLen)}}));
    return outputArray(*output, "enc_out", "Paraformer encoder produced no `enc_out`");
}

std::vector<float> ParaformerManager::runCifAlphas(const std::shared_ptr<MLMultiArray>& encOut,
                                                   std::int64_t validLen) const {
    const auto output = models_.cifAlphas->prediction(MLDictionaryFeatureProvider({{"enc_out", encOut}}));
    const auto alphas = outputArray(*output, "alphas", "Paraformer CifAlphas produced no `alphas`");
    // More weights than valid frames are fine, since the surplus is ignored; fewer would make the
    // copy below read past the end.
    if (alphas->count() < validLen) unexpectedShape("CifAlphas `alphas`");
    std::vector<float> values(static_cast<std::size_t>(validLen));
    if (alphas->dataType() == MLMultiArrayDataType::float32 && alphas->isContiguous())
        std::memcpy(values.data(), alphas->dataPointer(), values.size() * sizeof(float));
    else
        for (std::int64_t i = 0; i < validLen; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<float>(alphas->value(i));
    return values;
}

// Takes the first `count` encoder frames as separate vectors. The width is checked up front and
// the number of rows afterwards, so later steps can index every valid frame.
std::vector<std::vector<float>> ParaformerManager::rows(const MLMultiArray& array, std::int64_t count,
                                                        std::int64_t dim) {
    if (array.shape().size() < 3 || array.shape()[2] != dim) unexpectedShape("encoder `enc_out`");
    auto result = LogitsArgmax::leadingRows(array, count);
    if (static_cast<std::int64_t>(result.size()) < count) unexpectedShape("encoder `enc_out`");
    return result;
}

// Fills the decoder's fixed-size inputs, 512 encoder rows and 128 embedding rows. `validLen` and
// `tokenCount` must not exceed those sizes or the vectors given; encode and the callers' caps see
// to that.
std::shared_ptr<MLMultiArray> ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encRows,
                                                            std::int64_t validLen,
                                                            const std::vector<std::vector<float>>& embeds,
                                                            std::int64_t tokenCount) const {
    constexpr std::int64_t width = ParaformerConfig::encoderDim;
    auto enc = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, ParaformerConfig::decoderEncFrames, width},
                                              MLMultiArrayDataType::float32);
    auto* encValues = static_cast<float*>(enc->dataPointer());
    // Row r starts at float r × 512, so row 2 begins at 1024.
    for (std::int64_t r = 0; r < validLen; ++r)
        std::copy_n(encRows[static_cast<std::size_t>(r)].begin(), width, encValues + r * width);
    auto ac = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, ParaformerConfig::decoderMaxTokens, width},
                                             MLMultiArrayDataType::float32);
    auto* acValues = static_cast<float*>(ac->dataPointer());
    for (std::int64_t t = 0; t < tokenCount; ++t) {
        const auto& embed = embeds[static_cast<std::size_t>(t)];
        std::copy_n(embed.begin(), std::min<std::int64_t>(width, static_cast<std::int64_t>(embed.size())),
                    acValues + t * width);
    }
    // The two lengths tell the model how many rows of each padded input are in use.
    const auto output = models_.decoder->prediction(MLDictionaryFeatureProvider(
        {{"enc", enc}, {"elen", lengthArray(validLen)}, {"ac", ac}, {"tn", lengthArray(tokenCount)}}));
    return outputArray(*output, "logits", "Paraformer decoder produced no `logits`");
}

std::string ParaformerManager::decode(const MLMultiArray& logits, std::int64_t tokenCount) const {
    std::string text;
    for (const std::int64_t id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        // Skips ids 0 to 2: blank, start and end. An end token does not stop the loop, so later
        // tokens still add text. Ids missing from the vocabulary add nothing.
        if (id <= ParaformerConfig::eosId) continue;
        const auto found = models_.vocabulary.find(id);
        if (found != models_.vocabulary.end()) text += found->second;
    }
    // Replaced after joining and before trimming, because a marker at the start of the text turns
    // into a leading space that has to go.
    replaceAll(text, ASRConstants::sentencePieceWordBoundary, " ");
    trimSpacesAndTabs(text);
    return text;
}

// Keeps the pieces apart, with their word markers in place, for the alignment. Special, unknown
// and empty ones are left out, so there may be fewer pieces than `tokenCount`, or none at all.
std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const MLMultiArray& logits,
                                                                        std::int64_t tokenCount,
                                                                        const std::vector<float>& alphas,
                                                                        std::span<const float> audio) const {
    std::vector<std::string> pieces;
    for (const std::int64_t id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        if (id <= ParaformerConfig::eosId) continue;
        const auto found = models_.vocabulary.find(id);
        if (found != models_.vocabulary.end() && !found->second.empty()) pieces.push_back(found->second);
    }
    return ParaformerTimestamps::alignTokens(pieces, alphas, audio);
}

} // namespace korvane
