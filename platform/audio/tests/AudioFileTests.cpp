#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"

#include "AudioFileTestSupport.h"

#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/RiffChunks.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/audio/testing/StreamFiles.h"

#include "platform/testing/AudioSignals.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

namespace platform::audio {
namespace {

using platform::testing::TemporaryDirectory;
using testing::readAll;
using namespace std::chrono_literals;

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

// Opening a FIFO waits for a writer that may never come: anything but a
// regular file is refused at once. Each open runs in a child, so that one
// that blocks fails the test instead of hanging it.
TEST(AudioFile, OnlyRegularFilesAreOpened) {
    TemporaryDirectory tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo.caf").c_str(), 0600), 0);
    std::filesystem::create_directory(tmp / "folder.caf");
    {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (tmp / "socket.caf").string();
        ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(listener);
    }
    std::filesystem::create_symlink(tmp / "fifo.caf", tmp / "link-to-fifo.caf");

    for (const char* name : {"fifo.caf", "folder.caf", "socket.caf", "link-to-fifo.caf"}) {
        SCOPED_TRACE(name);
        const auto path = tmp / name;
        const auto outcome = platform::testing::runInChildWithin(10s, [&] {
            try {
                AudioFileReader reader(path);
                return 1;
            } catch (const AudioFileError& error) {
                return std::string(error.what()) == "Cannot open audio file " + path.string() + ": not a regular file"
                           ? 0
                           : 2;
            } catch (...) {
                return 3;
            }
        });
        EXPECT_EQ(outcome, 0) << "nothing: the open did not return; 1: opened, 2: another reason, 3: another error";
    }

    // A regular file behind a symbolic link is read as usual.
    {
        AudioFileWriter writer(tmp / "take.caf", {}, CommonFormat::pcmInt16, false);
        writer.write(*rampBuffer(writer.processingFormat(), 100));
    }
    std::filesystem::create_symlink(tmp / "take.caf", tmp / "link.caf");
    EXPECT_EQ(readAll(tmp / "link.caf").at(0).size(), 100u);
}

// A CAF recording that power loss or another writer left behind: the data
// chunk's size is the format's "to the end of the file", runs past a file
// cut short, or lags behind the audio written after it. What the file holds,
// in whole frames, is read.
TEST(AudioFile, PartialCafRecordingsReadWhatTheyHold) {
    const AudioFormat mono = AudioFormat::standard(16000, 1);
    const AudioFormat stereo = AudioFormat::standard(16000, 2);
    struct Case {
        const char* name;
        AudioFormat format;
        // Overwrites the data chunk's size when present.
        std::optional<int64_t> dataSize;
        // Bytes cut off the end.
        size_t cut;
        // Bytes of another chunk put after the audio.
        bool trailingChunk;
        uint32_t expectedFrames;
    };
    const Case cases[] = {
        {"unknown-size.caf", mono, -1, 0, false, 14400},
        {"size-past-the-end.caf", mono, 2 * 14400 + 4 + 2000, 0, false, 14400},
        {"lagging-header.caf", mono, 4, 0, false, 14400},
        {"lagging-by-half.caf", stereo, 4 + 4 * 7200, 0, false, 14400},
        {"cut-5000-bytes-short.caf", mono, std::nullopt, 5000, false, 14400 - 2500},
        {"cut-inside-a-frame.caf", stereo, std::nullopt, 4 * 2000 + 3, false, 14400 - 2001},
        {"unknown-size-cut-inside-a-frame.caf", stereo, -1, 4 * 2000 + 3, false, 14400 - 2001},
        // A chunk after the audio is no audio: the size was right.
        {"chunk-after-the-audio.caf", mono, std::nullopt, 0, true, 14400},
    };
    TemporaryDirectory tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = tmp / c.name;
        {
            AudioFileWriter writer(path, {CommonFormat::pcmInt16, 16000, c.format.channelCount},
                                   CommonFormat::pcmFloat32, false);
            writer.write(*rampBuffer(c.format, 14400));
        }
        ASSERT_EQ(std::filesystem::file_size(path),
                  testing::audioOffset(path) + size_t{2} * c.format.channelCount * 14400);
        if (c.dataSize) testing::setDataChunkSize(path, *c.dataSize);
        testing::cutFileShort(path, c.cut);
        if (c.trailingChunk) {
            testing::replaceFileBytes(path,
                                      testing::fileBytes(path) + std::string("info\0\0\0\0\0\0\0\x04\0\0\0\0", 16));
        }

        // One case's failure does not end the others.
        [&] {
            try {
                AudioFileReader reader(path);
                EXPECT_EQ(reader.length(), c.expectedFrames);
                EXPECT_EQ(reader.processingFormat(), c.format);
                const auto channels = readAll(path);
                const auto expected = rampBuffer(c.format, c.expectedFrames);
                ASSERT_EQ(channels.size(), c.format.channelCount);
                for (uint32_t ch = 0; ch < c.format.channelCount; ++ch) {
                    ASSERT_EQ(channels[ch].size(), c.expectedFrames);
                    for (uint32_t i = 0; i < c.expectedFrames; ++i) {
                        ASSERT_EQ(channels[ch][i], expected->sample(i, ch)) << i;
                    }
                }
            } catch (const AudioFileError& error) {
                ADD_FAILURE() << error.what();
            }
        }();
    }
}

// A WAV recording whose size says nothing (0 or 0xFFFFFFFF) and an RF64 one
// are read to their end however long they are, past what a 32-bit size can
// say. Sparse files: 3.2 hours of 48 kHz stereo float take 4.4 GB, of which
// only the header and the last frame are written.
TEST(AudioFile, RecordingsPastWhatA32BitSizeCanSayAreReadToTheirEnd) {
    using testing::fmtBody;
    using testing::riffBytes;
    constexpr int64_t frames = int64_t{48000} * 11520;
    constexpr float last[] = {0.25f, -0.5f};
    const auto format = fmtBody(3, 2, 48000, 32);
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
    };
    const Case cases[] = {
        {"size-0.wav", riffBytes({{"fmt ", format}, {"data", {}, 0}})},
        {"size-ffffffff.wav", riffBytes({{"fmt ", format}, {"data", {}, 0xFFFFFFFF}})},
        {"rf64-size-0.wav", testing::rf64Bytes({{"fmt ", format}, {"data", {}}}, 0)},
    };
    TemporaryDirectory tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = tmp / c.name;
        testing::writeFileBytes(path, c.header);
        std::filesystem::resize_file(path, c.header.size() + static_cast<uint64_t>(frames - 1) * sizeof last);
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out.write(reinterpret_cast<const char*>(last), sizeof last);
        }
        ASSERT_GT(std::filesystem::file_size(path), 0xFFFFFFFFu);
        AudioFileReader reader(path);
        EXPECT_EQ(reader.length(), frames);
        reader.seek(reader.length() - 1);
        auto buffer = PcmBuffer::make(reader.processingFormat(), 2);
        reader.read(*buffer, 2);
        ASSERT_EQ(buffer->frameLength(), 1u);
        EXPECT_EQ(buffer->sample(0, 0), last[0]);
        EXPECT_EQ(buffer->sample(0, 1), last[1]);
        std::filesystem::remove(path);
    }
}

} // namespace
} // namespace platform::audio

