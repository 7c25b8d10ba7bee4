/*
 * Turns PCM buffers, capture sample buffers, audio files and plain float arrays into one vector of
 * Float32 samples at the target rate. Whole buffers go through convertBuffer, which hands the
 * buffer to a PcmConverter once and drains the output slice by slice, or branches to
 * linearResample for three or more channels. Files and float arrays go through streamResample,
 * which pulls mono chunks from a callback until it gives none. The PcmConverter loops of both
 * routes gather channel 0 with appendChannelZero, and the number of samples silenced on the way is
 * logged once at the end.
 */
#include "Korvane/Audio/AudioConverter.h"

#include "Korvane/Audio/AudioConverterError.h"
#include "Korvane/Audio/AudioFileWarnings.h"
#include "Korvane/Shared/DecimalText.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/NonFiniteSamples.h"
#include "platform/audio/PcmConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>

namespace korvane {

using platform::audio::AudioFileError;
using platform::audio::AudioFileReader;
using platform::audio::AudioFormat;
using platform::audio::CaptureSampleBuffer;
using platform::audio::CommonFormat;
using platform::audio::PcmBuffer;
using platform::audio::PcmConverter;

namespace {

// Held as a double because the largest int64_t has no exact double: a value must compare below
// this before it is cast to int64_t.
constexpr double int64Limit = 9223372036854775808.0; // 2^63
// PcmBuffer::make takes its capacity as uint32_t, so frame counts are checked against this before
// they are narrowed.
constexpr int64_t uint32Limit = 4294967295;

// The most a result reserves ahead of its samples (64 MiB): a length a
// header claims is no promise that the samples will come.
constexpr double reservationLimit = 16777216;
// Bytes of one read from a file, whatever its rate and channels claim.
constexpr uint64_t readBufferBytes = 4194304;

float finiteOrSilence(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

// The first `frameLength()` samples of channel 0; nothing when the buffer
// holds no 32-bit floats. With `silencing`, non-finite ones become 0 and
// their number is given.
int64_t appendChannelZero(const PcmBuffer& buffer, std::vector<float>& to, bool silencing = false) {
    const float* data = buffer.floatChannelData(0);
    const uint32_t frames = buffer.frameLength();
    if (data == nullptr || frames == 0) return 0;
    // Remembered as an index, not a pointer, since the appends below may reallocate the vector. It
    // also keeps the silencing away from samples appended by earlier calls.
    const size_t start = to.size();
    const AudioFormat& format = buffer.format();
    // With one channel, or with a separate plane per channel, the samples of channel 0 lie next to
    // each other and can be taken as one block.
    if (!format.interleaved || format.channelCount == 1) {
        to.insert(to.end(), data, data + frames);
    } else {
        // Interleaved channels alternate, so channel 0 is one sample in every channelCount: for
        // stereo the indexes read are 0, 2, 4 and so on.
        const uint32_t stride = format.channelCount;
        for (uint32_t frame = 0; frame < frames; ++frame) to.push_back(data[size_t{frame} * stride]);
    }
    return silencing ? platform::audio::silenceNonFiniteSamples(to.data() + start, to.size() - start) : 0;
}

// Reads one sample in either layout. Interleaved, frame 2 of channel 1 among 3 channels is at
// index 2 * 3 + 1 = 7. Nothing is checked here: the caller must know that the buffer holds floats
// and that frame and channel are in range.
float floatSample(const PcmBuffer& buffer, uint32_t frame, uint32_t channel) {
    const AudioFormat& format = buffer.format();
    if (format.interleaved) return buffer.floatChannelData(0)[size_t{frame} * format.channelCount + channel];
    return buffer.floatChannelData(channel)[frame];
}

// Builds the error for the caller to throw; a result without an error of its own gives one with no
// description.
AudioConverterError conversionFailure(const PcmConverter::Result& result) {
    if (result.error) return AudioConverterError::conversionFailed(result.error->localizedDescription());
    return AudioConverterError::conversionFailed(std::nullopt);
}

} // namespace

AudioFormat AudioConverter::defaultTargetFormat() {
    return {CommonFormat::pcmFloat32, 16000.0, 1, false};
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat.value_or(defaultTargetFormat())), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : AudioConverter(AudioFormat{CommonFormat::pcmFloat32, sampleRate, 1, false}, debug) {}

// All four fields must agree, so even interleaved mono counts as different from a non-interleaved
// mono target and is sent through conversion.
bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
    // A NaN rate compares unequal to everything, itself included.
    return format.sampleRate == targetFormat_.sampleRate && format.channelCount == targetFormat_.channelCount &&
           format.commonFormat == targetFormat_.commonFormat && format.interleaved == targetFormat_.interleaved;
}

// Gives channel 0 as it stands: other channels are dropped, not mixed in, and non-finite samples
// are kept. A buffer without 32-bit floats gives an empty vector.
std::vector<float> AudioConverter::extractFloatArray(const PcmBuffer& buffer) {
    std::vector<float> result;
    appendChannelZero(buffer, result);
    return result;
}

// A count of zero logs nothing, so callers pass their totals without testing them first.
void AudioConverter::warnOfNonFiniteSamples(int64_t count, const std::string& source) const {
    if (count <= 0) return;
    logger_.warning(source + " held " + std::to_string(count) + " NaN or infinite samples; they are taken as silence");
}

std::vector<float> AudioConverter::resampleBuffer(const PcmBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) return extractFloatArray(buffer);
    return convertBuffer(buffer, targetFormat_, defaultOutputSliceFrames);
}

