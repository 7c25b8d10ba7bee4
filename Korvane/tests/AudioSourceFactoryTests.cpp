/*
 * Checks how the factory turns an audio file into a disk-backed source: a 16-bit mono WAV at the
 * asked rate is mapped where it lies, other readable audio is converted into a raw float file in
 * the temporary folder, and unreadable input ends in an error. The fixture points TMPDIR at a
 * folder of its own, so a case can list that folder afterwards and see what was left behind. A
 * typical case writes an input, asks for a source, compares its samples and calls cleanup(), which
 * removes a converted file but leaves a mapped input alone. Reads that might block, and the memory
 * measurement, run in a child process and report through its exit status, the latter also through
 * a pipe.
 */
#include "Korvane/Audio/AudioSourceError.h"
#include "Korvane/Audio/AudioSourceFactory.h"

#include "AudioFixtures.h"
#include "StandardStreamCapture.h"
#include "platform/foundation/ProcessMemoryUsage.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace korvane {
namespace {

using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using testing::ramp;
using testing::writeAudioFile;

// Every test gets its own temporary folder for the conversion files, so it
// can see exactly what the factory leaves there.
class AudioSourceFactoryTest : public ::testing::Test {
protected:
    // TMPDIR has to be set before a test body makes its first source, as conversion files go to
    // the folder it names at that time.
    AudioSourceFactoryTest() { environment.set("TMPDIR", scratch.path().string()); }

    // Lists direct entries only, in no particular order; the callers just ask whether the list is
    // empty.
    std::vector<std::filesystem::path> scratchFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) files.push_back(entry.path());
        return files;
    }

    // Copies the whole source in one call from sample 0. The callers use it before cleanup(),
    // while the file behind the source is still there.
    static std::vector<float> allSamples(const AudioSampleSource& source) {
        std::vector<float> samples(static_cast<size_t>(source.sampleCount()));
        source.copySamples(samples.data(), 0, source.sampleCount());
        return samples;
    }

    // The description of the factory's failure, or "" when it succeeded.
    static std::string failure(const std::filesystem::path& path, int rate = 16000) {
        // A source that was made after all is cleaned up at once, so a wrong success shows as ""
        // and not as a leftover file too. Other exception types are not caught and fail the test
        // by themselves.
        try {
            AudioSourceFactory().makeDiskBackedSource(path, rate).source.cleanup();
            return "";
        } catch (const AudioSourceError& error) {
            return error.localizedDescription();
        }
    }

    // Members are destroyed in reverse order: the environment goes first, then the folder that
    // TMPDIR named, then the inputs.
    TemporaryDirectory inputs;
    TemporaryDirectory scratch;
    ScopedEnvironment environment;
};

TEST_F(AudioSourceFactoryTest, LogsUnderItsOwnCategory) {
    AudioSourceFactory factory;
    EXPECT_EQ(factory.logger().category(), "AudioSourceFactory");
    EXPECT_EQ(factory.logger().subsystem(), "com.brellwick");
    EXPECT_EQ(AudioSourceError::processingFailed("x").localizedDescription(), "Processing failed: x");
    // The buffer's name is passed as "Output" but appears in lower case inside the sentence.
    EXPECT_EQ(AudioSourceError::failedToAllocateBuffer("Output", 5945).message(),
              "Failed to allocate output buffer (5945 frames)");
}

