/*
 * Turns audio into text and scored tags: the preprocessor makes features, the encoder turns them
 * into logits, and a greedy decode gives a raw string from which the tags are split off. Both
 * transcribe overloads end in transcribeDetailed, which holds the mutex for the whole run; the
 * private steps take no lock themselves. The frame counts worked out in the constructor decide how
 * features are padded or cut. runEncoder passes on the number of valid frames so that decodeRaw
 * stops before the padding.
 */
#include "Korvane/ASR/SenseVoice/SenseVoiceManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceConfig.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ML/LogitsArgmax.h"
#include "Korvane/VocabularyBoosting/CtcGreedyDecoding.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <regex>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayShapeConstraint;

namespace {

constexpr std::array<std::string_view, 6> languageCodes{"zh", "en", "yue", "ja", "ko", "nospeech"};

// A missing feature and one that holds no array are treated alike: both throw with the caller's
// message, so callers get a non-null array.
std::shared_ptr<MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider& output, std::string_view name,
                                          const std::string& message) {
    const auto value = output.featureValue(name);
    if (!value || value->multiArrayValue() == nullptr) throw ASRError::processingFailed(message);
    return value->multiArrayValue();
}

// A one-element array, the form in which the encoder takes its length and prompts. The way through
// double is exact for any value that fits int32.
std::shared_ptr<MLMultiArray> int32Array(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(value));
    return array;
}

std::vector<std::int64_t> defaultBuckets() {
    return {SenseVoiceConfig::buckets.begin(), SenseVoiceConfig::buckets.end()};
}

// Line breaks are kept. For " \thi " the first kept index is 2 and the last 3, so 3 - 2 + 1 = 2
// characters remain.
void trimSpacesAndTabs(std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Empty or blank text has nothing to keep, and substr from npos would throw.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

// models_ is declared first in the class and so is initialised first. The later members must read
// models_ and not the parameter, which has been moved from by then. The encoder must not be null,
// as it is dereferenced here.
SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm), tagCandidates_(models_.vocabulary),
      encoderFrameCounts_(acceptedFrameCounts(*models_.encoder)),
      ctcVocabulary_(models_.vocabulary.begin(), models_.vocabulary.end()) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const DownloadProgressHandler& progressHandler) {
    // The mutex member makes a manager impossible to move or copy, so it is handed out by pointer.
    return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler),
                                               SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

// Reads the middle dimension of the three-dimensional "speech" shapes. Shapes {1, 512, 560}, {1,
// 128, 560} and {1, 512, 560} give 128 and 512.
std::vector<std::int64_t> SenseVoiceManager::acceptedFrameCounts(const MLModel& encoder) {
    const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
    const auto speech = inputs.find("speech");
    if (speech == inputs.end() || speech->second.type != platform::coreml::MLFeatureType::multiArray)
        return defaultBuckets();
    const auto& constraint = speech->second.multiArrayConstraint;
    std::vector<std::vector<std::int64_t>> shapes;
    switch (constraint.shapeConstraint.type) {
    case MLMultiArrayShapeConstraint::Type::unspecified:
        // One fixed shape, which yields at most one count.
        shapes.push_back(constraint.shape);
        break;
    case MLMultiArrayShapeConstraint::Type::enumerated:
        shapes = constraint.shapeConstraint.enumeratedShapes;
        break;
    case MLMultiArrayShapeConstraint::Type::range:
        // A range lists no single counts to choose from.
        return defaultBuckets();
    }
    std::vector<std::int64_t> counts;
    for (const auto& shape : shapes)
        // A frame count the encoder cannot run is no use; without a positive
        // one the defaults stand.
        if (shape.size() == 3 && shape[1] > 0) counts.push_back(shape[1]);
    // Sorting comes first because unique removes just neighbouring duplicates. runEncoder also
    // relies on the rising order: back() is its limit and the first fitting count its bucket.
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts.empty() ? defaultBuckets() : counts;
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter(static_cast<double>(SenseVoiceConfig::sampleRate), false);
    // Conversion is done before the mutex is taken, so a long file does not hold up other callers
    // meanwhile.
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples);
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) {
    return transcribeDetailed(audio).text;
}

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    // Held until the result is complete. The mutex is not recursive, so the transcribe overloads
    // must not lock it before calling this.
    std::lock_guard lock(mutex_);
    const auto features = runPreprocessor(audio);
    const auto [logits, validFrames] = runEncoder(*features);
    const std::string raw = decodeRaw(*logits, validFrames);

    SenseVoiceTranscription transcription;
    // Compiled once and then shared by all calls. The group captures what stands between the bars:
    // "<|en|><|x|> hi" gives the tags "en" and "x" and, after trimming, the text "hi".
    static const std::regex tagPattern("<\\|([^|]*)\\|>");
    for (std::sregex_iterator match(raw.begin(), raw.end(), tagPattern), end; match != end; ++match)
        transcription.tags.push_back((*match)[1].str());
    transcription.text = std::regex_replace(raw, tagPattern, "");
    trimSpacesAndTabs(transcription.text);

    // The first tag that is a known language code wins, wherever it stands. Without one the first
    // tag is used, and without any tag the field keeps its default.
    const auto language = std::find_if(transcription.tags.begin(), transcription.tags.end(), [](const auto& tag) {
        return std::find(languageCodes.begin(), languageCodes.end(), tag) != languageCodes.end();
    });
    if (language != transcription.tags.end())
        transcription.language = *language;
    else if (!transcription.tags.empty())
        transcription.language = transcription.tags.front();

    // The scores come from the logits of the leading frames, not from the decoded tags, so they
    // exist even where decoding gave no tag. Logits with fewer than three dimensions give no rows
    // and leave the scores at their defaults.
    const auto rows = logits->shape().size() >= 3 ? LogitsArgmax::leadingRows(*logits, SenseVoiceConfig::numQueryTokens)
                                                  : std::vector<std::vector<float>>{};
    // The first three of the four leading rows are scored; their order is fixed as language,
    // emotion, event.
    if (rows.size() >= 3) {
        transcription.scores.language = SenseVoiceTagScoring::score(rows[0], tagCandidates_.language);
        transcription.scores.emotion = SenseVoiceTagScoring::score(rows[1], tagCandidates_.emotion);
        transcription.scores.event = SenseVoiceTagScoring::score(rows[2], tagCandidates_.event);
    }
    return transcription;
}

