/*
 * Converts pulled PCM input in two steps that share the float queue staged_. stage() reads an
 * input buffer, replaces non-finite samples and mixes to the output's channel count;
 * convertChecked() then takes frames from stagedOffset_ on, copies them or runs them through soxr,
 * and writes them in the output's sample type. Once the queue is empty it asks the callback for
 * more. endOfInput_ records that the callback has no more to give, and drained_ that everything
 * held back has come out as well; both last until reset().
 */
#include "platform/audio/PcmConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace platform::audio {

namespace {

// Frames given to and asked of the resampler in one call, whatever the
// ratio and however much room the output has: a ratio of 1:768 must not
// turn one call into gigabytes.
constexpr size_t resamplerBlockFrames = 16384;

} // namespace

// Owns the soxr handle, so that an early return in make() frees it too.
struct PcmConverter::Resampler {
    soxr_t handle = nullptr;
    ~Resampler() {
        if (handle) soxr_delete(handle);
    }
};

std::unique_ptr<PcmConverter> PcmConverter::make(const AudioFormat& inputFormat, const AudioFormat& outputFormat,
                                                 Quality quality) {
    if (!inputFormat.isValid() || !outputFormat.isValid()) return nullptr;
    std::unique_ptr<Resampler> resampler;
    // With equal rates resampler_ stays null, which convertChecked() takes as the sign to copy
    // frames straight through.
    if (inputFormat.sampleRate != outputFormat.sampleRate) {
        resampler = std::make_unique<Resampler>();
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t spec = soxr_quality_spec(quality == Quality::maximum ? SOXR_VHQ : SOXR_HQ, 0);
        // The channel count is the output's, since stage() has already mixed the channels when
        // samples reach the resampler.
        resampler->handle = soxr_create(inputFormat.sampleRate, outputFormat.sampleRate, outputFormat.channelCount,
                                        &error, &io, &spec, nullptr);
        if (error || !resampler->handle) return nullptr;
    }
    return std::unique_ptr<PcmConverter>(new PcmConverter(inputFormat, outputFormat, std::move(resampler)));
}

PcmConverter::PcmConverter(const AudioFormat& inputFormat, const AudioFormat& outputFormat,
                           std::unique_ptr<Resampler> resampler)
    : inputFormat_(inputFormat), outputFormat_(outputFormat), resampler_(std::move(resampler)) {}

// Defined here, where Resampler is a complete type, as std::unique_ptr needs that to delete it.
PcmConverter::~PcmConverter() = default;

// The count of replaced samples is not cleared; it runs on across resets.
void PcmConverter::reset() {
    staged_.clear();
    stagedOffset_ = 0;
    endOfInput_ = false;
    drained_ = false;
    if (resampler_) soxr_clear(resampler_->handle);
}

void PcmConverter::stage(const PcmBuffer& buffer) {
    const auto finiteOrSilence = [this](float value) {
        if (std::isfinite(value)) return value;
        ++nonFiniteSamplesReplaced_;
        return 0.0f;
    };
    uint32_t inputChannels = inputFormat_.channelCount;
    uint32_t outputChannels = outputFormat_.channelCount;
    uint32_t frames = buffer.frameLength();
    // Drop what was consumed before appending, so the staging area never
    // grows beyond one input buffer plus what the resampler left.
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(stagedOffset_ * outputChannels));
    stagedOffset_ = 0;
    size_t base = staged_.size();
    staged_.resize(base + size_t{frames} * outputChannels);
    float* out = staged_.data() + base;
    for (uint32_t frame = 0; frame < frames; ++frame, out += outputChannels) {
        if (outputChannels == 1 && inputChannels > 1) {
            float sum = 0;
            for (uint32_t channel = 0; channel < inputChannels; ++channel) {
                sum += finiteOrSilence(buffer.sample(frame, channel));
            }
            // A replaced sample still counts in the divisor: NaN on one side and 0.8 on the other
            // give 0.4.
            out[0] = sum / static_cast<float>(inputChannels);
        } else if (inputChannels == 1) {
            float value = finiteOrSilence(buffer.sample(frame, 0));
            for (uint32_t channel = 0; channel < outputChannels; ++channel) out[channel] = value;
        } else {
            for (uint32_t channel = 0; channel < outputChannels; ++channel) {
                // With three input channels and two outputs the third is not read, so its
                // non-finite samples are not counted either.
                out[channel] = channel < inputChannels ? finiteOrSilence(buffer.sample(frame, channel)) : 0.0f;
            }
        }
    }
}

PcmConverter::Result PcmConverter::convert(PcmBuffer& output, const InputBlock& input) {
    try {
        return convertChecked(output, input);
    } catch (const std::bad_alloc&) {
        return {OutputStatus::error, PcmConverterError("Out of memory while converting audio")};
    }
}