TEST_F(AudioSourceFactoryTest, SixteenBitMonoWavAtTheTargetRateIsMappedInPlace) {
    const auto samples = ramp(20000);
    // The upper-case extension must count as WAV as well; if the comparison minded case, this file
    // would be converted and the next checks would fail.
    const auto path = inputs / "Recording.WAV";
    writeAudioFile(path, 16000, {samples});

    auto made = AudioSourceFactory().makeDiskBackedSource(path, 16000);
    EXPECT_FALSE(made.source.temporaryFileURL());
    EXPECT_TRUE(std::holds_alternative<DiskBackedAudioSampleSource::Pcm16>(made.source.encoding()));
    EXPECT_EQ(made.source.inPlaceFileURL(), path);
    EXPECT_GE(made.loadDuration, 0.0);
    // Exact equality holds because the ramp's values survive being stored as 16-bit integers and
    // read back as floats.
    EXPECT_EQ(allSamples(made.source), samples);
    EXPECT_TRUE(scratchFiles().empty());
    // For a mapped source the file belongs to the user, so cleanup() must not delete it.
    made.source.cleanup();
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(AudioSourceFactoryTest, OtherFilesAreConvertedIntoAPrivateTemporaryFileUntilCleanup) {
    const auto samples = ramp(20000);
    writeAudioFile(inputs / "recording.wav", 16000, {samples});
    // The same bytes under another extension take the conversion path.
    std::filesystem::copy_file(inputs / "recording.wav", inputs / "recording.caf");

    // With a mask of 0 the new file gets exactly the mode the factory asks for. Under a mask such
    // as 077, a careless 0666 would also come out as 0600 and the check below would prove nothing.
    // The mask belongs to the whole process, hence the restore right after the call.
    const mode_t savedMask = ::umask(0);
    auto made = AudioSourceFactory().makeDiskBackedSource(inputs / "recording.caf", 16000);
    ::umask(savedMask);

    ASSERT_TRUE(made.source.temporaryFileURL());
    const auto temporary = *made.source.temporaryFileURL();
    EXPECT_EQ(temporary.parent_path(), scratch.path());
    const std::string name = temporary.filename().string();
    ASSERT_TRUE(name.starts_with("korvane-streaming-") && name.ends_with(".raw")) << name;
    // The prefix is 18 characters and ".raw" is 4, so 22 are taken off the length: a name of 58
    // characters leaves the 36 of a UUID.
    const std::string uuid = name.substr(18, name.size() - 22);
    const auto parsed = platform::foundation::Uuid::parse(uuid);
    ASSERT_TRUE(parsed) << name;
    // Parsing may accept more than one spelling; printing the value again pins the one the name
    // must use.
    EXPECT_EQ(parsed->uuidString(), uuid);
    struct stat status {};
    ASSERT_EQ(::stat(temporary.c_str(), &status), 0);
    // The mask 07777 drops the file type bits but keeps set-user-ID, set-group-ID and sticky, so
    // those must be clear too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // Raw floats without a header: 4 bytes for each of the 20000 samples, 80000 in all.
    EXPECT_EQ(status.st_size, 4 * 20000);
    EXPECT_TRUE(std::holds_alternative<DiskBackedAudioSampleSource::Float32>(made.source.encoding()));
    EXPECT_EQ(allSamples(made.source), samples);

    made.source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(temporary));
    // A second cleanup() after the file is gone must be harmless.
    made.source.cleanup();
    EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(AudioSourceFactoryTest, WavFilesThatCannotBeMappedAsTheyAreAreConverted) {
    struct Case {
        const char* name;
        double rate;
        uint32_t channels;
        platform::audio::CommonFormat stored;
    };
    // Each row breaks one condition for mapping and keeps the other two: the rate, the channel
    // count, then the stored sample format.
    const Case cases[] = {
        {"44k.wav", 44100, 1, platform::audio::CommonFormat::pcmInt16},
        {"stereo.wav", 16000, 2, platform::audio::CommonFormat::pcmInt16},
        {"float.wav", 16000, 1, platform::audio::CommonFormat::pcmFloat32},
    };
    for (const auto& c : cases) {
        // As many frames as the rate makes one second of audio, so every row should come out near
        // 16000 samples.
        const size_t frames = static_cast<size_t>(c.rate);
        writeAudioFile(inputs / c.name, c.rate,
                       std::vector<std::vector<float>>(c.channels, platform::testing::sine(440, c.rate, frames)),
                       c.stored);
        auto made = AudioSourceFactory().makeDiskBackedSource(inputs / c.name, 16000);
        EXPECT_TRUE(made.source.temporaryFileURL()) << c.name;
        // Resampling may round the length by a sample or so, hence the tolerance of 2.
        EXPECT_NEAR(static_cast<double>(made.source.sampleCount()), 16000.0, 2.0) << c.name;
        const auto converted = allSamples(made.source);
        // Guards against samples that were copied without resampling: 44100 Hz data taken for
        // 16000 Hz would put the 440 Hz tone near 160 Hz.
        EXPECT_NEAR(platform::testing::peakFrequency(converted, 16000, 400, 480, 2), 440, 2) << c.name;
        made.source.cleanup();
    }
    EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(AudioSourceFactoryTest, AFileWithoutFramesGivesAnEmptyTemporaryFile) {
    // One channel that holds no samples. This counts as a success: the source has a length of 0,
    // and its temporary file exists with 0 bytes until cleanup().
    writeAudioFile(inputs / "empty.caf", 44100, {{}});
    auto made = AudioSourceFactory().makeDiskBackedSource(inputs / "empty.caf", 16000);
    EXPECT_EQ(made.source.sampleCount(), 0);
    ASSERT_TRUE(made.source.temporaryFileURL());
    EXPECT_EQ(std::filesystem::file_size(*made.source.temporaryFileURL()), 0u);
    made.source.cleanup();
}

TEST_F(AudioSourceFactoryTest, UnreadableFilesFailWithoutFallbackOrLeftovers) {
    std::filesystem::create_directory(inputs / "folder.wav");
    testing::writeBytes(inputs / "noise.wav", std::vector<uint8_t>(100, 'x'));
    testing::writeBytes(inputs / "noise.caf", std::vector<uint8_t>(100, 'x'));
    struct Case {
        const char* name;
        const char* expected;
    };
    // Each text is only the start of what follows the path. For the noise files the rest is in the
    // audio library's own words, so just the separator is compared.
    const Case cases[] = {
        // Whatever the extension, the failure names the file, in the
        // audio-file reader's words.
        {"folder.wav", ": not a regular file"},
        {"missing.wav", ": No such file or directory"},
        // Not a WAV file after all: the audio library cannot open it either.
        {"noise.wav", ": "},
        {"noise.caf", ": "},
    };
    for (const auto& c : cases) {
        // The capture must be in place before the factory runs, as the error is both thrown and
        // logged to standard error; finish() then yields the text for the second check.
        testing::StandardStreamCapture capture(STDERR_FILENO);
        const std::string description = failure(inputs / c.name);
        const std::string written = capture.finish();
        const std::string expected = "Processing failed: Streaming audio source creation failed: Cannot open audio "
                                     "file " +
                                     (inputs / c.name).string() + c.expected;
        // rfind with position 0 can only match at the very start, so this is a "starts with" test.
        EXPECT_EQ(description.rfind(expected, 0), 0u) << c.name << ": " << description;
        EXPECT_NE(written.find("[ERROR] [Korvane.AudioSourceFactory] Streaming audio source creation failed: "),
                  std::string::npos)
            << written;
    }
    EXPECT_TRUE(scratchFiles().empty());
}

// A WAV name on a FIFO would wait for a writer in the mapped read, and one on
// a device would read it as it comes; only regular files are read. Each runs
// in a child, so that a wait fails the test instead of hanging it.
TEST_F(AudioSourceFactoryTest, OnlyRegularFilesAreRead) {
    // Opening a FIFO for reading blocks until a writer comes, and this one has none.
    ASSERT_EQ(::mkfifo((inputs / "fifo.wav").c_str(), 0600), 0);
    // The link shows that the check looks at what the name leads to, not at the link itself.
    std::filesystem::create_symlink(inputs / "fifo.wav", inputs / "link-to-fifo.wav");
    std::filesystem::create_symlink("/dev/null", inputs / "null.wav");
    for (const char* name : {"fifo.wav", "link-to-fifo.wav", "null.wav"}) {
        SCOPED_TRACE(name);
        const auto path = inputs / name;
        // Ten seconds is only the limit for a hang; a refusal comes back at once. The child
        // compares the whole message, as its exit status is all that reaches the parent.
        const auto outcome = platform::testing::runInChildWithin(std::chrono::seconds(10), [&] {
            const std::string expected = "Processing failed: Streaming audio source creation failed: Cannot open "
                                         "audio file " +
                                         path.string() + ": not a regular file";
            return failure(path) == expected ? 0 : 1;
        });
        EXPECT_EQ(outcome, 0) << "nothing: the read did not return; 1: another failure";
    }
    EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(AudioSourceFactoryTest, AFileTheUserMayNotReadFailsWithThePermissionError) {
    writeAudioFile(inputs / "private.wav", 16000, {ramp(100)});
    // The mode is replaced, not extended: only the owner may read, so another user is refused by
    // the file itself.
    std::filesystem::permissions(inputs / "private.wav", std::filesystem::perms::owner_read);
    // Others need execute permission on the folder to reach the file. Without it the folder would
    // give the same "Permission denied", and the case would pass without testing the file's mode.
    std::filesystem::permissions(inputs.path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    // Opened to everyone so that an unwritable temporary folder cannot be the reason for the
    // failure.
    std::filesystem::permissions(scratch.path(), std::filesystem::perms::all);
    // The read happens as an unprivileged user because file modes do not stop root, under which
    // tests may run.
    const int status = platform::testing::runAsUnprivilegedUser([&] {
        testing::StandardStreamCapture quiet(STDERR_FILENO);
        const std::string description = failure(inputs / "private.wav");
        return description == "Processing failed: Streaming audio source creation failed: Cannot open audio file " +
                                  (inputs / "private.wav").string() + ": Permission denied"
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(scratchFiles().empty());
}

// Damage further in keeps the audio before it, as the converter does (the
// hostile-file tests hold the two roads against each other).
TEST_F(AudioSourceFactoryTest, AReadErrorBeforeAnyAudioFailsTheConversionAndRemovesTheTemporaryFile) {
    const auto path = inputs / "damaged.flac";
    writeAudioFile(path, 16000, {ramp(64000)});
    // Damage from frame 0 on leaves no audio to keep, so the conversion has nothing to deliver and
    // must fail.
    testing::damageFlacFromFrame(path, 0);
    testing::StandardStreamCapture capture(STDERR_FILENO);
    const std::string description = failure(path);
    const std::string written = capture.finish();
    EXPECT_EQ(description,
              "Processing failed: Failed while reading audio: Cannot read audio file: Error : flac decoder "
              "lost sync.");
    // The log line wraps the same failure the caller gets, and tells that it struck before the
    // converted file was mapped.
    EXPECT_NE(written.find("Streaming conversion failed before file mapping: Processing failed: Failed while reading"),
              std::string::npos)
        << written;
    EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(AudioSourceFactoryTest, ATemporaryFileThatCannotBeCreatedIsNamed) {
    // A CAF file forces a conversion; a WAV that can be mapped would succeed without a temporary
    // file and miss the error.
    writeAudioFile(inputs / "speech.caf", 16000, {ramp(100)});
    const auto missing = scratch / "missing";
    environment.set("TMPDIR", missing.string());
    const std::string description = failure(inputs / "speech.caf");
    // Only the part up to the UUID is compared, as the rest of the name differs on each run.
    EXPECT_EQ(description.rfind("Processing failed: Failed to create temporary audio buffer at " + missing.string() +
                                    "/korvane-streaming-",
                                0),
              0u)
        << description;
}

TEST_F(AudioSourceFactoryTest, DebugLinesNameThePathTaken) {
    writeAudioFile(inputs / "mapped.wav", 16000, {ramp(1000)});
    writeAudioFile(inputs / "stereo.caf", 44100, {ramp(44100), ramp(44100, 1)});
    auto capture = platform::log::testing::captureJournal([&] {
        AudioSourceFactory factory;
        // A mapped source has no temporary file to remove, so only the converted one below is
        // cleaned up.
        factory.makeDiskBackedSource(inputs / "mapped.wav", 16000);
        factory.makeDiskBackedSource(inputs / "stereo.caf", 16000).source.cleanup();
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> messages;
    for (auto& entry : capture->entries) {
        EXPECT_EQ(entry["LOG_CATEGORY"], "AudioSourceFactory");
        messages.push_back(entry["MESSAGE"]);
    }
    // One line for the mapped file and three for the converted one. This has to be an assertion
    // that stops the test, as the indices below rely on it.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Mapped PCM wav in place: 1000 samples");
    EXPECT_EQ(messages[1], "Streaming conversion 44100.0Hz×2ch → 16000.0Hz×1ch");
    // One second at 16000 Hz in 4-byte floats: 16000 × 4 = 64000 bytes.
    EXPECT_EQ(messages[2], "Streaming audio temp file size=64000 bytes");
    EXPECT_EQ(messages[3], "Streaming audio total samples=16000");
}

TEST_F(AudioSourceFactoryTest, ALongStereoFileConvertsWithinBoundedMemory) {
    // Ten minutes of 44.1 kHz stereo: 212 MB once decoded to floats.
    constexpr double rate = 44100;
    // 600 s × 44100 = 26,460,000 frames.
    constexpr size_t frames = 600 * 44100;
    const auto path = inputs / "long.wav";
    {
        // The inner block destroys the writer before the file is read, so the recording is closed
        // by the time it is converted.
        platform::audio::AudioFileWriter writer(path, {platform::audio::CommonFormat::pcmInt16, rate, 2},
                                                platform::audio::CommonFormat::pcmFloat32, false);
        const auto second = platform::testing::sine(440, rate, 44100, 0.5f);
        auto buffer = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(rate, 2), 44100);
        std::copy(second.begin(), second.end(), buffer->floatChannelData(0));
        std::copy(second.begin(), second.end(), buffer->floatChannelData(1));
        buffer->setFrameLength(44100);
        // Writes the same one-second buffer 600 times, so the test itself holds little audio. 440
        // Hz has a whole number of periods in a second, so the tone runs on without a jump at the
        // joins.
        for (size_t written = 0; written < frames; written += 44100) writer.write(*buffer);
    }
    const double decodedBytes = frames * 2.0 * sizeof(float);

    // The conversion runs in a child whose peak is reset to what it holds
    // when it starts, so that nothing this test process allocated before
    // counts towards the growth measured.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const int status = platform::testing::runInChild([&] {
        ::close(pipe[0]);
        platform::foundation::resetPeakResidentMemory();
        const auto before = platform::foundation::queryProcessMemoryUsage();
        auto made = AudioSourceFactory().makeDiskBackedSource(path, 16000);
        const auto after = platform::foundation::queryProcessMemoryUsage();
        // Exit status 2 means no memory figures and 3, below, a short write to the pipe; the
        // parent expects 0.
        if (!before || !after) return 2;
        // Growth is the peak afterwards minus what was resident at the start. Both are made signed
        // first, so that a smaller peak gives a negative number instead of wrapping round.
        const int64_t values[2] = {static_cast<int64_t>(after->peakResidentBytes) -
                                       static_cast<int64_t>(before->residentBytes),
                                   made.source.sampleCount()};
        made.source.cleanup();
        // The 16 bytes fit in the pipe's buffer, so the child can write them and exit before the
        // parent begins to read.
        return ::write(pipe[1], values, sizeof values) == sizeof values ? 0 : 3;
    });
    ::close(pipe[1]);
    int64_t values[2] = {0, 0};
    // The parent has closed its own writing end by now; otherwise a child that died without
    // writing would leave this read waiting for ever.
    const bool received = ::read(pipe[0], values, sizeof values) == sizeof values;
    ::close(pipe[0]);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(received);
    EXPECT_NEAR(static_cast<double>(values[1]), 600 * 16000.0, 2.0);
    // A quarter of the 211,680,000 decoded bytes is about 52.9 MB. The converted mono floats,
    // 9,600,000 × 4 = 38.4 MB, fit below that, but holding the whole decoded recording would not.
    EXPECT_LT(static_cast<double>(values[0]), decodedBytes / 4) << "peak resident growth " << values[0];
    EXPECT_TRUE(scratchFiles().empty());
}

} // namespace
} // namespace korvane
