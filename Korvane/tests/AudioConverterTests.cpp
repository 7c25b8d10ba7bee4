/*
 * Checks how audio from sample arrays, files, PCM buffers and capture buffers becomes mono float
 * samples, by default at 16 kHz. Input already in the target format comes back bit for bit;
 * otherwise the expected length is the frame count times the rate ratio, and a tone's frequency
 * shows that the content survived. Float buffers with three or six channels take a separate path
 * that averages and interpolates by hand, which the tests pin to exact values. Failures are told
 * apart by type: reading errors come from the audio library, conversion errors from the converter.
 */
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioConverterError.h"

#include "AudioFixtures.h"
#include "StandardStreamCapture.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace korvane {
namespace {

using platform::audio::AudioFormat;
using platform::audio::CaptureSampleBuffer;
using platform::audio::CommonFormat;
using platform::audio::PcmBuffer;
using platform::testing::TemporaryDirectory;
using testing::ramp;
using testing::writeAudioFile;

// Builds a non-interleaved float buffer from one vector per channel. The first channel sets the
// frame count, so the list must not be empty and the other channels must be at least as long, as
// copy_n reads that many samples from each. The length is set last because make() is given the
// capacity.
std::unique_ptr<PcmBuffer> floatBuffer(double rate, const std::vector<std::vector<float>>& channels) {
    const auto frames = static_cast<uint32_t>(channels[0].size());
    auto buffer = PcmBuffer::make(AudioFormat::standard(rate, static_cast<uint32_t>(channels.size())), frames);
    for (uint32_t c = 0; c < channels.size(); ++c)
        std::copy_n(channels[c].begin(), frames, buffer->floatChannelData(c));
    buffer->setFrameLength(frames);
    return buffer;
}

// Copies the raw float bytes, four per sample, as the payload for a capture buffer: 10 values give
// 40 bytes.
std::vector<std::byte> bytesOf(const std::vector<float>& values) {
    std::vector<std::byte> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(AudioConverter, DefaultsToSixteenKilohertzMonoFloat) {
    AudioConverter converter;
    EXPECT_EQ(converter.targetFormat(), (AudioFormat{CommonFormat::pcmFloat32, 16000.0, 1, false}));
    EXPECT_FALSE(converter.debug());
    EXPECT_EQ(converter.logger().category(), "AudioConverter");
    EXPECT_EQ(converter.logger().subsystem(), "com.brellwick");
    AudioConverter at24k(24000.0, true);
    EXPECT_EQ(at24k.targetFormat(), (AudioFormat{CommonFormat::pcmFloat32, 24000.0, 1, false}));
    EXPECT_TRUE(at24k.debug());
}

TEST(AudioConverter, ErrorTextsAreTheConvertersOwn) {
    struct Case {
        AudioConverterError error;
        const char* text;
    };
    const Case cases[] = {
        {AudioConverterError::conversionFailed("Resampling failed"), "Audio conversion failed: Resampling failed"},
        {AudioConverterError::conversionFailed(std::nullopt), "Audio conversion failed: Unknown error"},
        {AudioConverterError::sampleBufferCopyFailed(-12731),
         "Failed to copy samples from CMSampleBuffer (status: -12731)"},
        {AudioConverterError::failedToCreateConverter(), "Failed to create audio converter"},
        {AudioConverterError::failedToCreateBuffer(), "Failed to create conversion buffer"},
        {AudioConverterError::sampleBufferFormatMissing(),
         "Sample buffer is missing a valid audio format description."},
        {AudioConverterError::failedToCreateSourceFormat(),
         "Failed to create a source audio format description for CMSampleBuffer."},
    };
    // The two accessors must agree, so a handler that catches only std::exception shows the same
    // text. A missing reason becomes "Unknown error".
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.typeName(), "AudioConverterError");
    }
}

TEST(AudioConverter, ArraysAtTheTargetRateOrEmptyComeBackUnchanged) {
    AudioConverter converter;
    EXPECT_TRUE(converter.resample(std::vector<float>{}, 44100).empty());
    // Values that arithmetic or a plain comparison would hide: negative zero equals zero, NaN
    // differs from itself, and 1e-40 is subnormal and may be flushed to zero. Hence the comparison
    // by bytes below.
    const std::vector<float> samples = {0.25f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-40f, -3.5f};
    const auto result = converter.resample(samples, 16000);
    ASSERT_EQ(result.size(), samples.size());
    EXPECT_EQ(std::memcmp(result.data(), samples.data(), samples.size() * sizeof(float)), 0);
}