namespace platform::audio {
namespace {

// Another program cuts the file while it is read: the frames still there
// read, and the end they meet says the file was shortened, rather than
// passing for a header that overstated its audio. Ten seconds, so that the
// cut lies beyond what the reader decodes ahead; in a chained file, beyond
// the link the reader decoded first.
TEST(AudioFile, AFileShortenedWhileItIsReadSaysSo) {
    TemporaryDirectory folder;
    const AudioFormat format = AudioFormat::standard(16000, 1);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        // The frames read before the cut, in reads of a second, and the
        // part of the bytes it keeps.
        int64_t before = 16000;
        double kept = 0.5;
    };
    const auto written = [&](AudioFileSettings settings) {
        return [=](const std::filesystem::path& path) {
            AudioFileWriter(path, settings, CommonFormat::pcmFloat32, false).write(*rampBuffer(format, 160000));
        };
    };
    const Case cases[] = {
        {"shortened.wav", written({CommonFormat::pcmInt16, 16000, 1})},
        {"shortened.caf", written({CommonFormat::pcmInt16, 16000, 1})},
        {"shortened-chain.ogg",
         [&](const std::filesystem::path& path) {
             std::vector<std::filesystem::path> links;
             for (const size_t frames : {48000, 112000}) {
                 links.push_back(folder / ("link-" + std::to_string(links.size()) + ".ogg"));
                 testing::writeSoundFile(links.back(), testing::SoundFileKind::oggVorbis, 16000,
                                         {platform::testing::sine(440, 16000, frames)});
             }
             testing::joinFiles(links, path);
         },
         64000, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        c.make(path);
        AudioFileReader reader(path);
        const int64_t length = reader.length();
        auto buffer = PcmBuffer::make(format, 16000);
        int64_t frames = 0;
        while (frames < c.before) {
            reader.read(*buffer, 16000);
            ASSERT_EQ(buffer->frameLength(), 16000u);
            frames += 16000;
        }
        std::filesystem::resize_file(
            path, static_cast<uintmax_t>(static_cast<double>(std::filesystem::file_size(path)) * c.kept));
        try {
            for (reader.read(*buffer, 16000); buffer->frameLength() > 0; reader.read(*buffer, 16000)) {
                frames += buffer->frameLength();
            }
            ADD_FAILURE() << "read " << frames << " frames as a whole file";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.localizedDescription(),
                      "Cannot read audio file " + path.string() +
                          ": it was shortened while it was read (its audio ends at frame " + std::to_string(frames) +
                          " of " + std::to_string(length) + ")");
        }
        EXPECT_GT(frames, c.before);
        EXPECT_LT(frames, static_cast<int64_t>(c.kept * static_cast<double>(length)) + 10000);
    }
}

} // namespace
} // namespace platform::audio