PcmConverter::Result PcmConverter::convertChecked(PcmBuffer& output, const InputBlock& input) {
    // Set before the format check, so that a failing call does not leave frames of an earlier one
    // looking valid.
    output.setFrameLength(0);
    if (output.format() != outputFormat_) {
        return {OutputStatus::error, PcmConverterError("Output buffer format " + output.format().description() +
                                                       " does not match " + outputFormat_.description())};
    }
    uint32_t channels = outputFormat_.channelCount;
    uint32_t capacity = output.frameCapacity();
    uint32_t produced = 0;
    // Writes at `produced` and advances it. The frames passed must fit the room left, since
    // setSample() does not check the frame index.
    auto emit = [&](const float* samples, size_t frames) {
        for (size_t frame = 0; frame < frames; ++frame, ++produced) {
            for (uint32_t channel = 0; channel < channels; ++channel) {
                output.setSample(produced, channel, samples[frame * channels + channel]);
            }
        }
    };
    auto finish = [&](OutputStatus status) {
        output.setFrameLength(produced);
        return Result{status, std::nullopt};
    };

    // An output that fills up just as the input ends is reported as haveData, and the next call
    // returns endOfStream with no frames. A capacity of 0 gives haveData without asking for input.
    while (produced < capacity) {
        if (drained_) return finish(OutputStatus::endOfStream);
        // stagedOffset_ counts frames, while staged_ holds single samples: 960 stereo samples with
        // an offset of 100 leave 380 frames.
        size_t stagedFrames = staged_.size() / channels - stagedOffset_;
        if (stagedFrames > 0 || endOfInput_) {
            const size_t room = std::min<size_t>(capacity - produced, resamplerBlockFrames);
            if (!resampler_) {
                size_t frames = std::min(room, stagedFrames);
                emit(staged_.data() + stagedOffset_ * channels, frames);
                stagedOffset_ += frames;
                // stagedFrames is the count before the copy, so the pass that copies the last
                // frames does not set this; the pass after it does.
                if (endOfInput_ && stagedFrames == 0) drained_ = true;
                continue;
            }
            produced_.resize(room * channels);
            size_t consumed = 0;
            size_t made = 0;
            // A null input tells soxr that the signal has ended, which makes it release the frames
            // its filter still holds. It is null only when endOfInput_ is set and the queue is
            // empty.
            const float* in = stagedFrames > 0 ? staged_.data() + stagedOffset_ * channels : nullptr;
            const size_t given = std::min(stagedFrames, resamplerBlockFrames);
            soxr_error_t error = soxr_process(resampler_->handle, in, given, &consumed, produced_.data(), room, &made);
            if (error) {
                output.setFrameLength(produced);
                return {OutputStatus::error, PcmConverterError(std::string("Resampling failed: ") + error)};
            }
            // soxr may take fewer frames than it was given; the rest stay staged for the next
            // pass.
            stagedOffset_ += consumed;
            emit(produced_.data(), made);
            // The flush can take several passes and is over when one of them yields nothing.
            if (in == nullptr && made == 0) drained_ = true;
            // Without this test, a pass that neither takes nor makes frames would repeat for ever.
            if (in != nullptr && consumed == 0 && made == 0) {
                output.setFrameLength(produced);
                return {OutputStatus::error, PcmConverterError("Resampling made no progress")};
            }
            continue;
        }

        // Input frames per output frame: from 48000 to 16000 Hz the ratio is 3, so 480 frames
        // still to fill ask for 1440. The clamp keeps the hint at 1 or more and within 32 bits.
        double ratio = inputFormat_.sampleRate / outputFormat_.sampleRate;
        double wanted = std::ceil(static_cast<double>(capacity - produced) * ratio);
        // Applies when the callback returns without setting a status; the call then ends as
        // inputRanDry.
        InputStatus status = InputStatus::noDataNow;
        const PcmBuffer* buffer = input(static_cast<uint32_t>(std::clamp(wanted, 1.0, 4294967295.0)), status);
        switch (status) {
        case InputStatus::haveData:
            if (!buffer || buffer->format() != inputFormat_) {
                output.setFrameLength(produced);
                return {OutputStatus::error,
                        PcmConverterError(buffer ? "Input buffer format " + buffer->format().description() +
                                                       " does not match " + inputFormat_.description()
                                                 : "Input reported data without a buffer")};
            }
            stage(*buffer);
            break;
        case InputStatus::noDataNow:
            return finish(OutputStatus::inputRanDry);
        case InputStatus::endOfStream:
            // No return yet: the next passes flush what the resampler holds, and drained_ then
            // ends the stream.
            endOfInput_ = true;
            break;
        }
    }
    return finish(OutputStatus::haveData);
}

} // namespace platform::audio
