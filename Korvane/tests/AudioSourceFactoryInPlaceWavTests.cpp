// The disk-backed source's road for a 16 kHz mono 16-bit WAV file, read where
// it lies: the same samples and the same refusals as the audio-file reader,
// and a file that another program shortens is an error, never a crash.

#include "Korvane/Audio/AudioSourceError.h"
#include "Korvane/Audio/AudioSourceFactory.h"

#include "AudioFixtures.h"
#include "AudioRoadHarness.h"
#include "StandardStreamCapture.h"
#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/RiffChunks.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

namespace korvane {
// Named, as the test sources are compiled in batches.
namespace in_place_wav {
namespace {

namespace fs = std::filesystem;
using platform::audio::testing::extensibleFmtBody;
using platform::audio::testing::fmtBody;
using platform::audio::testing::rf64Bytes;
using platform::audio::testing::riffBytes;
using platform::audio::testing::sharedGuidTail;
using platform::testing::TemporaryDirectory;
using testing::pcm16Samples;
using testing::pcm16Values;
using Bytes = std::vector<uint8_t>;
using testing::Road;
using testing::RoadOutcome;
using testing::runRoad;

void cutTo(const fs::path& path, off_t size) {
    if (::truncate(path.c_str(), size) != 0) throw std::runtime_error("cannot cut " + path.string());
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Samples read in place are read when asked for, not at opening: a file cut
// in the meantime ends the read with an error (in a child, so that a fault
// fails the case instead of the test program), and a file replaced under its
// name by another still reads as the file the source was made from.
TEST(InPlaceWavRoad, AFileShortenedWhileItsSourceLivesIsAnErrorNotACrash) {
    constexpr size_t samples = 48000;
    constexpr off_t header = 44;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        // The sample the read fails at; none when it reads every sample.
        std::optional<size_t> endsAt;
    };
    const Case cases[] = {
        {"cut to its header", [](const fs::path& path) { cutTo(path, header); }, 0},
        {"cut inside its samples", [](const fs::path& path) { cutTo(path, header + 2 * 20000); }, 20000},
        {"cut inside a sample", [](const fs::path& path) { cutTo(path, header + 2 * 30000 + 1); }, 30000},
        {"emptied", [](const fs::path& path) { cutTo(path, 0); }, 0},
        {"replaced by a shorter file",
         [](const fs::path& path) {
             const fs::path other = path.parent_path() / "other.wav";
             testing::writeAudioFile(other, 16000, {testing::ramp(100, 3)});
             fs::rename(other, path);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path path = folder / "recording.wav";
        const auto written = testing::ramp(samples);
        testing::writeAudioFile(path, 16000, {written});
        ASSERT_EQ(fs::file_size(path), header + 2 * samples);
        const fs::path report = folder / "report";
        const int status = platform::testing::runInChild([&] {
            testing::StandardStreamCapture quiet(STDERR_FILENO);
            auto made = AudioSourceFactory().makeDiskBackedSource(path, 16000);
            c.change(path);
            std::vector<float> read(samples);
            std::string outcome;
            try {
                made.source.copySamples(read.data(), 0, static_cast<int64_t>(samples));
                outcome = read == written ? "every sample" : "other samples";
            } catch (const AudioSourceError& error) {
                outcome = error.localizedDescription();
            }
            made.source.cleanup();
            std::ofstream(report, std::ios::binary) << outcome;
            return 0;
        });
        ASSERT_EQ(status, 0) << "the child died (-1: by a signal)";
        const std::string expected = c.endsAt ? "Processing failed: Cannot read audio file " + path.string() +
                                                    ": it was shortened while it was read (its samples end at sample " +
                                                    std::to_string(*c.endsAt) + " of " + std::to_string(samples) + ")"
                                              : "every sample";
        EXPECT_EQ(readText(report), expected);
    }
}

// The in-place road reads the very file the reader opened, as the reader
// measured it: another file put under the name since is not read in its
// place, and samples appended since to a recording whose size says nothing
// are not taken for the reader's.
TEST(InPlaceWavRoad, ReadsTheFileTheReaderOpenedAsTheReaderMeasuredIt) {
    constexpr size_t samples = 16000;
    const auto recording = [](size_t seed) {
        return riffBytes({{"fmt ", fmtBody(1, 1, 16000, 16)}, {"data", pcm16Samples(samples, seed), 0}});
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"replaced under its name by another as long",
         [&](const fs::path& path) {
             testing::writeBytes(path.parent_path() / "other.wav", recording(7));
             fs::rename(path.parent_path() / "other.wav", path);
         }},
        {"grown since it was measured",
         [](const fs::path& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << std::string(2 * 4000, '\x11');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path path = folder / "recording.wav";
        testing::writeBytes(path, recording(0));
        testing::StandardStreamCapture quiet(STDERR_FILENO);
        platform::audio::AudioFileReader reader(path);
        c.change(path);
        auto made = AudioSourceFactory().makeDiskBackedSource(reader, path, 16000);
        std::vector<float> read(static_cast<size_t>(made.source.sampleCount()));
        made.source.copySamples(read.data(), 0, made.source.sampleCount());
        made.source.cleanup();
        EXPECT_TRUE(read == pcm16Values(samples)) << read.size() << " samples";
    }
}

// One rule for what a WAV file is: the disk-backed source reads what the
// audio-file reader reads, to the same samples, and refuses what it refuses
// with the same words, naming the file.
TEST(InPlaceWavRoad, ReadsWhatTheReaderReadsAndRefusesWhatItRefuses) {
    TemporaryDirectory folder;
    const Bytes format = fmtBody(1, 1, 16000, 16);
    auto unknownGuid = sharedGuidTail;
    unknownGuid.back() ^= 0x01;
    struct Case {
        const char* name;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"canonical.wav", riffBytes({{"fmt ", format}, {"data", pcm16Samples(16000)}})},
        {"extensible.wav", riffBytes({{"fmt ", extensibleFmtBody(1, 1, 16000, 16)}, {"data", pcm16Samples(16000)}})},
        {"list-after-samples.wav",
         riffBytes({{"fmt ", format}, {"data", pcm16Samples(16000)}, {"LIST", {'i', 'n', 'f', 'o'}}})},
        {"two-data-chunks.wav",
         riffBytes({{"fmt ", format}, {"data", pcm16Samples(16000)}, {"data", pcm16Samples(32000, 7)}})},
        {"two-formats.wav", riffBytes({{"fmt ", format}, {"fmt ", format}, {"data", pcm16Samples(16000)}})},
        {"unknown-sub-format.wav",
         riffBytes({{"fmt ", extensibleFmtBody(1, 1, 16000, 16, unknownGuid)}, {"data", pcm16Samples(16000)}})},
        // No file by that name at all, and a folder.
        {"missing.wav", std::nullopt},
        {"folder.wav", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        if (c.bytes && c.bytes->empty()) fs::create_directory(path);
        if (c.bytes && !c.bytes->empty()) testing::writeBytes(path, *c.bytes);
        const RoadOutcome read = runRoad(Road::reader, path);
        const RoadOutcome source = runRoad(Road::diskBacked, path);
        ASSERT_TRUE(read.finished && source.finished);
        if (read.error.empty()) {
            EXPECT_EQ(source.error, "");
            EXPECT_EQ(source.samples, read.samples);
            continue;
        }
        const std::string readerError = read.error.substr(read.error.find(": ") + 2);
        EXPECT_NE(readerError.find(path.string()), std::string::npos) << readerError;
        EXPECT_EQ(source.error,
                  "AudioSourceError: Processing failed: Streaming audio source creation failed: " + readerError);
    }
}

// A data size of 0 (a writer that died before it closed the file) or the
// placeholder 0xFFFFFFFF does not hide the samples after it: the source reads
// them to the end of the file, in whole samples, as the reader does.
TEST(InPlaceWavRoad, APlaceholderDataSizeReadsTheSamplesToTheEndOfTheFile) {
    using platform::audio::testing::setDataChunkSize;
    using platform::audio::testing::SoundFileKind;
    TemporaryDirectory folder;
    constexpr size_t samples = 48000;
    const auto written = testing::ramp(samples);
    const auto libraryFile = [&](const char* name, int64_t size) {
        const fs::path path = folder / name;
        platform::audio::testing::writeSoundFile(path, SoundFileKind::wav, 16000, {written});
        setDataChunkSize(path, size);
        return path;
    };
    const auto bytesFile = [&](const char* name, Bytes bytes) {
        testing::writeBytes(folder / name, bytes);
        return folder / name;
    };
    Bytes halfSampleAtTheEnd = riffBytes({{"fmt ", fmtBody(1, 1, 16000, 16)}, {"data", pcm16Samples(samples), 0}});
    halfSampleAtTheEnd.push_back(0x11);
    struct Case {
        fs::path file;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {libraryFile("size-0.wav", 0), written},
        {libraryFile("size-ffffffff.wav", 0xFFFFFFFF), written},
        {bytesFile("size-0-half-sample.wav", halfSampleAtTheEnd), pcm16Values(samples)},
        {bytesFile("rf64-size-0.wav",
                   rf64Bytes({{"fmt ", fmtBody(1, 1, 16000, 16)}, {"data", pcm16Samples(samples)}}, 0)),
         pcm16Values(samples)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        for (Road road : {Road::diskBacked, Road::reader}) {
            const RoadOutcome outcome = runRoad(road, c.file);
            ASSERT_TRUE(outcome.finished) << nameOf(road);
            EXPECT_EQ(outcome.error, "") << nameOf(road);
            EXPECT_EQ(outcome.samples.size(), c.expected.size()) << nameOf(road);
            EXPECT_TRUE(outcome.samples == c.expected) << nameOf(road);
        }
    }
}

} // namespace
} // namespace in_place_wav
} // namespace korvane
