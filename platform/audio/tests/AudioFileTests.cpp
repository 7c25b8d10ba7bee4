#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"

#include "AudioFileTestSupport.h"

#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace platform::audio {
namespace {

using platform::testing::TemporaryDirectory;
using testing::readAll;

// A buffer of `frames` frames whose sample i of channel c is a distinct
// value that survives 16-bit storage exactly.
std::unique_ptr<PcmBuffer> rampBuffer(const AudioFormat& format, uint32_t frames, uint32_t start = 0) {
    auto buffer = PcmBuffer::make(format, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < format.channelCount; ++c) {
            int value = static_cast<int>((start + i) * 7 + c * 1000) % 30000 - 15000;
            buffer->setSample(i, c, static_cast<float>(value) / 32768.0f);
        }
    }
    buffer->setFrameLength(frames);
    return buffer;
}

TEST(AudioFile, WrittenFilesReadBackInEveryContainerAndEncoding) {
    struct Case {
        const char* name;
        CommonFormat stored;
        CommonFormat handedIn;
        bool interleaved;
        uint32_t channels;
    };
    const Case cases[] = {
        {"mono16.caf", CommonFormat::pcmInt16, CommonFormat::pcmInt16, false, 1},
        {"stereo16.wav", CommonFormat::pcmInt16, CommonFormat::pcmFloat32, false, 2},
        {"stereo-float.caf", CommonFormat::pcmFloat32, CommonFormat::pcmFloat32, true, 2},
        {"three32.aiff", CommonFormat::pcmInt32, CommonFormat::pcmInt32, false, 3},
        {"mono16.flac", CommonFormat::pcmInt16, CommonFormat::pcmInt16, true, 1},
        {"UPPER.WAV", CommonFormat::pcmFloat64, CommonFormat::pcmFloat64, false, 1},
    };
    TemporaryDirectory tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFileSettings settings{c.stored, 22050, c.channels};
        {
            AudioFileWriter writer(tmp / c.name, settings, c.handedIn, c.interleaved);
            EXPECT_EQ(writer.processingFormat(), (AudioFormat{c.handedIn, 22050, c.channels, c.interleaved}));
            writer.write(*rampBuffer(writer.processingFormat(), 700));
            writer.write(*rampBuffer(writer.processingFormat(), 300, 700));
            EXPECT_EQ(writer.length(), 1000);
        }
        EXPECT_EQ(std::filesystem::status(tmp / c.name).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        AudioFileReader reader(tmp / c.name);
        EXPECT_EQ(reader.processingFormat(), AudioFormat::standard(22050, c.channels));
        EXPECT_EQ(reader.length(), 1000);
        auto channels = readAll(tmp / c.name);
        auto expected = rampBuffer(AudioFormat::standard(22050, c.channels), 1000);
        ASSERT_EQ(channels.size(), c.channels);
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            ASSERT_EQ(channels[ch].size(), 1000u);
            for (uint32_t i = 0; i < 1000; ++i) ASSERT_NEAR(channels[ch][i], expected->sample(i, ch), 1e-4) << i;
        }
    }
}

TEST(AudioFile, FailuresAreAudioFileErrors) {
    TemporaryDirectory tmp;
    AudioFileSettings settings;
    EXPECT_THROW(AudioFileWriter(tmp / "audio.mp3", settings, CommonFormat::pcmInt16, false), AudioFileError);
    EXPECT_THROW(AudioFileWriter(tmp / "missing" / "audio.caf", settings, CommonFormat::pcmInt16, false),
                 AudioFileError);
    EXPECT_THROW(AudioFileWriter(tmp / "rate.caf", {CommonFormat::pcmInt16, 0, 1}, CommonFormat::pcmInt16, false),
                 AudioFileError);
    EXPECT_THROW(AudioFileReader(tmp / "absent.caf"), AudioFileError);
    {
        std::FILE* junk = std::fopen((tmp / "junk.wav").c_str(), "w");
        std::fputs("not audio at all", junk);
        std::fclose(junk);
    }
    EXPECT_THROW(AudioFileReader(tmp / "junk.wav"), AudioFileError);

    AudioFileWriter writer(tmp / "audio.caf", settings, CommonFormat::pcmInt16, false);
    EXPECT_THROW(writer.write(*rampBuffer(AudioFormat::standard(16000, 1), 10)), AudioFileError);
    AudioFileReader reader(tmp / "audio.caf");
    auto wrong = PcmBuffer::make(AudioFormat::standard(16000, 2), 10);
    EXPECT_THROW(reader.read(*wrong, 10), AudioFileError);
}

TEST(AudioFile, SeekMovesTheReadPosition) {
    TemporaryDirectory tmp;
    const AudioFormat stereo = AudioFormat::standard(16000, 2);
    {
        AudioFileWriter writer(tmp / "ramp.wav", {CommonFormat::pcmInt16, 16000, 2}, CommonFormat::pcmFloat32, false);
        writer.write(*rampBuffer(stereo, 100));
    }
    AudioFileReader reader(tmp / "ramp.wav");
    auto expected = rampBuffer(stereo, 10, 60);
    auto buffer = PcmBuffer::make(stereo, 10);
    reader.seek(60);
    EXPECT_EQ(reader.framePosition(), 60);
    reader.read(*buffer, 10);
    ASSERT_EQ(buffer->frameLength(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(buffer->sample(i, 0), expected->sample(i, 0));
        EXPECT_EQ(buffer->sample(i, 1), expected->sample(i, 1));
    }
    reader.seek(100);
    reader.read(*buffer, 10);
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_THROW(reader.seek(101), AudioFileError);
    EXPECT_THROW(reader.seek(-1), AudioFileError);
}

// A writer killed without closing its file leaves every completed write
// readable.
TEST(AudioFile, CafKilledMidWriteStaysReadable) {
    TemporaryDirectory tmp;
    auto path = tmp / "audio.partial.caf";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child must never return into the test runner.
        try {
            AudioFileWriter writer(path, {}, CommonFormat::pcmInt16, false);
            for (uint32_t k = 0; k < 25; ++k) writer.write(*rampBuffer(writer.processingFormat(), 400, k * 400));
            char done = 1;
            if (::write(ready[1], &done, 1) != 1) ::_exit(2);
            while (true) ::pause();
        } catch (...) {
            ::_exit(3);
        }
    }
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto channels = readAll(path);
    ASSERT_EQ(channels.size(), 1u);
    ASSERT_EQ(channels[0].size(), 10000u);
    auto expected = rampBuffer(AudioFormat::standard(16000, 1), 10000);
    for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(channels[0][i], expected->sample(i, 0)) << i;
}

} // namespace
} // namespace platform::audio