std::vector<float> AudioConverter::convertBuffer(const PcmBuffer& buffer, const AudioFormat& format,
                                                 int64_t outputSliceFrames) const {
    // The manual path takes just the sample rate from the format and always gives mono. Below this
    // line a target with two channels still yields channel 0 alone.
    if (buffer.format().channelCount >= 3) return linearResample(buffer, format);

    auto converter = PcmConverter::make(buffer.format(), format, PcmConverter::Quality::maximum);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    const double ratio = format.sampleRate / buffer.format().sampleRate;
    const double expectedValue = std::ceil(static_cast<double>(buffer.frameLength()) * ratio);
    // Rates of zero or NaN end up here as an infinite or NaN count. The margin of 4096 keeps the
    // addition to `expected` below from overflowing int64_t.
    if (!std::isfinite(expectedValue) || expectedValue >= int64Limit - 4096 || expectedValue < -int64Limit) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    const auto expected = static_cast<int64_t>(expectedValue);
    // The output buffer is one slice, not the whole result. For 48000 frames going from 48 kHz to
    // 16 kHz, `expected` is 16000, so the slice is at most 20096 frames, and it never drops below
    // 4096 however short the input is.
    const int64_t capacity = std::max<int64_t>(4096, std::min(outputSliceFrames, expected + 4096));
    if (capacity > uint32Limit) throw AudioConverterError::failedToCreateBuffer();
    auto output = PcmBuffer::make(format, static_cast<uint32_t>(capacity));
    if (!output) throw AudioConverterError::failedToCreateBuffer();

    std::vector<float> result;
    result.reserve(static_cast<size_t>(std::max<int64_t>(0, expected)));
    int64_t nonFinite = 0;

    std::mutex deliveredLock;
    bool delivered = false;
    // Hands over the caller's buffer on the first call and reports the end of the stream on later
    // ones. Without the flag the converter would be fed the same audio again and the loop below
    // would not end. The lock keeps the handover single even if calls come from different threads.
    const PcmConverter::InputBlock input = [&](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
        std::lock_guard guard(deliveredLock);
        if (delivered) {
            status = PcmConverter::InputStatus::endOfStream;
            return nullptr;
        }
        delivered = true;
        status = PcmConverter::InputStatus::haveData;
        return &buffer;
    };

    // One round fills at most one slice, so the rounds go on until the converter reports the end
    // of the stream.
    for (;;) {
        output->setFrameLength(0);
        const auto converted = converter->convert(*output, input);
        if (converted.status == PcmConverter::OutputStatus::error) throw conversionFailure(converted);
        // Appended before the end is tested, because the round that reports the end may still
        // carry the last samples.
        nonFinite += appendChannelZero(*output, result, true);
        if (converted.status == PcmConverter::OutputStatus::endOfStream) break;
    }
    // Adds up two separate counts: samples found non-finite in the output, and those the converter
    // says it replaced itself.
    warnOfNonFiniteSamples(nonFinite + converter->nonFiniteSamplesReplaced(), "The audio buffer");

    if (debug_) {
        const double frames = buffer.frameLength();
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(result.size()) +
                      " samples, ratio: " + decimalText(static_cast<double>(result.size()) / frames));
    }
    return result;
}