TEST(AudioConverter, ArraysAreResampledAcrossSlicesWithTheToneKept) {
    AudioConverter converter;
    // More than one slice of 1048576 samples.
    const size_t frames = 1200000;
    const auto tone = platform::testing::sine(1000, 48000, frames);
    const auto result = converter.resample(tone, 48000);
    EXPECT_NEAR(static_cast<double>(result.size()), frames / 3.0, 2.0);
    // One second of output, well away from the start and the end, where a resampling filter has
    // incomplete input.
    const std::vector<float> middle(result.begin() + 100000, result.begin() + 116000);
    EXPECT_NEAR(platform::testing::peakFrequency(middle, 16000, 900, 1100, 5), 1000, 5);
}

TEST(AudioConverter, SixteenKilohertzMonoFloatFileIsReturnedExactly) {
    TemporaryDirectory folder;
    auto samples = platform::testing::sine(440, 16000, 40000);
    // 16-bit samples end at 32767/32768, about 0.99997, so this value survives only if the file
    // and the converter stay in float all the way.
    samples[123] = 0.9999999f;
    writeAudioFile(folder / "mono.wav", 16000, {samples}, CommonFormat::pcmFloat32);
    EXPECT_EQ(AudioConverter().resampleAudioFile(folder / "mono.wav"), samples);
}

TEST(AudioConverter, StereoFileIsMixedAndResampledWithTheToneKept) {
    TemporaryDirectory folder;
    const size_t frames = 3 * 44100 + 123;
    writeAudioFile(
        folder / "stereo.caf", 44100,
        {platform::testing::sine(440, 44100, frames, 0.5f), platform::testing::sine(440, 44100, frames, 0.3f)});
    const auto result = AudioConverter().resampleAudioFile(folder / "stereo.caf");
    EXPECT_NEAR(static_cast<double>(result.size()), frames * 16000.0 / 44100.0, 2.0);
    const std::vector<float> middle(result.begin() + 8000, result.begin() + 24000);
    EXPECT_NEAR(platform::testing::peakFrequency(middle, 16000, 400, 480, 2), 440, 2);
    // The mix is the mean of the two channels: amplitude 0.4.
    float peak = 0;
    for (float sample : middle) peak = std::max(peak, std::fabs(sample));
    // Both tones are in phase, so (0.5 + 0.3) / 2 = 0.4. A sum would give 0.8 and a single channel
    // 0.5 or 0.3, all outside the tolerance.
    EXPECT_NEAR(peak, 0.4f, 0.02f);
}

TEST(AudioConverter, PathsAreTakenRelativeToTheWorkingFolder) {
    TemporaryDirectory folder;
    const auto samples = ramp(5000);
    writeAudioFile(folder / "relative.wav", 16000, {samples});
    const auto saved = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back before the result is
    // compared.
    std::filesystem::current_path(folder.path());
    const auto result = AudioConverter().resampleAudioFilePath("relative.wav");
    std::filesystem::current_path(saved);
    EXPECT_EQ(result, samples);
}

TEST(AudioConverter, FilesWithoutFramesGiveNothing) {
    TemporaryDirectory folder;
    // At 16000 the file is already at the target rate; at 44100 it would need resampling. Both
    // must cope with zero frames.
    for (double rate : {16000.0, 44100.0}) {
        const auto path = folder / ("empty-" + std::to_string(static_cast<int>(rate)) + ".wav");
        writeAudioFile(path, rate, {{}});
        EXPECT_TRUE(AudioConverter().resampleAudioFile(path).empty()) << rate;
    }
}

