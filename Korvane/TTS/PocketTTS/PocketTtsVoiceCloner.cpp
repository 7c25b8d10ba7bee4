/*
 * Turns a recording into conditioning rows for a voice, and stores such rows in raw float files.
 * The path overload of cloneVoice decodes and resamples the file through loadAudio, then hands the
 * samples to the span overload, which runs the encoder, copies out the frames that cover real
 * audio and, when a projection is given, passes them through reproject. saveVoice and loadVoice
 * work on the finished prompt alone, without the encoder. No state is kept between calls apart
 * from the logger, and a voice made here leaves its cache snapshot null.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceCloner.h"

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"

#include <cblas.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

static_assert(std::endian::native == std::endian::little, "voice files hold little-endian floats copied as they lie");

namespace {

// Values in one conditioning row. It is also the row count of both projection matrices, and
// loadVoice uses it to tell whether a file holds whole frames.
constexpr std::int64_t clonerEmbeddingDim = 1024;
constexpr std::int64_t clonerLatentDim = 32;

// Formats seconds for messages; std::to_string would print six decimals.
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

// The caller must keep `frames` and `width` within the array's shape, since nothing here checks
// them. The result is always packed, with value e of frame f at f * width + e, which is the layout
// reproject and the voice files rely on.
std::vector<float> PocketTtsVoiceCloner::extractConditioning(const MLMultiArray& array, std::int64_t frames,
                                                             std::int64_t width) {
    const auto& strides = array.strides();
    // These defaults describe a packed array and stay in force when fewer than three strides are
    // reported. strides[0] is not needed because batch 0 starts at offset 0.
    std::int64_t frameStride = width;
    std::int64_t elementStride = 1;
    if (strides.size() >= 3) {
        frameStride = strides[1];
        elementStride = strides[2];
    }
    std::vector<float> values(static_cast<std::size_t>(frames * width));
    if (array.dataType() != MLMultiArrayDataType::float32) {
        // Read through the array's own indexing, whatever its layout.
        const auto& shape = array.shape();
        // The flat index counts by the array's own last dimension, not by `width`, so rows still
        // start in the right place when fewer values than a full row are wanted.
        const std::int64_t rowLength = shape.empty() ? 1 : shape.back();
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t e = 0; e < width; ++e)
                values[static_cast<std::size_t>(f * width + e)] = static_cast<float>(array.value(f * rowLength + e));
        return values;
    }
    const auto* data = static_cast<const float*>(array.dataPointer());
    // One block copy is right only when rows touch each other. With width 1024 and a frame stride
    // of 1088, value 2 of frame 1 lies at 1090, while a packed copy would take it from 1026.
    if (frameStride == width && elementStride == 1) {
        std::memcpy(values.data(), data, values.size() * 4);
    } else {
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t e = 0; e < width; ++e)
                values[static_cast<std::size_t>(f * width + e)] = data[f * frameStride + e * elementStride];
    }
    return values;
}

const AppLogger& PocketTtsVoiceCloner::logger() {
    // Built on the first call and shared by all later ones; C++ makes this initialization safe
    // when threads race to it.
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

// Failures of the converter that derive from std::exception are rethrown as a PocketTTSError that
// keeps their text, so callers handle one error type. A file that decodes to nothing is an error
// too, not an empty result.
std::vector<float> PocketTtsVoiceCloner::loadAudio(const fs::path& url) {
    try {
        const AudioConverter converter(static_cast<double>(sampleRate), false);
        std::vector<float> samples = converter.resampleAudioFile(url);
        if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception& error) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const fs::path& audioFile, const platform::coreml::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    return cloneVoice(loadAudio(audioFile), encoder, projection);
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(std::span<const float> samples,
                                                    const platform::coreml::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    // An empty span has duration 0 and stops here, so the copy below always has at least one
    // second of samples to read.
    if (!(duration >= minDurationSeconds))
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) +
                                               "s (minimum " + oneDecimal(minDurationSeconds) + "s required)");
    // Bounds the copy to the encoder's fixed input: a 15 s recording has 360000 samples, of which
    // the first 240000 are used.
    const auto used = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), encoderInputSamples);
    auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, encoderInputSamples},
                                                MLMultiArrayDataType::float32);
    std::memcpy(audio->dataPointer(), samples.data(), static_cast<std::size_t>(used) * 4);
    logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) + "s) padded/truncated to " +
                  std::to_string(encoderInputSamples));

    // The feature names "audio" here and "conditioning" below must match the model's own names
    // exactly.
    MLDictionaryFeatureProvider::Dictionary inputs;
    inputs.emplace("audio", MLFeatureValue(audio));
    auto result = encoder.prediction(MLDictionaryFeatureProvider(inputs));
    auto output = result->featureValue("conditioning");
    if (!output || !output->multiArrayValue())
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    const MLMultiArray& conditioning = *output->multiArrayValue();
    const auto& shape = conditioning.shape();
    // Fewer than three dimensions, or another width, cannot be read as
    // frames of conditioning rows.
    if (shape.size() != 3 || shape[0] < 1)
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: encoder output has " +
                                               std::to_string(shape.size()) + " dimensions, expected [1, T, 1024]");
    const std::int64_t encodedFrames = shape[1];
    const std::int64_t width = shape[2];
    // Rounds up so that a partly filled last frame is kept, then caps at what the encoder
    // returned. 24000 samples give (24000 + 1919) / 1920 = 13 frames, and a full 240000 give 125.
    // Encoder frames past the end of the recording are left out of the prompt.
    const std::int64_t frames = std::min((used + frameSize - 1) / frameSize, encodedFrames);
    logger().info("Encoded to " + std::to_string(encodedFrames) + " frames, using " + std::to_string(frames));
    std::vector<float> values = extractConditioning(conditioning, frames, width);
    if (static_cast<std::int64_t>(values.size()) != frames * width)
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " + std::to_string(values.size()) +
                                               ", expected " + std::to_string(frames * width));
    if (projection) {
        // The matrices have 1024 rows, so another width cannot be multiplied. Without a projection
        // the encoder's width is passed on as it is.
        if (width != clonerEmbeddingDim)
            throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " + std::to_string(width) +
                                                   " values a frame, the projection needs 1024");
        values = reproject(values, frames, *projection);
    }
    PocketTtsVoiceData voice;
    voice.audioPrompt = std::move(values);
    voice.promptLength = frames;
    return voice;
}

// Multiplies in two steps: [frames, 1024] by the first matrix gives [frames, 32], and that by the
// transposed second matrix gives [frames, 1024] again. Each output row is therefore a mix of the
// 32 columns of targetProj.
std::vector<float> PocketTtsVoiceCloner::reproject(const std::vector<float>& conditioning, std::int64_t frames,
                                                   const SpeakerProjection& projection) {
    constexpr std::size_t matrix = clonerEmbeddingDim * clonerLatentDim;
    // BLAS gets bare pointers and checks no buffer lengths, so wrong sizes must be caught before
    // the calls or they would read out of bounds.
    if (projection.encoderRecoverPinv.size() != matrix || projection.targetProj.size() != matrix ||
        conditioning.size() != static_cast<std::size_t>(frames * clonerEmbeddingDim))
        throw PocketTTSError::processingFailed("PocketTTS speaker projection needs two 1024 x 32 matrices");
    const int f = static_cast<int>(frames);
    std::vector<float> latent(static_cast<std::size_t>(frames * clonerLatentDim));
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, f, clonerLatentDim, clonerEmbeddingDim, 1.0f, conditioning.data(),
                clonerEmbeddingDim, projection.encoderRecoverPinv.data(), clonerLatentDim, 0.0f, latent.data(), clonerLatentDim);
    std::vector<float> result(static_cast<std::size_t>(frames * clonerEmbeddingDim));
    // targetProj is stored as 1024 x 32, hence CblasTrans with a leading dimension of 32, the
    // stored row length, not 1024.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, f, clonerEmbeddingDim, clonerLatentDim, 1.0f, latent.data(), clonerLatentDim,
                projection.targetProj.data(), clonerLatentDim, 0.0f, result.data(), clonerEmbeddingDim);
    return result;
}

void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const fs::path& url) {
    std::string bytes(voice.audioPrompt.size() * 4, '\0');
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), voice.audioPrompt.data(), bytes.size());
    std::ofstream out(url, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the stream is tested only afterwards; a test before
    // it could miss a full disk.
    out.close();
    if (!out)
        throw std::filesystem::filesystem_error("cannot write voice file", url,
                                                std::make_error_code(std::errc::io_error));
    logger().info("Saved voice to " + url.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const fs::path& url) {
    const std::string bytes = readModelFile(url, ModelFileLimits::tensorBytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    // 8192 bytes are 2048 floats and pass as 2 frames; 6000 bytes are 1500 floats and fail. Files
    // of 0 to 3 bytes need the first test, because their 0 floats would pass the remainder test.
    if (size < 4 || (size / 4) % clonerEmbeddingDim != 0)
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(size) +
                                               " bytes (not divisible by embedding dim 1024)");
    // One frame takes 1024 floats of 4 bytes, or 4096 bytes.
    const std::int64_t frames = size / 4096;
    // 126 frames would start at 516096 bytes, so this is the last size that still counts as 125
    // frames.
    if (size > 516095)
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
    PocketTtsVoiceData voice;
    // The division drops up to 3 trailing bytes, which the test above lets through, and the copy
    // is sized from the vector so it leaves them out as well.
    voice.audioPrompt.resize(static_cast<std::size_t>(size / 4));
    std::memcpy(voice.audioPrompt.data(), bytes.data(), voice.audioPrompt.size() * 4);
    voice.promptLength = frames;
    logger().info("Loaded voice from " + url.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(size / 1024) + " KB)");
    return voice;
}

} // namespace korvane