// Averages the channels to mono, then interpolates linearly between neighbouring samples to reach
// the target rate. It needs 32-bit float input: a buffer without float data is refused, even when
// it has no frames to read.
std::vector<float> AudioConverter::linearResample(const PcmBuffer& buffer, const AudioFormat& format) const {
    const AudioFormat& source = buffer.format();
    if (buffer.floatChannelData(0) == nullptr) throw AudioConverterError::failedToCreateBuffer();

    const uint32_t frames = buffer.frameLength();
    const uint32_t channels = source.channelCount;
    const float scale = 1.0f / static_cast<float>(channels);
    std::vector<float> mono(frames);
    int64_t nonFinite = 0;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (uint32_t channel = 0; channel < channels; ++channel) {
            const float value = floatSample(buffer, frame, channel);
            nonFinite += std::isfinite(value) ? 0 : 1;
            // Silenced before it is added, since a single NaN would otherwise wipe out the other
            // channels of the frame.
            sum += finiteOrSilence(value);
        }
        // Finite samples can still add up to infinity when they are huge, so the average is
        // checked once more. Such a frame becomes 0 but is not part of the logged count.
        mono[frame] = finiteOrSilence(sum * scale);
    }
    warnOfNonFiniteSamples(nonFinite, "The audio buffer");
    if (format.sampleRate == source.sampleRate) return mono;

    // Source frames advanced per output sample: 3 for 48 kHz to 16 kHz, 0.5 for 8 kHz to 16 kHz.
    const double step = source.sampleRate / format.sampleRate;
    const double countValue = std::trunc(static_cast<double>(frames) / step);
    // Written as a negated comparison so that NaN, for which every ordering test is false, is
    // refused as well.
    if (!(countValue >= 0) || countValue >= int64Limit) throw AudioConverterError::failedToCreateBuffer();
    const auto outCount = static_cast<int64_t>(countValue);
    std::vector<float> result(static_cast<size_t>(outCount));
    for (int64_t j = 0; j < outCount; ++j) {
        // Computed from `j` each time rather than by adding `step` repeatedly, so rounding errors
        // do not build up over long audio.
        const double position = static_cast<double>(j) * step;
        const auto k = static_cast<int64_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        // From 44.1 kHz to 16 kHz the step is 2.75625, so output 1 lies at k = 2 with fraction
        // 0.75625 and mixes 0.24375 of mono[2] with 0.75625 of mono[3].
        if (k < static_cast<int64_t>(frames) - 1) {
            result[j] = mono[k] * (1 - fraction) + mono[k + 1] * fraction;
        } else if (k < static_cast<int64_t>(frames)) {
            // The last source sample has no right neighbour and is repeated: with 4 frames and a
            // step of 0.5, output 7 lies at 3.5 and takes mono[3].
            result[j] = mono[k];
        } else {
            result[j] = 0;
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      decimalText(source.sampleRate) + "Hz → " + decimalText(format.sampleRate) + "Hz");
    }
    return result;
}