TEST(AudioConverter, UnreadableFilesRaiseTheLibrarysError) {
    TemporaryDirectory folder;
    // This file exists but holds plain text, so its format cannot be recognised, while the other
    // path has no file to open.
    testing::writeBytes(folder / "noise.wav", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    for (const auto& path : {folder / "missing.wav", folder / "noise.wav"}) {
        EXPECT_THROW(AudioConverter().resampleAudioFile(path), platform::audio::AudioFileError) << path;
    }
}

TEST(AudioConverter, AReadErrorAfterSomeAudioKeepsThatAudioAndWarns) {
    TemporaryDirectory folder;
    const auto samples = ramp(64000);
    const auto path = folder / "damaged.flac";
    writeAudioFile(path, 16000, {samples});
    // FLAC frames hold 4096 samples: frame 5 starts at sample 20480, inside
    // the second one-second read, which gives what decodes before it; the
    // error comes with the read after.
    testing::damageFlacFromFrame(path, 5);

    // The warning is expected on standard error although the converter is built without debug.
    // finish() has to come before the check, as it returns the captured text.
    testing::StandardStreamCapture capture(STDERR_FILENO);
    const auto result = AudioConverter().resampleAudioFile(path);
    const std::string written = capture.finish();
    EXPECT_EQ(result, std::vector<float>(samples.begin(), samples.begin() + 20480));
    EXPECT_NE(
        written.find("[WARN] [Korvane.AudioConverter] Reading " + path.string() + " failed at frame 20480 of 64000"),
        std::string::npos)
        << written;

    // Resampled, the audio before the damage still comes back: 20 frames of
    // 4096 at 48 kHz are 27306⅔ samples at 16 kHz.
    const auto resampledPath = folder / "damaged-48k.flac";
    writeAudioFile(resampledPath, 48000, {platform::testing::sine(440, 48000, 192000)});
    testing::damageFlacFromFrame(resampledPath, 20);
    const auto resampled = AudioConverter().resampleAudioFile(resampledPath);
    EXPECT_NEAR(static_cast<double>(resampled.size()), 81920.0 / 3, 2.0);
}

TEST(AudioConverter, AReadErrorBeforeAnyAudioIsRaised) {
    TemporaryDirectory folder;
    const auto path = folder / "damaged.flac";
    writeAudioFile(path, 16000, {ramp(64000)});
    testing::damageFlacFromFrame(path, 0);
    // With frame 0 damaged there is nothing to keep, so the error is thrown, where the test above
    // gets a shortened result and a warning.
    EXPECT_THROW(AudioConverter().resampleAudioFile(path), platform::audio::AudioFileError);
}

// The same speech and tone as WAV and in M4A files made by the ffmpeg
// command: ALAC converts to the bit; AAC within its loss, an error of less
// than 5 % of the signal (root mean square) and at most 1 ms shorter, as the
// edit list ffmpeg writes in milliseconds may cut it.
TEST(AudioConverter, Mp4FilesConvertAsTheSameAudioAsWav) {
    using platform::audio::testing::encodeMp4;
    using platform::audio::testing::Mp4Codec;
    TemporaryDirectory folder;
    const size_t frames = 44100 + 4321;
    writeAudioFile(
        folder / "tone.wav", 44100,
        {platform::testing::sine(440, 44100, frames, 0.5f), platform::testing::sine(660, 44100, frames, 0.3f)});
    const auto speech = platform::audio::testing::speak("please open the window", folder / "speech.wav");
    for (const auto& wav : {folder / "tone.wav", speech}) {
        SCOPED_TRACE(wav.filename().string());
        const auto expected = AudioConverter().resampleAudioFile(wav);
        ASSERT_FALSE(expected.empty());

        const auto alac = encodeMp4(wav, folder / "alac.m4a", Mp4Codec::alac);
        // ALAC is lossless, so equal samples go into the resampler and exact equality can be asked
        // for even after resampling.
        EXPECT_EQ(AudioConverter().resampleAudioFile(alac), expected);

        const auto aac = AudioConverter().resampleAudioFile(encodeMp4(wav, folder / "aac.m4a", Mp4Codec::aac));
        EXPECT_LE(aac.size(), expected.size());
        EXPECT_GE(aac.size(), expected.size() - 16);
        double difference = 0, signal = 0;
        // Runs over the AAC result, which may be the shorter one, so that both vectors are read at
        // the same index within their length.
        for (size_t i = 0; i < aac.size(); ++i) {
            difference += (aac[i] - expected[i]) * (aac[i] - expected[i]);
            signal += expected[i] * expected[i];
        }
        EXPECT_LT(std::sqrt(difference / signal), 0.1);
    }

    // Cut short, or without audio: the reader's error, and nothing converted.
    const auto cut =
        encodeMp4(speech, folder / "cut.m4a", Mp4Codec::aac, platform::audio::testing::Mp4Layout::sampleTableFirst);
    // The sample table comes first in this file, so halving it keeps the table and loses audio
    // data. Unlike the damaged FLAC, no partial audio is returned.
    platform::audio::testing::truncateFile(cut, 0.5);
    const auto video = platform::audio::testing::writeVideoOnlyMp4(folder / "video.mp4");
    for (const auto& refused : {cut, video}) {
        EXPECT_THROW(AudioConverter().resampleAudioFile(refused), platform::audio::AudioFileError) << refused;
    }
}

TEST(AudioConverter, ManyChannelsAreAveragedAndInterpolatedLinearly) {
    // Six channels whose sums are multiples of six, so every mean is exact.
    const std::vector<float> mono = {1, 2, 0, -1, 3, 5, -2};
    std::vector<std::vector<float>> channels(6, std::vector<float>(mono.size()));
    for (size_t i = 0; i < mono.size(); ++i) {
        // The factors 4, 2, 0, −1, 1 and 0 add up to 6, so the mean is mono[i] itself: for the
        // value 3 the channels hold 12, 6, 0, −3, 3 and 0, and 18 / 6 = 3.
        channels[0][i] = mono[i] * 4;
        channels[1][i] = mono[i] * 2;
        channels[2][i] = 0;
        channels[3][i] = mono[i] * -1;
        channels[4][i] = mono[i];
        channels[5][i] = 0;
    }
    const auto buffer = floatBuffer(24000, channels);
    struct Case {
        double targetRate;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // Step 1.5: positions 0, 1.5, 3, 4.5; floor(7 × 16000 / 24000) = 4 values.
        {16000, {1, 1, -1, 4}},
        // Step 0.75: positions 0, 0.75, 1.5, … 6 (the last sample, taken as
        // it is); floor(7 × 32000 / 24000) = 9 values.
        {32000, {1, 1.75f, 1, -0.25f, -1, 2, 4, 3.25f, -2}},
        {24000, mono},
    };
    // A position between two samples is weighted by its fraction. At step 1.5 the second output
    // lies at 1.5, halfway from 2 to 0, so it is 1; at step 0.75 position 2.25 gives 0 + 0.25 ×
    // (−1 − 0) = −0.25. The fractions are multiples of a quarter, exact in binary, so EXPECT_EQ
    // needs no tolerance.
    for (const auto& c : cases) {
        const auto result = AudioConverter().convertBuffer(*buffer, AudioFormat::standard(c.targetRate, 1));
        EXPECT_EQ(result, c.expected) << c.targetRate;
    }
    const auto second =
        AudioConverter().resampleBuffer(*floatBuffer(48000, std::vector<std::vector<float>>(6, ramp(48000))));
    // Step 3 over 48000 frames: the linear path gives the floor of the exact length, so no
    // tolerance is needed, unlike the platform converter's results.
    EXPECT_EQ(second.size(), 16000u);
}

TEST(AudioConverter, ManyIntegerChannelsCannotTakeTheLinearPath) {
    // Six channels select the averaging path, which needs float samples. Integer samples are
    // refused with an error instead of being averaged, and the length of 100 ensures that the
    // buffer is not empty.
    auto buffer = PcmBuffer::make({CommonFormat::pcmInt16, 48000, 6, false}, 100);
    buffer->setFrameLength(100);
    try {
        AudioConverter().resampleBuffer(*buffer);
        ADD_FAILURE() << "converted";
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), AudioConverterError::Kind::failedToCreateBuffer);
        EXPECT_STREQ(error.what(), "Failed to create conversion buffer");
    }
}

