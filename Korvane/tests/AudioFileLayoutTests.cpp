// Files whose audio is not laid out as one stream from the first byte: a
// tag before it, metadata the library chokes on. Each is read on every road
// into the recognizers, in a child of its own.

#include "AudioFixtures.h"
#include "AudioRoadHarness.h"
#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/audio/testing/StreamFiles.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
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

// Layouts the library refuses in its own words ("unknown error in flac
// decoder"): a block of tags whose count is absurd. Every road reads the
// audio, as common readers do.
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
