// Files whose audio is not laid out as one stream from the first byte: a
// tag before it, links chained or files joined after it, a header's length
// or rate that would cost hours of decoding, streams of other kinds beside
// it. Each is read on every road into the recognizers, in a child of its
// own.

#include "AudioFixtures.h"
#include "AudioRoadHarness.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/audio/testing/StreamFiles.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

namespace korvane {
// Named, as the test sources are compiled in batches.
namespace audio_file_layouts {
namespace {

namespace fs = std::filesystem;
namespace files = platform::audio::testing;
using files::SoundFileKind;
using files::writeSoundFile;
using platform::testing::TemporaryDirectory;
using testing::allRoads;
using testing::expectBounded;
using testing::expectRefused;
using testing::Road;
using testing::RoadOutcome;
using testing::runRoad;
using namespace std::chrono_literals;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Whatever the decoding library skips before the format is no place for a
// check to stop at: behind an ID3v2 tag a file is refused, counted or read
// on every road exactly as the same file without the tag is, and the
// library is given every byte of its audio.
TEST(AudioFileLayouts, ATagBeforeTheAudioChangesNothingOfHowItIsRead) {
    TemporaryDirectory folder;
    fs::create_directories(folder / "untagged");
    fs::create_directories(folder / "tagged");
    struct Case {
        const char* name;
        SoundFileKind kind;
        // The tag's bytes, header included.
        uint32_t tagBytes;
        bool footer;
        std::function<void(const fs::path&)> damage;
        // The reason every road gives, where the file is refused.
        std::optional<std::string> refusal;
        // Where the roads warn of the header's claim, the claim.
        std::optional<std::string> claimed;
    };
    const auto none = [](const fs::path&) {};
    const Case cases[] = {
        {"frames-at-16k-header-at-48k.flac", SoundFileKind::flac, 4096, false,
         [](const fs::path& p) { files::setHeaderSampleRate(p, SoundFileKind::flac, 48000); },
         "its frames are coded at 16000 Hz where its header says 48000 Hz", std::nullopt},
        {"total-of-a-third.flac", SoundFileKind::flac, 4096, false,
         [](const fs::path& p) { files::setFlacTotalSamples(p, 16000); }, std::nullopt, "16000"},
        {"64-kb-tag.wav", SoundFileKind::wav, 65536, false, none, std::nullopt, std::nullopt},
        {"96-kb-tag.wav", SoundFileKind::wav, 98304, false, none, std::nullopt, std::nullopt},
        {"data-size-0.wav", SoundFileKind::wav, 4096, false, [](const fs::path& p) { files::setDataChunkSize(p, 0); },
         std::nullopt, std::nullopt},
        {"data-size-unknown.caf", SoundFileKind::caf, 4096, false,
         [](const fs::path& p) { files::setDataChunkSize(p, -1); }, std::nullopt, std::nullopt},
        // The chunks are walked past the tag: a size read past, a rate
        // refused in the reader's words.
        {"data-size-0.caf", SoundFileKind::caf, 4096, false, [](const fs::path& p) { files::setDataChunkSize(p, 0); },
         std::nullopt, std::nullopt},
        {"data-size-of-a-third.wav", SoundFileKind::wav, 4096, false,
         [](const fs::path& p) { files::setDataChunkSize(p, 32000); }, std::nullopt, "16000"},
        {"rate-of-nan.caf", SoundFileKind::caf, 4096, false,
         [](const fs::path& p) {
             files::setHeaderSampleRate(p, SoundFileKind::caf, std::numeric_limits<double>::quiet_NaN());
         },
         "its sample rate is not a number", std::nullopt},
        {"version-4-footer.mp3", SoundFileKind::mp3, 4096, true, none, std::nullopt, std::nullopt},
    };
    const auto ramp = testing::ramp(48000);
    for (const Case& c : cases) {
        const auto untagged = folder / "untagged" / c.name;
        const auto tagged = folder / "tagged" / c.name;
        const bool lossy = c.kind == SoundFileKind::mp3;
        writeSoundFile(untagged, c.kind, 16000, {lossy ? platform::testing::sine(440, 16000, 48000) : ramp});
        c.damage(untagged);
        fs::copy_file(untagged, tagged);
        files::prependId3Tag(tagged, c.tagBytes - 10 - (c.footer ? 10 : 0), c.footer);
        ASSERT_EQ(fs::file_size(tagged), fs::file_size(untagged) + c.tagBytes) << c.name;

        for (Road road : allRoads) {
            const RoadOutcome expected = runRoad(road, untagged);
            const RoadOutcome outcome = runRoad(road, tagged);
            expectBounded(road, outcome, c.name);
            EXPECT_EQ(outcome.error, replaced(expected.error, untagged.string(), tagged.string()))
                << c.name << " via " << nameOf(road);
            EXPECT_EQ(outcome.samples, expected.samples) << c.name << " via " << nameOf(road);
            if (c.refusal) {
                EXPECT_NE(outcome.error.find(*c.refusal), std::string::npos) << c.name << " via " << nameOf(road);
                continue;
            }
            // All of it, at 16 kHz and mono on every road as it is.
            if (!lossy) {
                EXPECT_EQ(outcome.samples, ramp) << c.name << " via " << nameOf(road);
            }
            EXPECT_EQ(outcome.samples.size(), lossy ? expected.samples.size() : 48000u) << c.name;
            if (c.claimed && road != Road::reader) {
                EXPECT_NE(outcome.log.find(tagged.string() + " says it holds " + *c.claimed +
                                           " frames, but its audio holds 48000"),
                          std::string::npos)
                    << c.name << " via " << nameOf(road) << ": " << outcome.log;
            }
        }
    }
}

// Ogg files chained one after another and MP3 files joined end to end: where
// the parts share rate and channels every road gives all of them, part
// after part, and the reader seeks into any of them; where they do not,
// every road refuses the file naming the change, never ending the audio
// where the first part ends.
TEST(AudioFileLayouts, ChainedAndJoinedFilesGiveAllTheirPartsOrNameTheChange) {
    TemporaryDirectory folder;
    struct PartFile {
        int rate;
        uint32_t channels;
        double frequency;
    };
    struct Case {
        const char* name;
        SoundFileKind kind;
        std::vector<PartFile> parts;
        // Where the file is refused, the change it names.
        std::optional<std::string> change;
    };
    const Case cases[] = {
        {"two-vorbis-links.ogg", SoundFileKind::oggVorbis, {{16000, 1, 440}, {16000, 1, 660}}, std::nullopt},
        {"three-opus-links.opus",
         SoundFileKind::oggOpus,
         {{16000, 1, 440}, {16000, 1, 660}, {16000, 1, 880}},
         std::nullopt},
        {"vorbis-16k-mono-then-44k-stereo.ogg",
         SoundFileKind::oggVorbis,
         {{16000, 1, 440}, {44100, 2, 660}},
         "its audio changes from 16000 Hz in 1 channel to 44100 Hz in 2 channels at 3.0 seconds, and a file is read "
         "at one rate and channel count"},
        {"opus-16k-mono-then-48k-stereo.opus",
         SoundFileKind::oggOpus,
         {{16000, 1, 440}, {48000, 2, 660}},
         "its audio changes from 16000 Hz in 1 channel to 48000 Hz in 2 channels at 3.0 seconds"},
        {"mp3-16k-mono-then-44k-stereo.mp3",
         SoundFileKind::mp3,
         {{16000, 1, 440}, {44100, 2, 660}},
         "its audio changes from 16000 Hz in 1 channel to 44100 Hz in 2 channels at 3."},
    };
    for (const Case& c : cases) {
        const auto label = std::string(c.name);
        std::vector<fs::path> parts;
        for (const PartFile& part : c.parts) {
            parts.push_back(folder / (std::to_string(parts.size()) + "-" + c.name));
            writeSoundFile(parts.back(), c.kind, part.rate,
                           std::vector<std::vector<float>>(
                               part.channels,
                               platform::testing::sine(part.frequency, part.rate, static_cast<size_t>(3 * part.rate))));
        }
        const auto joined = folder / c.name;
        files::joinFiles(parts, joined);
        if (c.change) {
            expectRefused(joined, *c.change);
            continue;
        }
        // Each link read on its own, one after another: at 16 kHz and mono
        // no road changes a sample.
        std::vector<float> whole;
        for (const auto& part : parts) {
            const RoadOutcome alone = runRoad(Road::reader, part);
            ASSERT_EQ(alone.error, "") << label;
            whole.insert(whole.end(), alone.samples.begin(), alone.samples.end());
        }
        for (Road road : allRoads) {
            const RoadOutcome outcome = runRoad(road, joined);
            expectBounded(road, outcome, label);
            EXPECT_EQ(outcome.error, "") << label << " via " << nameOf(road);
            EXPECT_EQ(outcome.samples, whole) << label << " via " << nameOf(road);
            if (road == Road::reader) {
                EXPECT_EQ(outcome.length, static_cast<int64_t>(whole.size())) << label;
            }
        }

        // Into the last link, back into the first, and to the end.
        platform::audio::AudioFileReader reader(joined);
        if (reader.length() != static_cast<int64_t>(whole.size())) continue;
        auto buffer = platform::audio::PcmBuffer::make(reader.processingFormat(), 1000);
        for (const int64_t frame : {reader.length() - 20000, int64_t{12345}, reader.length() - 500}) {
            reader.seek(frame);
            reader.read(*buffer, 1000);
            const auto expected = static_cast<uint32_t>(std::min<int64_t>(1000, reader.length() - frame));
            EXPECT_EQ(buffer->frameLength(), expected) << label << " at " << frame;
            EXPECT_TRUE(std::equal(buffer->floatChannelData(0), buffer->floatChannelData(0) + buffer->frameLength(),
                                   whole.begin() + frame))
                << label << " at " << frame;
        }
    }
}

// A few kilobytes of a constant FLAC signal decode to an hour at hundreds of
// kilohertz in eight channels: minutes of decoding on every road, whatever
// ceiling the duration has. The samples decoded are bounded as well: such a
// file is refused within a small part of that time, each road in a child
// killed past a generous limit, while the same rate and channels for a few
// seconds still read.
TEST(AudioFileLayouts, HighRatesInManyChannelsAreReadOrRefusedWithinBoundedWork) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        uint32_t rate;
        uint64_t blocks;
        bool totalStated;
        // Where refused, the duration it names.
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"an-hour-at-384k.flac", 384000, 21094, true,
         "its audio lasts longer than the 225 seconds it may be read to at 384000 Hz in 8 channels"},
        {"an-hour-at-655k-of-unknown-length.flac", 655350, 36000, false,
         "its audio lasts longer than the 131 seconds it may be read to at 655350 Hz in 8 channels"},
        {"ten-seconds-at-384k.flac", 384000, 59, true, std::nullopt},
    };
    // An hour may be read; the old ceiling of seconds alone let all of these
    // through.
    constexpr double ceiling = 3600;
    for (const Case& c : cases) {
        const auto path = folder / c.name;
        files::writeConstantFlac(path, c.rate, c.blocks, 65535, 0, c.totalStated ? c.blocks * 65535 : 0, 8);
        ASSERT_LT(fs::file_size(path), 2u << 20) << c.name;
        for (Road road : allRoads) {
            const RoadOutcome outcome = runRoad(road, path, ceiling, 30s);
            if (outcome.timedOut) {
                ADD_FAILURE() << c.name << " via " << nameOf(road) << " ran past its limit";
                continue;
            }
            expectBounded(road, outcome, c.name);
            if (c.refusal) {
                EXPECT_NE(outcome.error.find(*c.refusal), std::string::npos)
                    << c.name << " via " << nameOf(road) << ": " << outcome.error;
                EXPECT_TRUE(outcome.samples.empty()) << c.name << " via " << nameOf(road);
                continue;
            }
            EXPECT_EQ(outcome.error, "") << c.name << " via " << nameOf(road);
            const double frames = static_cast<double>(c.blocks * 65535);
            const double expected = road == Road::reader ? frames : frames * 16000 / c.rate;
            EXPECT_NEAR(static_cast<double>(outcome.samples.size()), expected, 2.0)
                << c.name << " via " << nameOf(road);
        }
    }
}