// Changes layout, sample type and channel count but keeps the sample rate, so the file path can
// leave the rate change to streamResample. An empty buffer returns before its format is looked at
// and so never throws.
std::vector<float> AudioConverter::extractMonoFloat32(const PcmBuffer& buffer) {
    if (buffer.frameLength() == 0) return {};
    const AudioFormat& source = buffer.format();
    if (source.channelCount == 1 && source.commonFormat == CommonFormat::pcmFloat32 && !source.interleaved) {
        return extractFloatArray(buffer);
    }

    const AudioFormat mono{CommonFormat::pcmFloat32, source.sampleRate, 1, false};
    if (!mono.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    auto converter = PcmConverter::make(source, mono);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    // As the rate stays the same, a buffer with the input's capacity and a single convert call
    // serve here, without the draining loop of convertBuffer.
    auto output = PcmBuffer::make(mono, buffer.frameCapacity());
    if (!output) throw AudioConverterError::failedToCreateBuffer();

    bool delivered = false;
    const auto converted =
        converter->convert(*output, [&](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
            if (delivered) {
                status = PcmConverter::InputStatus::endOfStream;
                return nullptr;
            }
            delivered = true;
            status = PcmConverter::InputStatus::haveData;
            return &buffer;
        });
    if (converted.status == PcmConverter::OutputStatus::error) throw conversionFailure(converted);
    return extractFloatArray(*output);
}

// The callback gives up to `maxChunkFrames` mono samples at a time and std::nullopt at the end; an
// empty chunk does not end the stream. A chunk's memory has to last just until the next call.
// `expectedInputFrames` steers the reservation and the debug line, so a wrong length does not
// change the samples returned.
std::vector<float> AudioConverter::streamResample(double from, double to, int64_t expectedInputFrames,
                                                  int64_t maxChunkFrames, const NextChunk& nextChunk) const {
    const double ratio = to / from;
    const double reserveValue = std::ceil(static_cast<double>(expectedInputFrames) * ratio) + 4096;
    // Also catches NaN and infinity, which come from a source rate of zero.
    if (!(reserveValue < int64Limit)) throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> result;
    // Just a head start: the vector still grows past the limit if the samples do come.
    if (reserveValue > 0) result.reserve(static_cast<size_t>(std::min(reserveValue, reservationLimit)));

    // With equal rates no converter is built and the chunks are joined as they are, apart from
    // non-finite samples, which become 0.
    if (from == to) {
        int64_t nonFinite = 0;
        while (auto chunk = nextChunk()) {
            const size_t start = result.size();
            result.insert(result.end(), chunk->begin(), chunk->end());
            nonFinite += platform::audio::silenceNonFiniteSamples(result.data() + start, chunk->size());
        }
        warnOfNonFiniteSamples(nonFinite, "The audio");
        return result;
    }

    const AudioFormat inputFormat{CommonFormat::pcmFloat32, from, 1, false};
    const AudioFormat outputFormat{CommonFormat::pcmFloat32, to, 1, false};
    if (!inputFormat.isValid() || !outputFormat.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    auto converter = PcmConverter::make(inputFormat, outputFormat, PcmConverter::Quality::maximum);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    const int64_t chunkFrames = std::max<int64_t>(1, maxChunkFrames);
    if (chunkFrames > uint32Limit) throw AudioConverterError::failedToCreateBuffer();
    const double outputValue = std::ceil(ratio * static_cast<double>(chunkFrames));
    // The upper bound is 2^32 - 4096: the largest whole number that passes, 4294963199, plus the
    // 4096 spare frames added below makes exactly 4294967295.
    if (!(outputValue >= 0 && outputValue < 4294963200.0)) throw AudioConverterError::failedToCreateBuffer();
    auto inputBuffer = PcmBuffer::make(inputFormat, static_cast<uint32_t>(chunkFrames));
    auto outputBuffer = PcmBuffer::make(outputFormat, static_cast<uint32_t>(outputValue) + 4096);
    if (!inputBuffer || !outputBuffer) throw AudioConverterError::failedToCreateBuffer();

    std::mutex endLock;
    bool ended = false;
    std::mutex errorLock;
    std::exception_ptr inputError;
    // Ends the input for good, with or without an error. The error is stored before `ended` is
    // set, and the two locks are held one after the other, never together.
    auto finishInput = [&](std::exception_ptr error) {
        if (error) {
            std::lock_guard guard(errorLock);
            inputError = error;
        }
        std::lock_guard guard(endLock);
        ended = true;
    };
    const PcmConverter::InputBlock input = [&](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
        // Set first so that each early return with no buffer already reads as the end of the
        // stream; it changes to haveData once a chunk has been copied.
        status = PcmConverter::InputStatus::endOfStream;
        {
            std::lock_guard guard(endLock);
            // After the end or a failure the callback is not called again, however often the
            // converter asks.
            if (ended) return nullptr;
        }
        for (;;) {
            std::optional<std::span<const float>> chunk;
            try {
                chunk = nextChunk();
            } catch (...) {
                // The exception is parked instead of passing through the converter's own code; the
                // loop below throws it again once convert has returned.
                finishInput(std::current_exception());
                return nullptr;
            }
            if (!chunk) {
                finishInput(nullptr);
                return nullptr;
            }
            // Asks again, as handing the converter an empty buffer could be taken for something
            // other than "more to come".
            if (chunk->empty()) continue;
            float* destination = inputBuffer->floatChannelData(0);
            // The same input buffer serves each chunk, so one longer than the `maxChunkFrames` it
            // was sized for is an error and is not cut down.
            if (chunk->size() > inputBuffer->frameCapacity() || destination == nullptr) {
                finishInput(std::make_exception_ptr(AudioConverterError::failedToCreateBuffer()));
                return nullptr;
            }
            std::memcpy(destination, chunk->data(), chunk->size_bytes());
            inputBuffer->setFrameLength(static_cast<uint32_t>(chunk->size()));
            status = PcmConverter::InputStatus::haveData;
            return inputBuffer.get();
        }
    };

    int64_t nonFiniteOutput = 0;
    for (;;) {
        outputBuffer->setFrameLength(0);
        const auto converted = converter->convert(*outputBuffer, input);
        {
            std::lock_guard guard(errorLock);
            // Tested before the converter's status: to the converter a failed callback looks like
            // an ordinary end, and without this check the shortened audio would be returned as if
            // complete.
            if (inputError) std::rethrow_exception(inputError);
        }
        if (converted.status == PcmConverter::OutputStatus::error) throw conversionFailure(converted);
        nonFiniteOutput += appendChannelZero(*outputBuffer, result, true);
        if (converted.status == PcmConverter::OutputStatus::endOfStream) break;
    }
    warnOfNonFiniteSamples(nonFiniteOutput + converter->nonFiniteSamplesReplaced(), "The audio");

    if (debug_) {
        // At least 1, so an expected length of zero does not divide by zero.
        const double expected = static_cast<double>(std::max<int64_t>(1, expectedInputFrames));
        logger_.debug("Audio resample: " + std::to_string(expectedInputFrames) + " samples → " +
                      std::to_string(result.size()) +
                      " samples, ratio: " + decimalText(static_cast<double>(result.size()) / expected));
    }
    return result;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url,
                                                     platform::audio::AudioFileReadOptions readOptions) const {
    AudioFileReader file(url, readOptions);
    const AudioFormat& source = file.processingFormat();
    const double rate = source.sampleRate;
    // Keeps the cast of the rate to uint32_t below within range.
    if (std::trunc(rate) > static_cast<double>(uint32Limit)) throw AudioConverterError::failedToCreateBuffer();
    // One second per read, and never fewer than 4096 frames, but never more
    // than 4 MiB of samples, whatever rate and channels the header claims.
    const auto byteLimit =
        static_cast<uint32_t>(readBufferBytes / (uint64_t{sizeof(float)} * std::max<uint32_t>(1, source.channelCount)));
    // For 48 kHz stereo the byte limit is 4194304 / 8 = 524288 frames and a read takes 48000. With
    // 2048 channels the limit is 512 frames and wins even over the minimum of 4096.
    const uint32_t chunkFrames = std::min(std::max<uint32_t>(4096, static_cast<uint32_t>(rate)), byteLimit);
    auto readBuffer = PcmBuffer::make(source, chunkFrames);
    if (!readBuffer) throw AudioConverterError::failedToCreateBuffer();

    bool anyAudioRead = false;
    // Lives outside the callback because the span it returns points into this vector; the next
    // call overwrites it.
    std::vector<float> chunk;
    // Read until the reader gives no more: it stops at the length itself,
    // and says so where the audio ends before it.
    const NextChunk next = [&]() -> std::optional<std::span<const float>> {
        try {
            file.read(*readBuffer, chunkFrames);
        } catch (const AudioFileError& error) {
            // With nothing read yet there is no audio to save, so the reader's error goes on to
            // the caller.
            if (!anyAudioRead) throw;
            // A recording cut short (a crash, a damaged tail) is still worth
            // transcribing, but the cut must not pass unnoticed.
            warnOfReadFailureAfterAudio(file, url.string(), error.localizedDescription(), logger_);
            // Ends the stream normally, so what was read before the failure is still resampled and
            // returned.
            return std::nullopt;
        }
        if (readBuffer->frameLength() == 0) return std::nullopt;
        anyAudioRead = true;
        // The mono copy is made with the capacity of `readBuffer`, so it cannot exceed the
        // `chunkFrames` that streamResample allows per chunk.
        chunk = extractMonoFloat32(*readBuffer);
        return std::span<const float>(chunk);
    };
    std::vector<float> result;
    try {
        result = streamResample(rate, targetFormat_.sampleRate, file.length(), chunkFrames, next);
    } catch (const std::bad_alloc&) {
        // The reader bounds the audio by the duration allowed; a result of
        // that size may still not fit the memory there is.
        throw AudioConverterError::failedToCreateBuffer();
    }
    // The reader's own replacements are reported under the file's path, apart from the count
    // streamResample logs. Both calls wait until the reading is over, when the reader's findings
    // cover the whole file.
    warnOfNonFiniteSamples(file.nonFiniteSamplesReplaced(), url.string());
    warnOfAudioFileRepairs(file, url.string(), logger_);
    return result;
}

// A relative path is resolved against the current working directory; the read options are the
// defaults.
std::vector<float> AudioConverter::resampleAudioFilePath(const std::string& path) const {
    return resampleAudioFile(std::filesystem::absolute(path));
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    // Empty input returns before the sample rate is looked at, so it gives an empty result for any
    // rate.
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate) return {samples.begin(), samples.end()};
    // Samples are known to be present here, so a slice has at least one frame, and short input
    // does not get a full-size buffer.
    const auto sliceFrames = static_cast<int64_t>(std::min<size_t>(samples.size(), defaultOutputSliceFrames));
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate, sliceFrames);
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double from, double to,
                                                       int64_t sliceFrames) const {
    size_t position = 0;
    // Walks the samples as views, without copying: 10 samples in slices of 4 come out as 4, 4 and
    // 2. `sliceFrames` must be at least 1, because with 0 the position would never move and the
    // empty chunks would never end.
    const NextChunk next = [&]() -> std::optional<std::span<const float>> {
        if (position >= samples.size()) return std::nullopt;
        const size_t count = std::min(samples.size() - position, static_cast<size_t>(sliceFrames));
        auto slice = samples.subspan(position, count);
        position += count;
        return slice;
    };
    return streamResample(from, to, static_cast<int64_t>(samples.size()), sliceFrames, next);
}

