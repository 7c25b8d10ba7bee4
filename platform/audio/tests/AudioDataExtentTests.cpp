/*
 * Checks how many frames a chunked audio file is judged to hold when its data size is right,
 * unset, too large or too small. A table of small generated files goes through
 * AudioDataExtent::measure, which is compared both on the frame count and on whether the declared
 * size was believed. A second test puts the same kind of misleading bytes before AudioFileReader,
 * and a third measures paths that are no regular files, in child processes under a time limit.
 */
#include "platform/audio/AudioDataExtent.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/RiffChunks.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/audio/testing/StreamFiles.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace platform::audio {
namespace {

namespace fs = std::filesystem;
using namespace platform::audio::testing;

constexpr uint32_t rate = 16000;

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Four printable bytes and a size that fits: what one chunk header looks
// like, put where sample bytes go.
std::vector<uint8_t> lookalikeHeader(std::vector<uint8_t> samples, size_t at, int sizeBytes) {
    const char type[] = "ab1c";
    std::copy(type, type + 4, samples.begin() + static_cast<std::ptrdiff_t>(at));
    for (int i = 0; i < sizeBytes; ++i) samples.at(at + 4 + static_cast<size_t>(i)) = i == sizeBytes - 1 ? 8 : 0;
    return samples;
}

void writeTone(const fs::path& path, SoundFileKind kind, double seconds) {
    // Rounded, since a product such as 1.4 * 16000 may come out just under the whole number and
    // lose a frame if truncated.
    std::vector<float> samples(static_cast<size_t>(std::lround(seconds * rate)));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.17f * static_cast<float>(i));
    writeSoundFile(path, kind, rate, {samples});
}