std::shared_ptr<MLMultiArray> SenseVoiceManager::runPreprocessor(std::span<const float> audio) const {
    auto waveform = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    auto* samples = static_cast<float*>(waveform->dataPointer());
    // Scales samples from the range -1 to 1 up to that of 16-bit audio: 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * SenseVoiceConfig::waveformScale;
    const auto output = models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}}));
    return outputArray(*output, "features", "SenseVoice preprocessor produced no `features`");
}

// Fits the features into one of the encoder's frame counts. With the default counts, 300 frames go
// into 512 with 212 rows of zeros behind them, and 2000 frames are cut to 1800.
std::pair<std::shared_ptr<MLMultiArray>, std::int64_t>
SenseVoiceManager::runEncoder(const MLMultiArray& features) const {
    constexpr std::int64_t width = SenseVoiceConfig::featureDim;
    // Reading T frames of another width would run past the features.
    if (features.shape().size() != 3 || features.shape()[0] < 1 || features.shape()[2] != width)
        throw ASRError::processingFailed("SenseVoice preprocessor `features` has an unexpected shape");
    std::int64_t frames = features.shape()[1];
    const std::int64_t limit = encoderFrameCounts_.empty() ? SenseVoiceConfig::maxFrames : encoderFrameCounts_.back();
    if (frames > limit) {
        logger_.warning("Audio exceeds max length; truncating " + std::to_string(frames) + " → " +
                        std::to_string(limit) + " frames");
        frames = limit;
    }
    const auto bucket = std::find_if(encoderFrameCounts_.begin(), encoderFrameCounts_.end(),
                                     [&](std::int64_t count) { return count >= frames; });
    // After the cut a count that fits is found whenever the list has entries; the fallback serves
    // an empty list.
    const std::int64_t bucketFrames = bucket == encoderFrameCounts_.end() ? limit : *bucket;

    auto speech = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucketFrames, width},
                                                 MLMultiArrayDataType::float32);
    auto* values = static_cast<float*>(speech->dataPointer());
    // The rows behind the copied frames must be zero, since the copy below fills just the front of
    // the array.
    std::fill_n(values, bucketFrames * width, 0.0f);
    // Cannot exceed the array, because frames is at most bucketFrames. Frames lie one after
    // another, so cutting the audio means copying fewer values from the front.
    const std::int64_t count = frames * width;
    // A raw copy is right just for gapless float32 data; other types or layouts go through
    // value(i), which is read element by element.
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous())
        std::memcpy(values, features.dataPointer(), static_cast<std::size_t>(count) * sizeof(float));
    else
        for (std::int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(features.value(i));

    // speech_lengths carries the real frame count and not the bucket size, so the encoder can tell
    // speech from padding.
    const auto output = models_.encoder->prediction(MLDictionaryFeatureProvider({{"speech", speech},
                                                                                 {"speech_lengths", int32Array(frames)},
                                                                                 {"language", int32Array(language_)},
                                                                                 {"textnorm", int32Array(textNorm_)}}));
    // The output begins with the query frames, so 300 speech frames make 304 valid output frames.
    return {outputArray(*output, "ctc_logits", "SenseVoice encoder produced no `ctc_logits`"),
            frames + SenseVoiceConfig::numQueryTokens};
}

// Greedy CTC decoding: takes the best id of each valid frame, then drops repeats and blanks.
std::string SenseVoiceManager::decodeRaw(const MLMultiArray& logits, std::int64_t validFrames) const {
    if (logits.shape().size() < 3) return {};
    // Logits may have fewer frames than expected, so the smaller number bounds the read.
    const std::int64_t frames = std::min(logits.shape()[1], validFrames);
    std::vector<std::int64_t> kept;
    // No token index is negative, so the first frame cannot be mistaken for a repeat.
    std::int64_t previous = -1;
    for (const std::int64_t id : LogitsArgmax::argmaxPerFrame(logits, frames)) {
        if (id != SenseVoiceConfig::blankId && id != previous) kept.push_back(id);
        // Updated for blanks too, so that a blank separates two equal tokens: 7 7 0 7 keeps 7 7,
        // while 7 7 7 keeps a single 7.
        previous = id;
    }
    return decodeCtcTokenIds(kept, ctcVocabulary_);
}

} // namespace korvane