// A header whose length lies past the ceiling while its audio lasts three
// seconds (an Ogg file's last granule position, a FLAC total): the audio is
// counted up to the ceiling and read on every road, which say that the
// header claimed the rest.
TEST(AudioFileLayouts, AHeaderClaimingMoreThanMayBeReadIsCountedToItsAudio) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        SoundFileKind kind;
        int rate;
        uint32_t channels;
        std::function<void(const fs::path&)> claim;
        std::string claimed;
    };
    const Case cases[] = {
        {"granule-of-2-to-the-50.ogg", SoundFileKind::oggVorbis, 48000, 2,
         [](const fs::path& p) { files::setLastOggGranule(p, int64_t{1} << 50); }, "1125899906842624"},
        {"total-of-seven-hours.flac", SoundFileKind::flac, 16000, 1,
         [](const fs::path& p) { files::setFlacTotalSamples(p, 7 * 3600 * 16000); }, "403200000"},
    };
    for (const Case& c : cases) {
        const auto truthful = folder / ("truthful-" + std::string(c.name));
        const auto path = folder / c.name;
        const auto frames = static_cast<size_t>(3 * c.rate);
        writeSoundFile(truthful, c.kind, c.rate,
                       std::vector<std::vector<float>>(c.channels, c.kind == SoundFileKind::flac
                                                                       ? testing::ramp(frames)
                                                                       : platform::testing::sine(440, c.rate, frames)));
        fs::copy_file(truthful, path);
        c.claim(path);
        const RoadOutcome expected = runRoad(Road::reader, truthful);
        ASSERT_EQ(expected.error, "") << c.name;
        const RoadOutcome read = runRoad(Road::reader, path);
        // One case's failure does not end the others.
        [&] {
            expectBounded(Road::reader, read, c.name);
            EXPECT_EQ(read.error, "") << c.name;
            EXPECT_TRUE(read.lengthWasCounted) << c.name;
            EXPECT_EQ(read.length, static_cast<int64_t>(read.samples.size())) << c.name;
            // Without a true end, the encoder's padding of its last block is
            // read too.
            ASSERT_GE(read.samples.size(), expected.samples.size()) << c.name;
            EXPECT_LE(read.samples.size(), expected.samples.size() + 2048) << c.name;
            EXPECT_TRUE(std::equal(expected.samples.begin(), expected.samples.end(), read.samples.begin())) << c.name;
        }();
        for (Road road : {Road::converter, Road::diskBacked}) {
            const RoadOutcome outcome = runRoad(road, path);
            expectBounded(road, outcome, c.name);
            EXPECT_EQ(outcome.error, "") << c.name << " via " << nameOf(road);
            EXPECT_FALSE(outcome.samples.empty()) << c.name << " via " << nameOf(road);
            if (c.rate == 16000) {
                EXPECT_EQ(outcome.samples, read.samples) << c.name << " via " << nameOf(road);
            }
            EXPECT_NE(outcome.log.find(path.string() + " says it holds " + c.claimed + " frames, but its audio holds " +
                                       std::to_string(read.samples.size())),
                      std::string::npos)
                << c.name << " via " << nameOf(road) << ": " << outcome.log;
        }
    }
}