// Where the samples of a chunked file may end, judged from its bytes: a
// data size is believed only where it ends the file or chunks that end the
// file follow it; a size never set, one past the end of a file cut short,
// and one lagging behind the samples after it leave them to the file's end.
TEST(AudioDataExtent, TheSamplesEndWhereTheBytesSayNotWhereTheHeaderHopes) {
    platform::testing::TemporaryDirectory folder;
    const std::vector<uint8_t> tone = pcm16ToneBytes(1.4, rate);
    const int64_t toneFrames = static_cast<int64_t>(tone.size() / 2);
    // 0.29 s are 4640 frames, or 9280 bytes of 16-bit mono. Doubling after the rounding keeps the
    // stated end on a frame boundary.
    const int64_t laggingBytes = static_cast<int64_t>(std::lround(0.29 * rate)) * 2;
    std::vector<uint8_t> tag(128, 0);
    std::copy_n("TAGA title", 10, tag.begin());
    const std::vector<uint8_t> list = riffChunkBytes({"LIST", {'I', 'N', 'F', 'O', 'x'}, std::nullopt}) +
                                      riffChunkBytes({"id3 ", std::vector<uint8_t>(6), std::nullopt});
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // Nothing: the file is not measured.
        std::optional<int64_t> frames;
        bool declaredSizeHolds = false;
    };
    const auto riff = [](RiffFile file) { return [file](const fs::path& path) { writeRiffFile(path, file); }; };
    // The tag goes on last, because it moves everything behind it: 10 header bytes and a body of
    // 4086 put the audio file's first byte at 4096.
    const auto tagged = [](std::function<void(const fs::path&)> make) {
        return [make](const fs::path& path) {
            make(path);
            prependId3Tag(path, 4086);
        };
    };
    const auto laggingCaf = [&](std::function<void(std::string&, size_t)> after) {
        // Captures by value, as the returned function runs later, when the parameter `after` is
        // gone.
        return [=](const fs::path& path) {
            writeTone(path, SoundFileKind::caf, 1.4);
            const size_t audio = audioOffset(path);
            // A CAF data chunk counts its four-byte edit count in its size, so 4 + 9280 declares
            // 9280 bytes of samples. The size is set before the bytes are read back, or the write
            // at the end would undo it.
            setDataChunkSize(path, 4 + laggingBytes);
            std::string bytes = fileBytes(path);
            after(bytes, audio + static_cast<size_t>(laggingBytes));
            replaceFileBytes(path, bytes);
        };
    };
    // Neighbouring cases differ mostly in what follows the stated end. A 128-byte tag there leaves
    // the size believed, and so does a size 100 bytes too small, at the price of 50 frames. With
    // the size at 9280 bytes, the far longer rest of the tone counts as samples. The cases with
    // format tag 7 have one byte a frame, so 4001 bytes are 4001 frames.
    const Case cases[] = {
        {"WAV, size right", riff({.sampleBytes = tone}), toneFrames, true},
        {"WAV, size right, chunks after", riff({.sampleBytes = tone, .trailing = list}), toneFrames, true},
        {"WAV, size 0", riff({.sampleBytes = tone, .statedDataBytes = 0}), toneFrames},
        {"WAV, size unknown", riff({.sampleBytes = tone, .statedDataBytes = 0xFFFFFFFF}), toneFrames},
        {"WAV, size lagging",
         riff({.sampleBytes = std::vector<uint8_t>(tone.begin(), tone.begin() + laggingBytes),
               .trailing = std::vector<uint8_t>(tone.begin() + laggingBytes, tone.end())}),
         toneFrames},
        {"WAV, size lagging before bytes that look like a chunk header",
         riff({.sampleBytes = std::vector<uint8_t>(tone.begin(), tone.begin() + laggingBytes),
               .trailing = lookalikeHeader(std::vector<uint8_t>(tone.begin() + laggingBytes, tone.end()), 0, 4)}),
         toneFrames},
        {"WAV, size past the end", riff({.sampleBytes = tone, .statedDataBytes = tone.size() * 3}), toneFrames},
        {"WAV, size right, a tag after", riff({.sampleBytes = tone, .trailing = tag}), toneFrames, true},
        {"WAV, size lagging by less than a tag's worth",
         riff({.sampleBytes = tone, .statedDataBytes = tone.size() - 100}), toneFrames - 50, true},
        {"WAV, size right, chunks and a tag after", riff({.sampleBytes = tone, .trailing = list + tag}), toneFrames,
         true},
        {"WAV, odd size, pad byte and a chunk after",
         riff({.formatTag = 7, .bitsPerSample = 8, .sampleBytes = std::vector<uint8_t>(4001, 0x55),
               .trailing = std::vector<uint8_t>{0} + list}),
         4001, true},
        {"WAV, odd size ending the file unpadded",
         riff({.formatTag = 7, .bitsPerSample = 8, .sampleBytes = std::vector<uint8_t>(4001, 0x55)}), 4001, true},
        {"RF64, size right", riff({.rf64 = true, .sampleBytes = tone, .trailing = list}), toneFrames, true},
        {"RF64, size 0", riff({.rf64 = true, .sampleBytes = tone, .statedDataBytes = 0}), toneFrames},
        {"RF64, size lagging",
         riff({.rf64 = true, .sampleBytes = tone, .statedDataBytes = static_cast<uint64_t>(laggingBytes)}),
         toneFrames},
        {"CAF, size right", [](const fs::path& path) { writeTone(path, SoundFileKind::caf, 1.4); }, toneFrames,
         true},
        {"CAF, size unknown",
         [](const fs::path& path) {
             writeTone(path, SoundFileKind::caf, 1.4);
             // -1 is CAF's own value for a data chunk whose size is not known.
             setDataChunkSize(path, -1);
         },
         toneFrames},
        {"CAF, size 0",
         [](const fs::path& path) {
             writeTone(path, SoundFileKind::caf, 1.4);
             setDataChunkSize(path, 0);
         },
         toneFrames},
        {"CAF, size lagging", laggingCaf([](std::string&, size_t) {}), toneFrames},
        {"CAF, size lagging before bytes that look like a chunk header",
         laggingCaf([](std::string& bytes, size_t at) {
             // A type and an eight-byte size of 8, highest byte first. The explicit length 12 is
             // needed because the text holds zero bytes, and replacing 12 bytes by 12 keeps the
             // file's length. The chunk it suggests would end 20 bytes on, amid the tone, and not
             // at the file's end.
             bytes.replace(at, 12, std::string("ab1c\0\0\0\0\0\0\0\x08", 12));
         }),
         toneFrames},
        {"AIFF, size right", [](const fs::path& path) { writeTone(path, SoundFileKind::aiff, 1.4); }, toneFrames,
         true},
        // Past the ID3v2 tag the reader skips, as it reads them.
        {"WAV behind a tag, size lagging",
         tagged(riff({.sampleBytes = tone, .statedDataBytes = static_cast<uint64_t>(laggingBytes)})), toneFrames},
        {"CAF behind a tag, size right",
         tagged([](const fs::path& path) { writeTone(path, SoundFileKind::caf, 1.4); }), toneFrames, true},
        {"FLAC", [](const fs::path& path) { writeTone(path, SoundFileKind::flac, 1.4); }, std::nullopt},
        {"no audio", [](const fs::path& path) { replaceFileBytes(path, std::string(400, 'x')); }, std::nullopt},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        // The name has no extension, so a result cannot come from one.
        const fs::path path = folder / ("case-" + std::to_string(index));
        c.make(path);
        const auto extent = AudioDataExtent::measure(path);
        // Ends the whole test on a mismatch, as the lines below dereference both optionals. Where
        // both are empty, the case is done.
        ASSERT_EQ(extent.has_value(), c.frames.has_value());
        if (!extent) continue;
        EXPECT_EQ(extent->frames(), *c.frames);
        EXPECT_EQ(extent->declaredSizeHolds, c.declaredSizeHolds);
    }
}

