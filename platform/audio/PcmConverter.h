#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform::audio {

// A conversion that failed, in the converter's own words.
class PcmConverterError : public std::runtime_error {
public:
    explicit PcmConverterError(const std::string& description) : std::runtime_error(description) {}

    std::string localizedDescription() const { return what(); }
};

// Converts a stream of PCM buffers between two formats: sample type, channel
// layout, channel count and sample rate. Input is pulled through a callback;
// the resampler keeps its state between calls, so a stream fed buffer by
// buffer comes out as if converted in one piece once the end of the stream
// has been signalled and everything flushed.
//
// Channels: several channels become one as their mean (two channels:
// (left + right) / 2), which keeps a voice heard on both sides at its level
// and cannot clip; one channel is copied to every output channel; otherwise
// output channel i takes input channel i, and channels the input lacks are
// silent.
//
// NaN and infinite input samples are taken as silence (0), so that one of
// them cannot turn a resampler's whole filter length into NaN.
class PcmConverter {
public:
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus { haveData, inputRanDry, endOfStream, error };
    enum class Quality { high, maximum };

    // Asked for input when the converter needs more: set `status`; with
    // `haveData` return a buffer in the input format, which need stay valid
    // only until the callback returns. `frames` is a hint of how many would
    // fill the output.
    using InputBlock = std::function<const PcmBuffer*(uint32_t frames, InputStatus& status)>;

    struct Result {
        OutputStatus status = OutputStatus::haveData;
        // Set with `error` when the converter can say what went wrong.
        std::optional<PcmConverterError> error;
    };

    // None when either format is not valid or the resampler cannot be made.
    static std::unique_ptr<PcmConverter> make(const AudioFormat& inputFormat, const AudioFormat& outputFormat,
                                              Quality quality = Quality::high);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    const AudioFormat& inputFormat() const { return inputFormat_; }
    const AudioFormat& outputFormat() const { return outputFormat_; }

    // Fills `output` (in the output format) from its start, asking `input`
    // for buffers as needed. `haveData`: the output is full and more may
    // follow; `inputRanDry`: the input had nothing more for now, and the
    // output holds what could be made; `endOfStream`: the input ended and
    // everything is out. After the end of the stream, `reset()` starts anew.
    Result convert(PcmBuffer& output, const InputBlock& input);

    // Forgets buffered input and the resampler's state.
    void reset();

    // Input samples taken as silence so far because they were NaN or
    // infinite.
    int64_t nonFiniteSamplesReplaced() const { return nonFiniteSamplesReplaced_; }

private:
    struct Resampler;
    PcmConverter(const AudioFormat& inputFormat, const AudioFormat& outputFormat, std::unique_ptr<Resampler> resampler);
    void stage(const PcmBuffer& buffer);
    Result convertChecked(PcmBuffer& output, const InputBlock& input);

    AudioFormat inputFormat_;
    AudioFormat outputFormat_;
    std::unique_ptr<Resampler> resampler_;
    // Input not yet consumed, already mixed to the output's channel count,
    // interleaved 32-bit float.
    std::vector<float> staged_;
    size_t stagedOffset_ = 0;
    std::vector<float> produced_;
    bool endOfInput_ = false;
    bool drained_ = false;
    int64_t nonFiniteSamplesReplaced_ = 0;
};

} // namespace platform::audio