// Layouts the library refuses in its own words ("unknown error in flac
// decoder", "unimplemented format") or not at all: a block of tags whose
// count is absurd, a skeleton stream before the audio, FLAC audio in Ogg.
// Every road reads the audio, as common readers do.
TEST(AudioFileLayouts, LayoutsTheLibraryRefusedAreRead) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        SoundFileKind kind;
        std::function<fs::path(const fs::path&)> make;
    };
    const Case cases[] = {
        {"four-billion-comments.flac", SoundFileKind::flac,
         [](const fs::path& p) {
             files::addFlacComments(p, 0xFFFFFFFF);
             return p;
         }},
        {"a-skeleton-first.ogg", SoundFileKind::oggVorbis,
         [](const fs::path& p) {
             files::addOggSkeleton(p);
             return p;
         }},
        {"flac-in-ogg.flac", SoundFileKind::flac,
         [&folder](const fs::path& p) { return files::remuxFlacIntoOgg(p, folder / "flac-in-ogg.oga"); }},
    };
    for (const Case& c : cases) {
        const auto plain = folder / ("plain-" + std::string(c.name));
        writeSoundFile(
            plain, c.kind, 16000,
            {c.kind == SoundFileKind::flac ? testing::ramp(48000) : platform::testing::sine(440, 16000, 48000)});
        const auto path = folder / c.name;
        fs::copy_file(plain, path);
        const auto made = c.make(path);
        for (Road road : allRoads) {
            const RoadOutcome expected = runRoad(road, plain);
            const RoadOutcome outcome = runRoad(road, made);
            expectBounded(road, outcome, c.name);
            EXPECT_EQ(outcome.error, "") << c.name << " via " << nameOf(road);
            EXPECT_EQ(outcome.samples.size(), 48000u) << c.name << " via " << nameOf(road);
            EXPECT_EQ(outcome.samples, expected.samples) << c.name << " via " << nameOf(road);
        }
    }
}

} // namespace
} // namespace audio_file_layouts
} // namespace korvane