// The reader believes a CAF data size that lags behind its samples only
// where chunks ending the file follow it: sample bytes that happen to look
// like one chunk header no longer cut the audio short.
TEST(AudioDataExtent, ACafWhoseSamplesLookLikeAChunkHeaderIsReadToItsEnd) {
    platform::testing::TemporaryDirectory folder;
    const fs::path path = folder / "take.caf";
    writeTone(path, SoundFileKind::caf, 1.4);
    // Taken from the intact file, as the length to compare with once the header is changed.
    // Believing the smaller size would give 4640 frames instead.
    const int64_t frames = AudioFileReader(path).length();
    const size_t audio = audioOffset(path);
    const size_t laggingBytes = static_cast<size_t>(std::lround(0.29 * rate)) * 2;
    setDataChunkSize(path, static_cast<int64_t>(4 + laggingBytes));
    std::string bytes = fileBytes(path);
    bytes.replace(audio + laggingBytes, 12, std::string("ab1c\0\0\0\0\0\0\0\x08", 12));
    replaceFileBytes(path, bytes);
    EXPECT_EQ(AudioFileReader(path).length(), frames);
}

// Nothing but regular files is measured, so a FIFO is never waited on.
// Each measure runs in a child, so that one that blocks fails the test
// instead of hanging it.
TEST(AudioDataExtent, OnlyRegularFilesAreMeasured) {
    using namespace std::chrono_literals;
    platform::testing::TemporaryDirectory folder;
    // Asserted, because without the FIFO this name would be just another missing file, which also
    // yields 0, and the case would pass without testing anything.
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    fs::create_directory(folder / "folder.wav");
    for (const char* name : {"fifo.wav", "folder.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        const auto outcome =
            platform::testing::runInChildWithin(10s, [&] { return AudioDataExtent::measure(folder / name) ? 1 : 0; });
        // A child that ran out of time gives no value, which differs from 0 as well, so blocking
        // and measuring both fail here.
        EXPECT_EQ(outcome, 0) << "nothing: the measure did not return; 1: it measured";
    }
}

} // namespace
} // namespace platform::audio
