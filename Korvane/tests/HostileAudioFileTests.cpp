// Audio files whose headers lie, that are cut short or hold non-finite
// samples, read through both entry points into the recognizers and through
// the platform reader, each in a child of its own.

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioSourceError.h"
#include "Korvane/Audio/AudioSourceFactory.h"

#include "AudioFixtures.h"
#include "AudioRoadHarness.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/audio/testing/RiffChunks.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace korvane {
// Named, as the test sources are compiled in batches.
namespace hostile_audio {
namespace {

namespace fs = std::filesystem;
using platform::audio::testing::SoundFileKind;
using platform::audio::testing::writeSoundFile;
using platform::testing::TemporaryDirectory;
using testing::allFinite;
using testing::allRoads;
using testing::expectBounded;
using testing::expectRefused;
using testing::mp4Source;
using testing::Road;
using testing::RoadOutcome;
using testing::runRoad;

TEST(HostileAudioFiles, RatesBelowWhatAudioUsesAreRefusedAndTheLowestConverts) {
    using platform::audio::testing::setHeaderSampleRate;
    TemporaryDirectory folder;
    const auto samples = testing::ramp(1500);
    for (SoundFileKind kind : {SoundFileKind::wav, SoundFileKind::caf, SoundFileKind::aiff, SoundFileKind::flac}) {
        const auto path = folder / ("one-hertz" + platform::audio::testing::extensionOf(kind));
        writeSoundFile(path, kind, 16000, {samples});
        setHeaderSampleRate(path, kind, 1);
        expectRefused(path, "its sample rate of 1 Hz lies outside the 1000 to 768000 Hz that audio files are read at");
    }
    const auto belowRange = folder / "999-hertz.wav";
    writeSoundFile(belowRange, SoundFileKind::wav, 999, {samples});
    expectRefused(belowRange, "its sample rate of 999 Hz lies outside the 1000 to 768000 Hz");

    const auto alac = folder / "one-hertz.m4a";
    platform::audio::testing::encodeMp4(mp4Source(folder, 4096), alac, platform::audio::testing::Mp4Codec::alac);
    platform::audio::testing::setAlacConfigurationSampleRate(alac, 1);
    expectRefused(alac, "its ALAC configuration says 1 Hz");

    // The lowest rate read converts: sixteen output samples per frame.
    const auto lowest = folder / "1000-hertz.wav";
    writeSoundFile(lowest, SoundFileKind::wav, 1000, {samples});
    for (Road road : allRoads) {
        const RoadOutcome outcome = runRoad(road, lowest);
        expectBounded(road, outcome, "1000 Hz");
        EXPECT_EQ(outcome.error, "") << nameOf(road);
        const double expected = road == Road::reader ? 1500.0 : 24000.0;
        EXPECT_NEAR(static_cast<double>(outcome.samples.size()), expected, 2.0) << nameOf(road);
    }
}

TEST(HostileAudioFiles, HighRatesAndManyChannelsAreRefusedBeforeAnyBufferIsSized) {
    using platform::audio::testing::setHeaderChannelCount;
    using platform::audio::testing::setHeaderSampleRate;
    TemporaryDirectory folder;
    // 108 bytes: the canonical header and 32 samples.
    const auto fastWav = folder / "500-megahertz.wav";
    writeSoundFile(fastWav, SoundFileKind::wav, 16000, {testing::ramp(32)});
    setHeaderSampleRate(fastWav, SoundFileKind::wav, 500000000);
    ASSERT_EQ(fs::file_size(fastWav), 108u);
    expectRefused(fastWav, "its sample rate of 500000000 Hz lies outside the 1000 to 768000 Hz");

    const auto aboveRange = folder / "768001-hertz.caf";
    writeSoundFile(aboveRange, SoundFileKind::caf, 16000, {testing::ramp(4000)});
    setHeaderSampleRate(aboveRange, SoundFileKind::caf, 768001);
    expectRefused(aboveRange, "its sample rate of 768001 Hz lies outside");

    const auto alac = folder / "one-gigahertz.m4a";
    platform::audio::testing::encodeMp4(mp4Source(folder, 16000), alac, platform::audio::testing::Mp4Codec::alac);
    platform::audio::testing::setAlacConfigurationSampleRate(alac, 1000000000);
    expectRefused(alac, "its ALAC configuration says 1000000000 Hz");

    for (const auto& [kind, channels] : {std::pair{SoundFileKind::wav, 64u}, std::pair{SoundFileKind::caf, 1000u}}) {
        const auto path =
            folder / (std::to_string(channels) + "-channels" + platform::audio::testing::extensionOf(kind));
        writeSoundFile(path, kind, 16000, {testing::ramp(64000)});
        setHeaderChannelCount(path, kind, channels);
        expectRefused(path, "its " + std::to_string(channels) +
                                " channels are more than the 32 that audio files are read with");
    }

    // The highest rate and the most channels read still convert.
    const auto fastest = folder / "768-kilohertz.wav";
    writeSoundFile(fastest, SoundFileKind::wav, 768000, {platform::testing::sine(440, 768000, 76800)});
    const auto widest = folder / "32-channels.wav";
    writeSoundFile(widest, SoundFileKind::wav, 48000,
                   std::vector<std::vector<float>>(32, platform::testing::sine(440, 48000, 4800)));
    for (const auto& path : {fastest, widest}) {
        for (Road road : allRoads) {
            const RoadOutcome outcome = runRoad(road, path);
            expectBounded(road, outcome, path.filename().string());
            EXPECT_EQ(outcome.error, "") << path.filename() << " via " << nameOf(road);
            const double expected = road == Road::reader ? (path == fastest ? 76800.0 : 4800.0) : 1600.0;
            EXPECT_NEAR(static_cast<double>(outcome.samples.size()), expected, 2.0)
                << path.filename() << " via " << nameOf(road);
        }
    }
}

TEST(HostileAudioFiles, UnknownLengthsAreReadToTheEnd) {
    TemporaryDirectory folder;
    // A FLAC stream whose header says 0 samples, "unknown": at the target
    // rate every road gives exactly what was written.
    const auto samples = testing::ramp(20000);
    const auto unknown = folder / "unknown-length.flac";
    writeSoundFile(unknown, SoundFileKind::flac, 16000, {samples});
    platform::audio::testing::setFlacTotalSamples(unknown, 0);
    for (Road road : allRoads) {
        const RoadOutcome outcome = runRoad(road, unknown);
        expectBounded(road, outcome, "unknown-length.flac");
        EXPECT_EQ(outcome.error, "") << nameOf(road);
        EXPECT_EQ(outcome.samples, samples) << nameOf(road);
        if (road == Road::reader) {
            EXPECT_EQ(outcome.length, 20000);
            EXPECT_TRUE(outcome.lengthWasCounted);
        }
    }
    // Damaged from its third block on, it is counted up to the damage, and
    // reading there says so as reading any damaged FLAC file does.
    const auto damaged = folder / "unknown-length-damaged.flac";
    writeSoundFile(damaged, SoundFileKind::flac, 16000, {testing::ramp(64000)});
    testing::damageFlacFromFrame(damaged, 5);
    platform::audio::testing::setFlacTotalSamples(damaged, 0);
    const RoadOutcome counted = runRoad(Road::reader, damaged);
    expectBounded(Road::reader, counted, "unknown-length-damaged.flac");
    EXPECT_EQ(counted.length, 20480);
    EXPECT_EQ(counted.samples, std::vector<float>(testing::ramp(20480)));
    EXPECT_EQ(counted.error.rfind("AudioFileError: Cannot read audio file: ", 0), 0u) << counted.error;
    const RoadOutcome kept = runRoad(Road::converter, damaged);
    expectBounded(Road::converter, kept, "unknown-length-damaged.flac");
    EXPECT_EQ(kept.samples, counted.samples);
    EXPECT_NE(kept.log.find("failed at frame 20480 of 20480"), std::string::npos) << kept.log;
    const RoadOutcome backed = runRoad(Road::diskBacked, damaged);
    expectBounded(Road::diskBacked, backed, "unknown-length-damaged.flac");
    EXPECT_EQ(backed.samples, counted.samples);
    EXPECT_NE(backed.log.find("failed at frame 20480 of 20480"), std::string::npos) << backed.log;

    // Resampled, one second of it.
    const auto resampled = folder / "unknown-length-44k.flac";
    writeSoundFile(resampled, SoundFileKind::flac, 44100, {platform::testing::sine(440, 44100, 44100)});
    platform::audio::testing::setFlacTotalSamples(resampled, 0);
    for (Road road : {Road::converter, Road::diskBacked}) {
        const RoadOutcome outcome = runRoad(road, resampled);
        expectBounded(road, outcome, "unknown-length-44k.flac");
        EXPECT_EQ(outcome.error, "") << nameOf(road);
        EXPECT_NEAR(static_cast<double>(outcome.samples.size()), 16000.0, 2.0) << nameOf(road);
    }

    // An Ogg Opus file cut short has no last page to take its length from:
    // what is there is read, and its length is the frames read.
    const auto cutOpus = folder / "cut.opus";
    writeSoundFile(cutOpus, SoundFileKind::oggOpus, 16000, {platform::testing::sine(440, 16000, 64000)});
    platform::audio::testing::truncateFile(cutOpus, 0.5);
    const RoadOutcome read = runRoad(Road::reader, cutOpus);
    expectBounded(Road::reader, read, "cut.opus");
    EXPECT_EQ(read.error, "");
    EXPECT_GT(read.samples.size(), 8000u);
    EXPECT_LT(read.samples.size(), 64000u);
    EXPECT_EQ(read.length, static_cast<int64_t>(read.samples.size()));
    for (Road road : {Road::converter, Road::diskBacked}) {
        const RoadOutcome outcome = runRoad(road, cutOpus);
        expectBounded(road, outcome, "cut.opus");
        EXPECT_EQ(outcome.error, "") << nameOf(road);
        EXPECT_EQ(outcome.samples, read.samples) << nameOf(road);
    }

    // libsndfile gives no frames at all of an Ogg Vorbis file cut short:
    // a file of audio bytes must not read as an empty success, so every road
    // refuses it with the reader's reason.
    const auto cutVorbis = folder / "cut.ogg";
    writeSoundFile(cutVorbis, SoundFileKind::oggVorbis, 16000, {platform::testing::sine(440, 16000, 64000)});
    platform::audio::testing::truncateFile(cutVorbis, 0.7);
    expectRefused(cutVorbis, "Cannot read audio file " + cutVorbis.string() +
                                 ": its length is not known and no audio decodes from it");
}

TEST(HostileAudioFiles, Mp4LengthsAndRatesMustAgreeWithThePacketsAndTheTrack) {
    using platform::audio::testing::Mp4Codec;
    using platform::audio::testing::Mp4Layout;
    TemporaryDirectory folder;
    const auto source = mp4Source(folder, 11200);
    // Fragmented at every frame, the packets keep their timestamps but lose
    // their durations; once with the track's duration as written, once with
    // 0xffffffff.
    for (const bool lying : {false, true}) {
        const auto path = folder / (lying ? "lying-duration.m4a" : "no-durations.m4a");
        platform::audio::testing::encodeMp4(source, path, Mp4Codec::aac, Mp4Layout::fragmented,
                                            {"-movflags", "+frag_every_frame+empty_moov"});
        platform::audio::testing::dropFragmentDurations(path);
        if (lying) platform::audio::testing::setTrackDuration(path, 0xffffffff);
        const RoadOutcome read = runRoad(Road::reader, path);
        expectBounded(Road::reader, read, path.filename().string());
        EXPECT_EQ(read.error, "") << path.filename();
        EXPECT_EQ(read.length, static_cast<int64_t>(read.samples.size())) << path.filename();
        // Without durations nothing says where the encoder's padding starts.
        EXPECT_GE(read.samples.size(), 11200u) << path.filename();
        EXPECT_LE(read.samples.size(), 11200u + 2048u) << path.filename();
        for (Road road : {Road::converter, Road::diskBacked}) {
            const RoadOutcome outcome = runRoad(road, path);
            expectBounded(road, outcome, path.filename().string());
            EXPECT_EQ(outcome.error, "") << path.filename() << " via " << nameOf(road);
            EXPECT_EQ(outcome.samples.size(), read.samples.size()) << path.filename() << " via " << nameOf(road);
        }
    }

    // Fragments whose timestamps start near 2^63 (a fuzzing find: the sum
    // that placed the end of the track overflowed) read as the same audio,
    // with the encoder's padding after it, as nothing then says where it
    // starts.
    const auto fragmented = folder / "fragmented.m4a";
    platform::audio::testing::encodeMp4(source, fragmented, Mp4Codec::aac, Mp4Layout::fragmented);
    const auto late = folder / "late-fragments.m4a";
    fs::copy_file(fragmented, late);
    platform::audio::testing::setFragmentDecodeTime(late, 0x6000000000000000);
    for (Road road : allRoads) {
        const RoadOutcome expected = runRoad(road, fragmented);
        const RoadOutcome outcome = runRoad(road, late);
        expectBounded(road, outcome, "late-fragments.m4a");
        EXPECT_EQ(outcome.error, "") << nameOf(road);
        ASSERT_GE(outcome.samples.size(), expected.samples.size()) << nameOf(road);
        EXPECT_LE(outcome.samples.size(), expected.samples.size() + 1024) << nameOf(road);
        EXPECT_TRUE(std::equal(expected.samples.begin(), expected.samples.end(), outcome.samples.begin()))
            << nameOf(road);
    }

    // A fragment of a few bytes that claims twenty million samples (a
    // fuzzing find: the demuxer sized its tables by the claim, half a
    // gigabyte) is refused within bounded memory.
    const auto claiming = folder / "claiming-fragment.m4a";
    platform::audio::testing::encodeMp4(source, claiming, Mp4Codec::aac, Mp4Layout::fragmented,
                                        {"-movflags", "+frag_every_frame+empty_moov"});
    platform::audio::testing::setFirstFragmentSampleCount(claiming, 20000000);
    expectRefused(claiming, "Cannot open audio file " + claiming.string() + ": ");

    // An ALAC configuration whose rate the track's timing does not bear out.
    const auto alac = folder / "alac-48k-in-16k-track.m4a";
    platform::audio::testing::encodeMp4(source, alac, Mp4Codec::alac);
    platform::audio::testing::setAlacConfigurationSampleRate(alac, 48000);
    expectRefused(alac, "its ALAC configuration says 48000 Hz, which its track's timing");
}

TEST(HostileAudioFiles, AFileTheLibraryEndsCleanlyBeforeItsLengthIsBelievedOnEveryRoad) {
    TemporaryDirectory folder;
    // MP3 files cut short mid-file or within the first second's read: the
    // library ends their audio without an error, so what is there is the
    // file, the same on every road, with one warning of the header's claim.
    struct Case {
        int rate;
        uint32_t channels;
        size_t frames;
        double keptFraction;
    };
    for (const Case& cut : {Case{16000, 1, 32000, 0.5}, Case{44100, 2, 88200, 0.7}, Case{16000, 1, 9600, 0.7}}) {
        const auto path = folder / ("cut-" + std::to_string(cut.rate) + "-" + std::to_string(cut.frames) + ".mp3");
        const auto label = path.filename().string();
        writeSoundFile(
            path, SoundFileKind::mp3, cut.rate,
            std::vector<std::vector<float>>(cut.channels, platform::testing::sine(440, cut.rate, cut.frames)));
        platform::audio::testing::truncateFile(path, cut.keptFraction);

        const RoadOutcome read = runRoad(Road::reader, path);
        expectBounded(Road::reader, read, label);
        EXPECT_EQ(read.error, "") << label;
        ASSERT_GT(read.samples.size(), 0u) << label;
        ASSERT_LT(read.samples.size(), cut.frames) << label;
        EXPECT_EQ(read.length, static_cast<int64_t>(read.samples.size())) << label;

        const std::string warning = path.string() + " says it holds " + std::to_string(cut.frames) +
                                    " frames, but its audio holds " + std::to_string(read.samples.size()) +
                                    "; the audio is read as it is";
        const RoadOutcome converted = runRoad(Road::converter, path);
        const RoadOutcome mapped = runRoad(Road::diskBacked, path);
        for (const auto& [road, outcome] :
             {std::pair{Road::converter, &converted}, std::pair{Road::diskBacked, &mapped}}) {
            expectBounded(road, *outcome, label);
            EXPECT_EQ(outcome->error, "") << label << " via " << nameOf(road);
            EXPECT_NE(outcome->log.find(warning), std::string::npos)
                << label << " via " << nameOf(road) << ": " << outcome->log;
            if (cut.rate == 16000) {
                EXPECT_EQ(outcome->samples, read.samples) << label << " via " << nameOf(road);
            }
        }
        EXPECT_EQ(converted.samples.size(), mapped.samples.size()) << label;
    }
}

// Damage stops the decoder part way through: however much a caller asks
// for at a time, the reader gives the same frames before the damage and
// then the error, so that both roads keep exactly that audio (the road long
// recordings take as well as the converter) and say so in the same words.
TEST(HostileAudioFiles, DamageGivesTheAudioBeforeItHoweverMuchIsAskedForAtOnce) {
    using platform::audio::AudioFileError;
    using platform::audio::AudioFileReader;
    TemporaryDirectory folder;
    const auto flac = folder / "damaged.flac";
    writeSoundFile(flac, SoundFileKind::flac, 16000, {testing::ramp(64000)});
    // Its frames hold 4096 samples: the damage starts at sample 20480.
    testing::damageFlacFromFrame(flac, 5);
    const auto m4a = platform::audio::testing::encodeMp4(mp4Source(folder, 48000), folder / "damaged.m4a",
                                                         platform::audio::testing::Mp4Codec::aac,
                                                         platform::audio::testing::Mp4Layout::sampleTableFirst);
    platform::audio::testing::damageMp4AudioData(m4a);

    for (const auto& [file, before] : {std::pair{flac, std::optional<int64_t>(20480)}, std::pair{m4a, std::optional<int64_t>()}}) {
        const auto label = file.filename().string();
        std::vector<int64_t> given;
        for (const uint32_t asked : {1000u, 16000u, 100000u}) {
            AudioFileReader reader(file);
            auto buffer = platform::audio::PcmBuffer::make(reader.processingFormat(), asked);
            ASSERT_TRUE(buffer);
            int64_t frames = 0;
            bool failed = false;
            try {
                for (reader.read(*buffer, asked); buffer->frameLength() > 0; reader.read(*buffer, asked)) {
                    frames += buffer->frameLength();
                }
            } catch (const AudioFileError&) {
                failed = true;
            }
            EXPECT_TRUE(failed) << label << " read " << asked << " frames at a time";
            given.push_back(frames);
        }
        ASSERT_GT(given[0], 0) << label;
        if (before) {
            EXPECT_EQ(given[0], *before) << label;
        }
        EXPECT_EQ(given, std::vector<int64_t>(3, given[0])) << label;
        // Both files are at 16 kHz and mono: each road gives the frames as
        // they are.
        const std::string warning = "Reading " + file.string() + " failed at frame " + std::to_string(given[0]) + " of ";
        std::vector<std::string> warnings;
        std::vector<std::vector<float>> kept;
        for (Road road : {Road::converter, Road::diskBacked}) {
            const RoadOutcome outcome = runRoad(road, file);
            expectBounded(road, outcome, label);
            EXPECT_EQ(outcome.error, "") << label << " " << nameOf(road);
            EXPECT_EQ(static_cast<int64_t>(outcome.samples.size()), given[0]) << label << " " << nameOf(road);
            kept.push_back(outcome.samples);
            const auto at = outcome.log.find(warning);
            EXPECT_NE(at, std::string::npos) << label << " " << nameOf(road) << ": " << outcome.log;
            warnings.push_back(at == std::string::npos ? "" : outcome.log.substr(at, outcome.log.find('\n', at) - at));
        }
        EXPECT_EQ(kept[0], kept[1]) << label;
        EXPECT_EQ(warnings[0], warnings[1]) << label;
        EXPECT_NE(warnings[0].find("keeping the audio before it"), std::string::npos) << warnings[0];
    }
}

// Headers that understate or overstate the audio after them: every road
// gives the audio the file holds, and says once that the header was wrong.
TEST(HostileAudioFiles, MisstatedLengthsGiveTheAudioTheFileHolds) {
    using platform::audio::testing::setDataChunkSize;
    using platform::audio::testing::setFlacTotalSamples;
    using platform::audio::testing::setMp3FrameCount;
    using platform::audio::testing::setRf64DataSize;
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        SoundFileKind kind;
        int rate;
        uint32_t channels;
        std::function<void(const fs::path&)> damage;
        // Where the roads warn of the header's claim: what it claimed in
        // frames (empty: whatever the library made of it).
        std::optional<std::string> claimed;
    };
    const auto frameCount = [](uint32_t count) { return [count](const fs::path& p) { setMp3FrameCount(p, count); }; };
    // Three seconds; stereo files of two equal channels take the streaming
    // road and mix down to the very samples. An MP3 file whose Xing tag
    // counts one frame or four billion holds the frames of the same file
    // with its count as written; mono at 16 kHz passes the converter as it
    // is, stereo at 44.1 kHz is resampled.
    const Case cases[] = {
        {"wav-size-0.wav", SoundFileKind::wav, 16000, 2, [](const fs::path& p) { setDataChunkSize(p, 0); },
         std::nullopt},
        {"rf64-size-0.wav", SoundFileKind::rf64, 16000, 2, [](const fs::path& p) { setRf64DataSize(p, 0); },
         std::nullopt},
        // The samples are read packed, whatever the block size says.
        {"wav-size-0-block-size-191.wav", SoundFileKind::wav, 16000, 2,
         [](const fs::path& p) {
             std::vector<uint8_t> bytes = platform::audio::testing::readFileBytes(p);
             const size_t format = platform::audio::testing::findTag(bytes, "fmt ");
             bytes[format + 20] = 191;
             bytes[format + 21] = 0;
             platform::audio::testing::writeFileBytes(p, bytes);
             setDataChunkSize(p, 0);
         },
         std::nullopt},
        {"flac-a-third.flac", SoundFileKind::flac, 16000, 1, [](const fs::path& p) { setFlacTotalSamples(p, 16000); },
         "16000"},
        {"flac-ten-times.flac", SoundFileKind::flac, 16000, 1,
         [](const fs::path& p) { setFlacTotalSamples(p, 480000); }, "480000"},
        {"mp3-one-frame-16k.mp3", SoundFileKind::mp3, 16000, 1, frameCount(1), "576"},
        {"mp3-one-frame-44k.mp3", SoundFileKind::mp3, 44100, 2, frameCount(1), "1152"},
        {"mp3-all-frames-16k.mp3", SoundFileKind::mp3, 16000, 1, frameCount(0xFFFFFFFF), ""},
        {"mp3-all-frames-44k.mp3", SoundFileKind::mp3, 44100, 2, frameCount(0xFFFFFFFF), ""},
    };
    for (const Case& c : cases) {
        const auto path = folder / c.name;
        const auto frames = static_cast<size_t>(3 * c.rate);
        const auto samples = testing::ramp(frames);
        const auto tone = platform::testing::sine(440, c.rate, frames);
        const bool lossy = c.kind == SoundFileKind::mp3;
        writeSoundFile(path, c.kind, c.rate, std::vector<std::vector<float>>(c.channels, lossy ? tone : samples));
        // A lossy file is to give what the same file with a true header
        // gives.
        const auto truthful = folder / ("truthful-" + std::string(c.name));
        fs::copy_file(path, truthful);
        c.damage(path);
        const RoadOutcome truthfulRead = runRoad(Road::reader, truthful);
        for (Road road : allRoads) {
            const RoadOutcome outcome = runRoad(road, path);
            expectBounded(road, outcome, c.name);
            EXPECT_EQ(outcome.error, "") << c.name << " via " << nameOf(road);
            if (lossy) {
                const RoadOutcome expected = runRoad(road, truthful);
                ASSERT_EQ(expected.error, "") << c.name << " via " << nameOf(road);
                EXPECT_EQ(outcome.samples, expected.samples) << c.name << " via " << nameOf(road);
                // At the target rate and mono, no road changes a sample.
                if (c.rate == 16000 && c.channels == 1) {
                    EXPECT_EQ(outcome.samples, truthfulRead.samples) << c.name << " via " << nameOf(road);
                }
            } else {
                EXPECT_EQ(outcome.samples, samples) << c.name << " via " << nameOf(road);
            }
            if (road == Road::reader) {
                EXPECT_EQ(outcome.length, static_cast<int64_t>(frames)) << c.name;
            } else if (c.claimed) {
                const std::string claim = c.claimed->empty() ? "" : *c.claimed + " frames";
                EXPECT_NE(outcome.log.find(path.string() + " says it holds " + claim), std::string::npos)
                    << c.name << " via " << nameOf(road) << ": " << outcome.log;
                EXPECT_NE(outcome.log.find(" frames, but its audio holds " + std::to_string(frames)), std::string::npos)
                    << c.name << " via " << nameOf(road) << ": " << outcome.log;
            }
        }
    }
}

// A chunk size is believed where what follows it is no audio: chunks to the
// file's end, or a trailing tag. One that lags behind samples written after
// it is read past on every road, with one warning of what it claimed, and a
// CAF size that says nothing (0, as a recorder that died leaves it, or -1)
// runs to the end as a WAV size of 0 does.
TEST(HostileAudioFiles, AChunkSizeIsBelievedOnlyWhereNoAudioFollowsIt) {
    using platform::audio::testing::findTag;
    using platform::audio::testing::pcm16ToneBytes;
    using platform::audio::testing::putBigEndian32;
    using platform::audio::testing::readFileBytes;
    using platform::audio::testing::riffChunkBytes;
    using platform::audio::testing::RiffFile;
    using platform::audio::testing::setDataChunkSize;
    using platform::audio::testing::writeFileBytes;
    using platform::audio::testing::writeRiffFile;
    TemporaryDirectory folder;
    // Three seconds at 16 kHz; the size claims the first 0.29 s.
    const std::vector<uint8_t> tone = pcm16ToneBytes(3.0);
    const std::vector<uint8_t> claimedBytes(tone.begin(), tone.begin() + 2 * 4640);
    std::vector<float> values;
    for (size_t at = 0; at < tone.size(); at += 2) {
        values.push_back(static_cast<float>(static_cast<int16_t>(tone[at] | tone[at + 1] << 8)) / 32768.0f);
    }
    const std::vector<float> claimedValues(values.begin(), values.begin() + 4640);
    std::vector<uint8_t> tag(128, 0);
    std::copy_n("TAGA title", 10, tag.begin());
    std::vector<uint8_t> chunks = riffChunkBytes({"LIST", {'I', 'N', 'F', 'O', 'x'}, std::nullopt});
    const auto id3 = riffChunkBytes({"id3 ", std::vector<uint8_t>(10, 0), std::nullopt});
    chunks.insert(chunks.end(), id3.begin(), id3.end());

    const auto riff = [](RiffFile file) { return [file](const fs::path& path) { writeRiffFile(path, file); }; };
    // A file the library writes, its size then changed.
    const auto written = [&](SoundFileKind kind, const std::vector<float>& samples,
                             std::function<void(const fs::path&)> change) {
        return [=](const fs::path& path) {
            writeSoundFile(path, kind, 16000, {samples});
            change(path);
        };
    };
    const auto ssndSize = [](uint32_t size) {
        return [size](const fs::path& path) {
            auto bytes = readFileBytes(path);
            putBigEndian32(bytes, findTag(bytes, "SSND") + 4, size);
            writeFileBytes(path, bytes);
        };
    };
    const auto appendTag = [tag](const fs::path& path) {
        auto bytes = readFileBytes(path);
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        writeFileBytes(path, bytes);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::vector<float> expected;
        // Whether the roads warn that the size claimed 4640 frames.
        bool warned;
    };
    const Case cases[] = {
        {"wav-lagging.wav", riff({.sampleBytes = tone, .statedDataBytes = claimedBytes.size()}), values, true},
        {"rf64-lagging.wav", riff({.rf64 = true, .sampleBytes = tone, .statedDataBytes = claimedBytes.size()}), values,
         true},
        {"caf-lagging.caf",
         written(SoundFileKind::caf, values, [](const fs::path& path) { setDataChunkSize(path, 4 + 2 * 4640); }),
         values, true},
        {"aiff-lagging.aiff", written(SoundFileKind::aiff, values, ssndSize(8 + 2 * 4640)), values, true},
        {"caf-size-0.caf", written(SoundFileKind::caf, values, [](const fs::path& path) { setDataChunkSize(path, 0); }),
         values, false},
        {"caf-size-minus-1.caf",
         written(SoundFileKind::caf, values, [](const fs::path& path) { setDataChunkSize(path, -1); }), values, false},
        {"wav-chunks-after.wav", riff({.sampleBytes = claimedBytes, .trailing = chunks}), claimedValues, false},
        {"wav-tag-after.wav", riff({.sampleBytes = claimedBytes, .trailing = tag}), claimedValues, false},
        {"caf-tag-after.caf", written(SoundFileKind::caf, claimedValues, appendTag), claimedValues, false},
        {"aiff-tag-after.aiff", written(SoundFileKind::aiff, claimedValues, appendTag), claimedValues, false},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / c.name;
        c.make(path);
        for (Road road : allRoads) {
            const RoadOutcome outcome = runRoad(road, path);
            expectBounded(road, outcome, c.name);
            EXPECT_EQ(outcome.error, "") << c.name << " via " << nameOf(road);
            EXPECT_EQ(outcome.samples.size(), c.expected.size()) << c.name << " via " << nameOf(road);
            EXPECT_TRUE(outcome.samples == c.expected) << c.name << " via " << nameOf(road);
            if (road == Road::reader) continue;
            const std::string warning = path.string() + " says it holds 4640 frames, but its audio holds 48000";
            const size_t first = outcome.log.find(" says it holds ");
            if (c.warned) {
                EXPECT_NE(outcome.log.find(warning), std::string::npos)
                    << c.name << " via " << nameOf(road) << ": " << outcome.log;
                EXPECT_EQ(outcome.log.find(" says it holds ", first + 1), std::string::npos)
                    << c.name << " via " << nameOf(road) << " warns more than once: " << outcome.log;
            } else {
                EXPECT_EQ(first, std::string::npos) << c.name << " via " << nameOf(road) << ": " << outcome.log;
            }
        }
    }
}

// What the audio library would say of a chunk header that cannot be true
// ("SF_INFO struct incomplete", a rate of 0 read as 1 Hz, no audio at all
// as a success) the reader says in its own words, on every road.
TEST(HostileAudioFiles, ChunkHeadersThatCannotBeTrueAreRefusedInTheReadersOwnWords) {
    using platform::audio::testing::extensionOf;
    using platform::audio::testing::findTag;
    using platform::audio::testing::fmtBody;
    using platform::audio::testing::putBigEndian32;
    using platform::audio::testing::readFileBytes;
    using platform::audio::testing::riffBytes;
    using platform::audio::testing::setHeaderChannelCount;
    using platform::audio::testing::setHeaderSampleRate;
    using platform::audio::testing::writeFileBytes;
    TemporaryDirectory folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::string outside = " Hz lies outside the 1000 to 768000 Hz that audio files are read at";
    struct Case {
        std::string name;
        // Writes the file and gives the reason for it.
        std::function<std::string(const fs::path&)> make;
    };
    const auto rated = [&](SoundFileKind kind, const char* name, double rate, std::string reason) {
        return Case{std::string("rate-") + name + extensionOf(kind), [=](const fs::path& path) {
                        writeSoundFile(path, kind, 16000, {testing::ramp(4800)});
                        setHeaderSampleRate(path, kind, rate);
                        return reason;
                    }};
    };
    const auto wav = [](std::string name, std::vector<platform::audio::testing::RiffChunk> chunks, std::string reason) {
        return Case{std::move(name), [=](const fs::path& path) {
                        writeFileBytes(path, riffBytes(chunks));
                        return reason;
                    }};
    };
    const auto format = fmtBody(1, 1, 16000, 16);
    const Case cases[] = {
        rated(SoundFileKind::caf, "nan", nan, "its sample rate is not a number"),
        rated(SoundFileKind::caf, "infinity", infinity, "its sample rate is infinite"),
        rated(SoundFileKind::caf, "0", 0, "its sample rate of 0" + outside),
        rated(SoundFileKind::caf, "negative", -16000, "its sample rate of -16000" + outside),
        rated(SoundFileKind::caf, "1e300", 1e300, "its sample rate of 1e+300" + outside),
        rated(SoundFileKind::aiff, "nan", nan, "its sample rate is not a number"),
        rated(SoundFileKind::aiff, "infinity", infinity, "its sample rate is infinite"),
        rated(SoundFileKind::aiff, "0", 0, "its sample rate of 0" + outside),
        {"no-channels.caf",
         [](const fs::path& path) {
             writeSoundFile(path, SoundFileKind::caf, 16000, {testing::ramp(4800)});
             setHeaderChannelCount(path, SoundFileKind::caf, 0);
             return std::string("its header gives it no channels");
         }},
        wav("two-data-chunks.wav",
            {{"fmt ", format}, {"data", testing::pcm16Samples(16000)}, {"data", testing::pcm16Samples(32000, 7)}},
            "it holds more than one block of samples ('data' chunks), which leaves in doubt which is its audio"),
        wav("two-formats.wav",
            {{"fmt ", format}, {"fmt ", fmtBody(1, 2, 16000, 16)}, {"data", testing::pcm16Samples(16000)}},
            "it holds more than one format chunk ('fmt '), which leaves its format in doubt"),
        {"samples-past-the-end.aiff",
         [](const fs::path& path) {
             writeSoundFile(path, SoundFileKind::aiff, 16000, {testing::ramp(48000)});
             auto bytes = readFileBytes(path);
             const size_t body = findTag(bytes, "SSND") + 8;
             putBigEndian32(bytes, body, 1000000);
             writeFileBytes(path, bytes);
             return "its samples are said to start at byte " + std::to_string(body + 8 + 1000000) +
                    ", past its end at byte " + std::to_string(bytes.size());
         }},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / c.name;
        const std::string reason = c.make(path);
        expectRefused(path, "Cannot open audio file " + path.string() + ": " + reason);
    }
}

// Without a Xing tag nothing in an MP3 file says how many frames it holds:
// the library's estimate from its size stopped the read early. Every road
// reads to the last frame, and the reader still seeks into it.
TEST(HostileAudioFiles, AnMp3FileWithoutAFrameCountIsReadToItsLastFrame) {
    using platform::audio::AudioFileReader;
    using platform::audio::PcmBuffer;
    TemporaryDirectory folder;
    struct Case {
        int rate;
        uint32_t channels;
        // Samples of each frame; without the tag, the encoder's delay and
        // padding are read too, less than three frames of them.
        int64_t frameSamples;
    };
    for (const Case& c : {Case{16000, 1, 576}, Case{44100, 2, 1152}}) {
        const auto frames = static_cast<size_t>(3 * c.rate);
        const auto path = folder / ("untagged-" + std::to_string(c.rate) + ".mp3");
        const auto label = path.filename().string();
        writeSoundFile(path, SoundFileKind::mp3, c.rate,
                       std::vector<std::vector<float>>(c.channels, platform::testing::sine(440, c.rate, frames)));
        platform::audio::testing::removeMp3XingFrame(path);

        const RoadOutcome read = runRoad(Road::reader, path);
        expectBounded(Road::reader, read, label);
        EXPECT_EQ(read.error, "") << label;
        EXPECT_EQ(read.length, static_cast<int64_t>(read.samples.size())) << label;
        EXPECT_GE(read.length, static_cast<int64_t>(frames)) << label;
        EXPECT_LE(read.length, static_cast<int64_t>(frames) + 3 * c.frameSamples) << label;
        const RoadOutcome converted = runRoad(Road::converter, path);
        const RoadOutcome streamed = runRoad(Road::diskBacked, path);
        for (const auto& [road, outcome] :
             {std::pair{Road::converter, &converted}, std::pair{Road::diskBacked, &streamed}}) {
            expectBounded(road, *outcome, label);
            EXPECT_EQ(outcome->error, "") << label << " via " << nameOf(road);
            if (c.rate == 16000) {
                EXPECT_EQ(outcome->samples, read.samples) << label << " via " << nameOf(road);
            }
        }
        // Resampled in pieces or whole, the samples may differ in their last
        // bits, never in number.
        EXPECT_EQ(converted.samples.size(), streamed.samples.size()) << label;

        AudioFileReader reader(path);
        ASSERT_EQ(reader.length(), read.length) << label;
        const int64_t middle = reader.length() / 2;
        reader.seek(middle);
        auto buffer = PcmBuffer::make(reader.processingFormat(), 1000);
        ASSERT_TRUE(buffer);
        reader.read(*buffer, 1000);
        ASSERT_EQ(buffer->frameLength(), 1000u) << label;
        for (uint32_t frame = 0; frame < 1000; ++frame) {
            ASSERT_EQ(buffer->floatChannelData(0)[frame], read.samples[static_cast<size_t>(middle + frame)])
                << label << " at frame " << middle + frame;
        }
    }
}

// A file whose audio lasts longer than the roads may read is refused as
// such, before its audio is converted or written, however its header
// understates it.
TEST(HostileAudioFiles, AudioPastTheDurationCeilingIsRefusedOnEveryRoad) {
    using platform::audio::testing::setDataChunkSize;
    using platform::audio::testing::setFlacTotalSamples;
    TemporaryDirectory folder;
    // Past the default ceiling: six hours and a minute of silence at 1 kHz,
    // a FLAC file of some hundred kilobytes whose header says one sample.
    const auto longFlac = folder / "six-hours-said-one-sample.flac";
    writeSoundFile(longFlac, SoundFileKind::flac, 1000, {std::vector<float>((6 * 3600 + 60) * 1000, 0.0f)});
    setFlacTotalSamples(longFlac, 1);
    // Past a ceiling the caller sets: twenty seconds whose data size says 0,
    // read to ten.
    const auto longWav = folder / "twenty-seconds-said-none.wav";
    writeSoundFile(longWav, SoundFileKind::wav, 16000, {testing::ramp(320000), testing::ramp(320000)});
    setDataChunkSize(longWav, 0);
    struct Case {
        fs::path path;
        double maximumDuration;
        std::string seconds;
    };
    for (const Case& c :
         {Case{longFlac, platform::audio::defaultMaximumAudioFileDuration, "21600"}, Case{longWav, 10.0, "10"}}) {
        const std::string reason = "Cannot read audio file " + c.path.string() + ": its audio lasts longer than the " +
                                   c.seconds + " seconds it may be read to";
        for (Road road : allRoads) {
            const RoadOutcome outcome = runRoad(road, c.path, c.maximumDuration);
            expectBounded(road, outcome, c.path.filename().string());
            EXPECT_NE(outcome.error.find(reason), std::string::npos)
                << c.path.filename() << " via " << nameOf(road) << ": " << outcome.error;
            EXPECT_TRUE(outcome.samples.empty()) << c.path.filename() << " via " << nameOf(road);
        }
    }
}

// A FLAC header whose rate its frames contradict would play at the wrong
// speed; finite samples far beyond full scale are clipped on every road
// alike, never turned into silence or passed on as they are.
TEST(HostileAudioFiles, RatesTheFramesContradictAndSamplesBeyondFullScale) {
    TemporaryDirectory folder;
    const auto fast = folder / "48k-header-16k-frames.flac";
    writeSoundFile(fast, SoundFileKind::flac, 16000, {testing::ramp(48000)});
    platform::audio::testing::setHeaderSampleRate(fast, SoundFileKind::flac, 48000);
    expectRefused(fast, "its frames are coded at 16000 Hz where its header says 48000 Hz");

    struct Case {
        const char* name;
        int rate;
        float loud;
    };
    for (const Case& c : {Case{"1e30-at-16k.wav", 16000, 1e30f}, Case{"max-float-at-44k.wav", 44100, 3.4e38f}}) {
        auto samples = platform::testing::sine(440, c.rate, static_cast<size_t>(c.rate));
        // A run of each sign, long enough to pass any resampler's filter.
        std::fill(samples.begin() + 1000, samples.begin() + 1400, c.loud);
        std::fill(samples.begin() + 3000, samples.begin() + 3400, -c.loud);
        const auto path = folder / c.name;
        writeSoundFile(path, SoundFileKind::wavFloat, c.rate, {samples});
        const std::string warning = path.string() + " held 800 samples beyond full scale";
        const RoadOutcome read = runRoad(Road::reader, path);
        for (Road road : allRoads) {
            const RoadOutcome outcome = road == Road::reader ? read : runRoad(road, path);
            expectBounded(road, outcome, c.name);
            EXPECT_EQ(outcome.error, "") << c.name << " via " << nameOf(road);
            ASSERT_FALSE(outcome.samples.empty()) << c.name << " via " << nameOf(road);
            // A resampler may overshoot full scale a little, never by far.
            float peak = 0;
            for (float value : outcome.samples) peak = std::max(peak, std::isfinite(value) ? std::abs(value) : 1e9f);
            EXPECT_GT(peak, 0.9f) << c.name << " via " << nameOf(road);
            EXPECT_LT(peak, 1.5f) << c.name << " via " << nameOf(road);
            if (road == Road::reader) {
                EXPECT_EQ(outcome.samples[1000], 1.0f) << c.name;
                EXPECT_EQ(outcome.samples[3399], -1.0f) << c.name;
            } else {
                EXPECT_NE(outcome.log.find(warning), std::string::npos)
                    << c.name << " via " << nameOf(road) << ": " << outcome.log;
            }
            if (c.rate == 16000) {
                EXPECT_EQ(outcome.samples, read.samples) << c.name << " via " << nameOf(road);
            }
        }
    }
}

TEST(HostileAudioFiles, NonFiniteSamplesAreTakenAsSilence) {
    TemporaryDirectory folder;
    // One NaN and one infinity in a 48 kHz float CAF, and the same file with
    // silence there: every road gives for the first what it gives for the
    // second, and says so once.
    auto samples = platform::testing::sine(440, 48000, 9600);
    samples[2000] = 0;
    samples[3000] = 0;
    const auto clean = folder / "clean.caf";
    writeSoundFile(clean, SoundFileKind::cafFloat, 48000, {samples});
    samples[2000] = std::numeric_limits<float>::quiet_NaN();
    samples[3000] = std::numeric_limits<float>::infinity();
    const auto damaged = folder / "nan.caf";
    writeSoundFile(damaged, SoundFileKind::cafFloat, 48000, {samples});
    for (Road road : allRoads) {
        const RoadOutcome expected = runRoad(road, clean);
        const RoadOutcome outcome = runRoad(road, damaged);
        expectBounded(road, outcome, "nan.caf");
        EXPECT_EQ(outcome.error, "") << nameOf(road);
        EXPECT_TRUE(allFinite(outcome.samples)) << nameOf(road);
        EXPECT_EQ(outcome.samples, expected.samples) << nameOf(road);
        if (road != Road::reader) {
            EXPECT_NE(outcome.log.find("held 2 NaN or infinite samples; they are taken as silence"), std::string::npos)
                << nameOf(road) << ": " << outcome.log;
        }
    }

    // Buffers converted on their own roads: resampled stereo, and the
    // linear road of three or more channels.
    using platform::audio::AudioFormat;
    for (const uint32_t channels : {2u, 4u}) {
        auto buffer = platform::audio::PcmBuffer::make(AudioFormat::standard(48000, channels), 4800);
        for (uint32_t c = 0; c < channels; ++c) {
            const auto tone = platform::testing::sine(440, 48000, 4800);
            std::copy(tone.begin(), tone.end(), buffer->floatChannelData(c));
        }
        buffer->floatChannelData(channels - 1)[100] = -std::numeric_limits<float>::infinity();
        buffer->setFrameLength(4800);
        const auto converted = AudioConverter().resampleBuffer(*buffer);
        EXPECT_NEAR(static_cast<double>(converted.size()), 1600.0, 2.0) << channels;
        EXPECT_TRUE(allFinite(converted)) << channels;
    }
    auto array = platform::testing::sine(440, 48000, 4800);
    array[10] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(allFinite(AudioConverter().resample(array, 48000)));
}

} // namespace
} // namespace hostile_audio
} // namespace korvane