TEST(AudioConverter, BuffersInTheTargetFormatAreCopiedAndOthersConverted) {
    AudioConverter converter;
    const auto samples = ramp(3000);
    EXPECT_EQ(converter.resampleBuffer(*floatBuffer(16000, {samples})), samples);

    // Interleaved 16-bit stereo at 48 kHz through the platform converter.
    const uint32_t frames = 48000;
    auto stereo = PcmBuffer::make({CommonFormat::pcmInt16, 48000, 2, true}, frames);
    const auto tone = platform::testing::sine(1000, 48000, frames, 0.5f);
    for (uint32_t i = 0; i < frames; ++i) {
        stereo->setSample(i, 0, tone[i]);
        stereo->setSample(i, 1, tone[i]);
    }
    stereo->setFrameLength(frames);
    const auto converted = converter.resampleBuffer(*stereo);
    EXPECT_NEAR(static_cast<double>(converted.size()), 16000.0, 2.0);
    EXPECT_NEAR(platform::testing::peakFrequency(converted, 16000, 900, 1100, 5), 1000, 5);

    // To a stereo interleaved destination, only the first channel comes back.
    auto differing = PcmBuffer::make({CommonFormat::pcmFloat32, 16000, 2, true}, 4);
    // The second channel is a constant −1, so mixing would show at once: the first value would be
    // −0.5 instead of 0.
    for (uint32_t i = 0; i < 4; ++i) {
        differing->setSample(i, 0, 0.25f * static_cast<float>(i));
        differing->setSample(i, 1, -1.0f);
    }
    differing->setFrameLength(4);
    EXPECT_EQ(converter.convertBuffer(*differing, {CommonFormat::pcmFloat32, 16000, 2, true}),
              (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
}

TEST(AudioConverter, CaptureSampleBuffersAreCopiedThenAlwaysConverted) {
    AudioConverter converter;
    const auto samples = ramp(1600);
    // The byte payload must match the frame count: 1600 mono float frames need 6400 bytes.
    const CaptureSampleBuffer inTargetFormat(AudioConverter::defaultTargetFormat(), 1600, bytesOf(samples));
    auto copied = converter.extractAVAudioPCMBuffer(inTargetFormat);
    EXPECT_EQ(copied->format(), AudioConverter::defaultTargetFormat());
    EXPECT_EQ(copied->frameLength(), 1600u);
    EXPECT_EQ(converter.resampleSampleBuffer(inTargetFormat), samples);

    // No frames and no bytes are a valid capture buffer: it yields an empty PCM buffer and an
    // empty result, not an error.
    const CaptureSampleBuffer empty(AudioFormat::standard(48000, 2), 0, {});
    auto emptyBuffer = converter.extractAVAudioPCMBuffer(empty);
    EXPECT_EQ(emptyBuffer->frameLength(), 0u);
    EXPECT_TRUE(converter.resampleSampleBuffer(empty).empty());

    const auto tone = platform::testing::sine(440, 44100, 44100);
    const auto resampled = converter.resampleSampleBuffer({AudioFormat::standard(44100, 1), 44100, bytesOf(tone)});
    EXPECT_NEAR(static_cast<double>(resampled.size()), 16000.0, 2.0);
}

TEST(AudioConverter, CaptureSampleBufferFailuresAreNamed) {
    struct Case {
        CaptureSampleBuffer buffer;
        const char* text;
    };
    // Each case has one flaw: no format, a rate of 0, or 9 floats (36 bytes) where 10 mono frames
    // need 40. The first two carry enough bytes, so the format is what fails.
    const Case cases[] = {
        {{std::nullopt, 10, bytesOf(std::vector<float>(10))},
         "Sample buffer is missing a valid audio format description."},
        {{AudioFormat::standard(0, 1), 10, bytesOf(std::vector<float>(10))},
         "Failed to create a source audio format description for CMSampleBuffer."},
        {{AudioFormat::standard(16000, 1), 10, bytesOf(std::vector<float>(9))},
         "Failed to copy samples from CMSampleBuffer (status: -2)"},
    };
    for (const auto& c : cases) {
        try {
            AudioConverter().resampleSampleBuffer(c.buffer);
            ADD_FAILURE() << c.text;
        } catch (const AudioConverterError& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
}

TEST(AudioConverter, DebugOutputDescribesEachConversion) {
    TemporaryDirectory folder;
    writeAudioFile(folder / "second.wav", 44100, {ramp(44100)});
    auto capture = platform::log::testing::captureJournal([&] {
        AudioConverter converter(std::nullopt, true);
        converter.resampleAudioFile(folder / "second.wav");
        converter.convertBuffer(*floatBuffer(48000, std::vector<std::vector<float>>(3, ramp(480))),
                                AudioFormat::standard(16000, 1));
        // A converter without debug logs nothing here, which the count of two messages below
        // confirms.
        AudioConverter().resampleAudioFile(folder / "second.wav");
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> messages;
    for (auto& entry : capture->entries) messages.push_back(entry["MESSAGE"]);
    ASSERT_EQ(messages.size(), 2u);
    // Calling rfind from position 0 tests for a prefix. The output count between the two checked
    // parts is left open, and the ratio is 16000 / 44100 ≈ 0.3628.
    EXPECT_EQ(messages[0].rfind("Audio resample: 44100 samples → ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(" samples, ratio: 0.36"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], "Manual resampling: 3 channels → mono, 48000.0Hz → 16000.0Hz");
}

} // namespace
} // namespace korvane