// Copies the captured audio into a new buffer in its own format, which the caller then owns. A
// missing format and an invalid one give different errors, both before anything is allocated.
std::unique_ptr<PcmBuffer> AudioConverter::extractAVAudioPCMBuffer(const CaptureSampleBuffer& sampleBuffer) const {
    const auto& description = sampleBuffer.formatDescription();
    if (!description) throw AudioConverterError::sampleBufferFormatMissing();
    if (!description->isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    const int64_t frames = sampleBuffer.numSamples();
    if (frames < 0 || frames > uint32Limit) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = PcmBuffer::make(*description, static_cast<uint32_t>(frames));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    // The length is set before the copy, so the buffer already spans the frames to be filled. If
    // the copy fails, the exception discards the buffer and carries the status code.
    buffer->setFrameLength(static_cast<uint32_t>(frames));
    if (frames > 0) {
        const int32_t status = sampleBuffer.copyPcmData(static_cast<uint32_t>(frames), *buffer);
        if (status != CaptureSampleBuffer::statusSuccess) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

// Goes to convertBuffer even when the format already matches the target, unlike resampleBuffer.
// The extracted buffer is a temporary that lives until the conversion has returned.
std::vector<float> AudioConverter::resampleSampleBuffer(const CaptureSampleBuffer& sampleBuffer) const {
    return convertBuffer(*extractAVAudioPCMBuffer(sampleBuffer), targetFormat_, defaultOutputSliceFrames);
}

} // namespace korvane
