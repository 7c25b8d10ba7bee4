/*
 * Drives PcmConverter through its pull interface, in which convert fills an output buffer and asks
 * a callback for input as it needs it. The callback's input status says whether data came, none is
 * there yet or the stream is over, and the output status says why convert stopped. The tests cover
 * resampling across buffer seams, the order of statuses over a stream's life, channel mixing and
 * refused buffers.
 */
#include "platform/audio/PcmConverter.h"

#include "platform/testing/AudioSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::audio {
namespace {

using platform::testing::peakFrequency;
using platform::testing::sine;

// Copies `frames` samples from `offset` on into a new buffer that the caller owns. The range must
// lie inside `samples` and the rate must be valid, as neither is checked here. The samples are
// written before the frame length is set, so setSample has to accept frames up to the capacity.
std::unique_ptr<PcmBuffer> monoBuffer(const std::vector<float>& samples, double rate, size_t offset, size_t frames) {
    auto buffer = PcmBuffer::make(AudioFormat::standard(rate, 1), static_cast<uint32_t>(frames));
    for (size_t i = 0; i < frames; ++i) buffer->setSample(static_cast<uint32_t>(i), 0, samples[offset + i]);
    buffer->setFrameLength(static_cast<uint32_t>(frames));
    return buffer;
}

// Converts `samples` handed over in pieces of `piece` frames, each piece in
// its own round of conversions that ends when the input runs dry, then
// flushes; returns the output's first channel.
std::vector<float> convertInPieces(PcmConverter& converter, const std::vector<float>& samples, size_t piece,
                                   uint32_t outputCapacity) {
    std::vector<float> result;
    auto output = PcmBuffer::make(converter.outputFormat(), outputCapacity);
    // Appends to the vector above. The loops below name their conversion result `result` too,
    // which hides the vector there but not in this lambda.
    auto collect = [&] {
        for (uint32_t i = 0; i < output->frameLength(); ++i) result.push_back(output->sample(i, 0));
    };
    // `piece` must not be 0, or the loop would never advance. The last piece may be shorter: 96000
    // samples in pieces of 1024 end with one of 768.
    for (size_t offset = 0; offset < samples.size(); offset += piece) {
        auto input =
            monoBuffer(samples, converter.inputFormat().sampleRate, offset, std::min(piece, samples.size() - offset));
        // Starts afresh for each piece but lasts over all the convert calls of its round, so the
        // piece is handed over once however often the callback runs.
        bool supplied = false;
        while (true) {
            auto result = converter.convert(*output, [&](uint32_t, PcmConverter::InputStatus& status) {
                if (supplied) {
                    status = PcmConverter::InputStatus::noDataNow;
                    // The casts give both returns one type, which a lambda without a declared
                    // return type needs.
                    return static_cast<const PcmBuffer*>(nullptr);
                }
                supplied = true;
                status = PcmConverter::InputStatus::haveData;
                return static_cast<const PcmBuffer*>(input.get());
            });
            EXPECT_FALSE(result.error.has_value());
            // Collected before the status is looked at, because a call that runs dry can still
            // have written frames.
            collect();
            if (result.status != PcmConverter::OutputStatus::haveData) {
                EXPECT_EQ(result.status, PcmConverter::OutputStatus::inputRanDry);
                break;
            }
        }
    }
    // Signalling the end lets out what the converter still holds back. One output buffer may be
    // too small for that, so the calls go on while it reports haveData.
    while (true) {
        auto result = converter.convert(*output, [](uint32_t, PcmConverter::InputStatus& status) {
            status = PcmConverter::InputStatus::endOfStream;
            return static_cast<const PcmBuffer*>(nullptr);
        });
        collect();
        if (result.status != PcmConverter::OutputStatus::haveData) {
            EXPECT_EQ(result.status, PcmConverter::OutputStatus::endOfStream);
            break;
        }
    }
    return result;
}

TEST(PcmConverter, ResamplesAStreamFedBufferByBufferAsIfInOnePiece) {
    auto samples = sine(1000, 48000, 48000 * 2);
    AudioFormat from = AudioFormat::standard(48000, 1);
    AudioFormat to{CommonFormat::pcmFloat32, 16000, 1, false};

    auto piecewise = PcmConverter::make(from, to);
    auto whole = PcmConverter::make(from, to);
    ASSERT_NE(piecewise, nullptr);
    // At a third of the rate, 1024 frames make 341 1/3 output frames, so pieces end between output
    // frames and the converter has to carry its position over the seams. The reference gets all
    // its input at once, with room for more than the 32000 frames expected.
    auto streamed = convertInPieces(*piecewise, samples, 1024, 373);
    auto reference = convertInPieces(*whole, samples, samples.size(), 40000);

    EXPECT_NEAR(static_cast<double>(streamed.size()), 32000.0, 2.0);
    ASSERT_EQ(streamed.size(), reference.size());
    double largest = 0;
    for (size_t i = 0; i < streamed.size(); ++i)
        largest = std::max(largest, double(std::fabs(streamed[i] - reference[i])));
    EXPECT_LT(largest, 1e-5);
    EXPECT_DOUBLE_EQ(peakFrequency(streamed, 16000, 500, 2000, 10), 1000);
    // No click at the seams: the steady part keeps the sine's amplitude.
    for (size_t i = 1000; i + 1000 < streamed.size(); ++i) ASSERT_LT(std::fabs(streamed[i]), 0.51f) << i;
}

TEST(PcmConverter, ReportsEachOutputStatus) {
    // The rates are equal, so frames map one to one and the counts below are exact: 500 in, 300
    // out, then 200.
    auto converter = PcmConverter::make(AudioFormat::standard(16000, 1), {CommonFormat::pcmInt16, 16000, 1, false});
    ASSERT_NE(converter, nullptr);
    auto output = PcmBuffer::make(converter->outputFormat(), 300);
    auto input = monoBuffer(std::vector<float>(500, 0.25f), 16000, 0, 500);
    // Only the first request gets the buffer, and later ones get noDataNow.
    int requests = 0;
    auto feedOnce = [&](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
        if (requests++ == 0) {
            status = PcmConverter::InputStatus::haveData;
            return input.get();
        }
        status = PcmConverter::InputStatus::noDataNow;
        return nullptr;
    };
    auto first = converter->convert(*output, feedOnce);
    EXPECT_EQ(first.status, PcmConverter::OutputStatus::haveData);
    EXPECT_EQ(output->frameLength(), 300u);
    EXPECT_EQ(output->int16ChannelData()[0], 8192);
    // The rest of the first input comes out without being handed over again. The status is
    // inputRanDry although 200 frames were written, so callers must not take it to mean an empty
    // output.
    auto second = converter->convert(*output, feedOnce);
    EXPECT_EQ(second.status, PcmConverter::OutputStatus::inputRanDry);
    EXPECT_EQ(output->frameLength(), 200u);

    auto end = [](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
        status = PcmConverter::InputStatus::endOfStream;
        return nullptr;
    };
    EXPECT_EQ(converter->convert(*output, end).status, PcmConverter::OutputStatus::endOfStream);
    EXPECT_EQ(output->frameLength(), 0u);
    // The end is final: feedOnce would now answer noDataNow, yet the status stays endOfStream.
    EXPECT_EQ(converter->convert(*output, feedOnce).status, PcmConverter::OutputStatus::endOfStream);

    // reset makes the converter usable again. The request count goes back to 0 as well, or
    // feedOnce would have nothing to give.
    converter->reset();
    requests = 0;
    EXPECT_EQ(converter->convert(*output, feedOnce).status, PcmConverter::OutputStatus::haveData);
}

TEST(PcmConverter, MixesChannelsAsDocumented) {
    struct Case {
        const char* name;
        uint32_t inputChannels;
        uint32_t outputChannels;
        std::vector<float> inputFrame;
        std::vector<float> expectedFrame;
    };
    // Going to mono averages all channels, as in (0.5 - 0.25) / 2 = 0.125, and mono is copied to
    // each output. Otherwise channels keep their index, with surplus ones dropped and lacking ones
    // silent.
    const Case cases[] = {
        {"stereo to mono is the mean", 2, 1, {0.5f, -0.25f}, {0.125f}},
        {"full-scale opposite channels cancel", 2, 1, {1.0f, -1.0f}, {0.0f}},
        {"four to mono is the mean", 4, 1, {0.4f, 0.4f, 0.0f, 0.0f}, {0.2f}},
        {"mono to stereo is copied", 1, 2, {0.3f}, {0.3f, 0.3f}},
        {"three to two keeps the first", 3, 2, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f}},
        {"two to three adds silence", 2, 3, {0.1f, 0.2f}, {0.1f, 0.2f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Interleaved input and planar output make the channel indexing count on both sides, while
        // the equal rates keep resampling out of the values.
        AudioFormat from{CommonFormat::pcmFloat32, 44100, c.inputChannels, true};
        AudioFormat to{CommonFormat::pcmFloat32, 44100, c.outputChannels, false};
        auto converter = PcmConverter::make(from, to);
        auto input = PcmBuffer::make(from, 4);
        for (uint32_t i = 0; i < 4; ++i) {
            for (uint32_t ch = 0; ch < c.inputChannels; ++ch) input->setSample(i, ch, c.inputFrame[ch]);
        }
        input->setFrameLength(4);
        auto output = PcmBuffer::make(to, 4);
        bool given = false;
        auto result = converter->convert(*output, [&](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
            status = given ? PcmConverter::InputStatus::endOfStream : PcmConverter::InputStatus::haveData;
            given = true;
            return input.get();
        });
        // The four input frames exactly fill the output, so the call reports haveData and not the
        // end of the stream.
        EXPECT_EQ(result.status, PcmConverter::OutputStatus::haveData);
        ASSERT_EQ(output->frameLength(), 4u);
        for (uint32_t ch = 0; ch < c.outputChannels; ++ch) EXPECT_FLOAT_EQ(output->sample(3, ch), c.expectedFrame[ch]);
    }
}

TEST(PcmConverter, WrongBuffersAreErrorsWithAReason) {
    AudioFormat from = AudioFormat::standard(48000, 1);
    AudioFormat to{CommonFormat::pcmInt16, 16000, 1, false};
    // An unusable format on either side, output first and then input, gives a null converter.
    EXPECT_EQ(PcmConverter::make(from, AudioFormat::standard(0, 1)), nullptr);
    EXPECT_EQ(PcmConverter::make(AudioFormat::standard(48000, 0), to), nullptr);

    auto converter = PcmConverter::make(from, to);
    auto stereo = PcmBuffer::make(AudioFormat::standard(48000, 2), 10);
    stereo->setFrameLength(10);
    auto output = PcmBuffer::make(to, 100);
    // The stereo buffer has the right rate and sample type, so the channel count alone causes the
    // mismatch.
    auto result = converter->convert(*output, [&](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
        status = PcmConverter::InputStatus::haveData;
        return stereo.get();
    });
    EXPECT_EQ(result.status, PcmConverter::OutputStatus::error);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_NE(std::string(result.error->what()).find("does not match"), std::string::npos);

    auto floatOutput = PcmBuffer::make(from, 100);
    // The output is float at 48000 Hz where 16-bit at 16000 Hz is due. With no callback to call,
    // the error has to come from checking the output before input is asked for.
    EXPECT_EQ(converter->convert(*floatOutput, nullptr).status, PcmConverter::OutputStatus::error);
}

} // namespace
} // namespace platform::audio
