// Writes the fuzz target's seed corpus: small valid files of every format
// the readers take, one folder per format family (pcm: WAV, CAF, AIFF;
// flac; ogg: Vorbis, Opus; mp3; mp4: AAC, ALAC), with a few of the headers
// that once went wrong among them, files as tagged collections, chained
// streams and joined files leave them, and recordings as an interrupted
// dictation leaves them (compressed ones among them, which the launch's
// repair must never take for too short to keep).

#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/audio/testing/StreamFiles.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using platform::audio::testing::prependId3Tag;
using platform::audio::testing::SoundFileKind;

namespace {

// Gives one vector per channel, all of the same length. Channel c carries a sine at 440 + 220 * c
// Hz, so a stereo file has 440 Hz in the first channel and 660 Hz in the second, and swapped or
// mixed channels can be told apart. The peak of 0.4 stays well inside the ±1 range of float
// samples.
std::vector<std::vector<float>> tone(int rate, uint32_t channels, double seconds) {
    // The cast cuts a part frame off instead of rounding: 22050 Hz for 0.05 s is 1102.5 and gives
    // 1102 frames.
    const auto frames = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<float>> result(channels, std::vector<float>(frames));
    for (uint32_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < frames; ++i) {
            result[c][i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * (440.0 + 220 * c) * i / rate));
        }
    }
    return result;
}

// `name` comes without an extension, which follows from `kind`. Calls in main that alter a file
// afterwards have to spell out the full name, as with "caf-size-unknown" and
// "caf-size-unknown.caf".
void sound(const fs::path& folder, const std::string& name, SoundFileKind kind, int rate, uint32_t channels,
           double seconds = 0.1) {
    fs::create_directories(folder);
    writeSoundFile(folder / (name + platform::audio::testing::extensionOf(kind)), kind, rate,
                   tone(rate, channels, seconds));
}

// Encodes by way of a WAV file written beside the target, since encodeMp4 takes a file and not
// samples. `extra` is handed on to the encoder as it is.
void mp4(const fs::path& folder, const std::string& name, platform::audio::testing::Mp4Codec codec, int rate,
         uint32_t channels, platform::audio::testing::Mp4Layout layout, const std::vector<std::string>& extra = {}) {
    fs::create_directories(folder);
    const fs::path source = folder / (name + ".source.wav");
    writeSoundFile(source, SoundFileKind::wav, rate, tone(rate, channels, 0.1));
    platform::audio::testing::encodeMp4(source, folder / (name + ".m4a"), codec, layout, extra);
    // Left in place, the WAV would become a seed of its own in the mp4 folder, because the driver
    // runs every regular file it finds.
    fs::remove(source);
}

// Parts written beside `target`, then joined into it and removed.
void joined(const fs::path& target, const std::vector<std::pair<int, uint32_t>>& parts, SoundFileKind kind) {
    fs::create_directories(target.parent_path());
    std::vector<fs::path> written;
    for (const auto& [rate, channels] : parts) {
        // The size is read before push_back adds to it, so parts count from 0:
        // "vorbis-chained.part0.ogg", then "vorbis-chained.part1.ogg". The ".partN" also keeps a
        // part from having the target's own name.
        written.push_back(target.parent_path() /
                          (target.stem().string() + ".part" + std::to_string(written.size()) + extensionOf(kind)));
        writeSoundFile(written.back(), kind, rate, tone(rate, channels, 0.1));
    }
    // The parts go in as `parts` lists them, so the first pair decides which format the joined
    // file opens with. They may be removed only after this call has read them.
    platform::audio::testing::joinFiles(written, target);
    for (const fs::path& part : written) fs::remove(part);
}

} // namespace

// The folder is emptied first.
int main(int argc, char** argv) {
    // Status 2 means a wrong call, 1 a seed that could not be written, 0 a full corpus.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    try {
        // Takes the folder itself and whatever else lies in it, so seeds dropped or renamed since
        // an earlier run do not linger. The helpers make the subfolders anew. A path that does not
        // exist yet is no error.
        fs::remove_all(root);
        using platform::audio::testing::Mp4Codec;
        using platform::audio::testing::Mp4Layout;
        sound(root / "pcm", "wav-16k-mono", SoundFileKind::wav, 16000, 1);
        // The shorter time keeps the seed small: 882 frames per channel instead of 4410.
        sound(root / "pcm", "wav-44k-stereo-float", SoundFileKind::wavFloat, 44100, 2, 0.02);
        sound(root / "pcm", "caf-16k-mono", SoundFileKind::caf, 16000, 1);
        sound(root / "pcm", "caf-48k-float", SoundFileKind::cafFloat, 48000, 1, 0.02);
        sound(root / "pcm", "aiff-22k-stereo", SoundFileKind::aiff, 22050, 2, 0.05);
        sound(root / "pcm", "wav-behind-id3", SoundFileKind::wav, 16000, 1);
        prependId3Tag(root / "pcm" / "wav-behind-id3.wav", 600);
        {
            // A recording whose data size stopped at a tenth of its samples.
            const std::vector<uint8_t> samples = platform::audio::testing::pcm16ToneBytes(0.2);
            // 640 bytes are 320 samples of 16 bits. The cut falls on an even byte, so no sample is
            // split, and the rest follows as trailing bytes.
            platform::audio::testing::writeRiffFile(
                root / "pcm" / "wav-size-lagging.wav",
                {.sampleBytes = std::vector<uint8_t>(samples.begin(), samples.begin() + 640),
                 .trailing = std::vector<uint8_t>(samples.begin() + 640, samples.end())});
        }
        sound(root / "pcm", "caf-size-unknown", SoundFileKind::caf, 16000, 1);
        // In CAF a data size of -1 means unknown, with the audio running to the end of the file.
        platform::audio::testing::setDataChunkSize(root / "pcm" / "caf-size-unknown.caf", -1);
        // IMA ADPCM holds four times the audio of its bytes as 16-bit samples.
        sound(root / "pcm", "adpcm-source", SoundFileKind::wav, 16000, 1, 0.3);
        // Needs ffmpeg on the machine. The 4800 samples take about 2400 bytes at 4 bits each;
        // counted as 16-bit samples, those bytes would pass for only 1200.
        platform::audio::testing::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                                              (root / "pcm" / "adpcm-source.wav").string(), "-c:a", "adpcm_ima_wav",
                                              (root / "pcm" / "ima-adpcm-16k-mono.wav").string()});
        fs::remove(root / "pcm" / "adpcm-source.wav");

        sound(root / "flac", "flac-16k-mono", SoundFileKind::flac, 16000, 1, 0.3);
        sound(root / "flac", "flac-44k-stereo", SoundFileKind::flac, 44100, 2);
        sound(root / "flac", "flac-unknown-length", SoundFileKind::flac, 16000, 1);
        // A total of 0 in the FLAC stream header stands for an unknown length.
        platform::audio::testing::setFlacTotalSamples(root / "flac" / "flac-unknown-length.flac", 0);
        sound(root / "flac", "flac-behind-id3", SoundFileKind::flac, 16000, 1);
        prependId3Tag(root / "flac" / "flac-behind-id3.flac", 600);
        // Few bytes for many samples: a high rate in eight channels.
        platform::audio::testing::writeConstantFlac(root / "flac" / "flac-384k-8ch.flac", 384000, 4, 4096, 100, 0, 8);

        sound(root / "ogg", "vorbis-16k-mono", SoundFileKind::oggVorbis, 16000, 1);
        sound(root / "ogg", "opus-48k-stereo", SoundFileKind::oggOpus, 48000, 2);
        sound(root / "ogg", "opus-16k-mono", SoundFileKind::oggOpus, 16000, 1, 0.3);
        joined(root / "ogg" / "vorbis-chained.ogg", {{16000, 1}, {16000, 1}}, SoundFileKind::oggVorbis);
        // The second stream changes both rate and channel count, so what a decoder learned from
        // the first header no longer fits halfway through the file.
        joined(root / "ogg" / "vorbis-chained-two-rates.ogg", {{16000, 1}, {44100, 2}}, SoundFileKind::oggVorbis);
        joined(root / "ogg" / "opus-chained.opus", {{16000, 1}, {16000, 1}}, SoundFileKind::oggOpus);
        sound(root / "ogg", "vorbis-skeleton", SoundFileKind::oggVorbis, 16000, 1);
        platform::audio::testing::addOggSkeleton(root / "ogg" / "vorbis-skeleton.ogg");

        sound(root / "mp3", "mp3-16k-mono", SoundFileKind::mp3, 16000, 1, 0.3);
        sound(root / "mp3", "mp3-44k-stereo", SoundFileKind::mp3, 44100, 2);
        joined(root / "mp3" / "mp3-two-rates.mp3", {{16000, 1}, {44100, 2}}, SoundFileKind::mp3);
        sound(root / "mp3", "mp3-id3v24-footer", SoundFileKind::mp3, 16000, 1);
        // An ID3v2.4 footer adds 10 bytes that the tag's size field does not count, so a skip by
        // that size alone stops short of the first MP3 frame.
        prependId3Tag(root / "mp3" / "mp3-id3v24-footer.mp3", 300, true);

        mp4(root / "mp4", "aac-16k-mono", Mp4Codec::aac, 16000, 1, Mp4Layout::sampleTableLast);
        mp4(root / "mp4", "aac-44k-stereo-faststart", Mp4Codec::aac, 44100, 2, Mp4Layout::sampleTableFirst);
        mp4(root / "mp4", "aac-16k-fragmented", Mp4Codec::aac, 16000, 1, Mp4Layout::fragmented);
        // ffmpeg is asked for a fragment per frame and a moov without samples, which leaves the
        // timing to the fragments. The next call then takes the durations out of them.
        mp4(root / "mp4", "aac-16k-no-durations", Mp4Codec::aac, 16000, 1, Mp4Layout::fragmented,
            {"-movflags", "+frag_every_frame+empty_moov"});
        platform::audio::testing::dropFragmentDurations(root / "mp4" / "aac-16k-no-durations.m4a");
        mp4(root / "mp4", "alac-16k-mono", Mp4Codec::alac, 16000, 1, Mp4Layout::sampleTableLast);
        mp4(root / "mp4", "alac-44k-stereo", Mp4Codec::alac, 44100, 2, Mp4Layout::sampleTableFirst);
        // A recording whose edit list shows a part of what it holds.
        mp4(root / "mp4", "aac-16k-edit-shows-a-part", Mp4Codec::aac, 16000, 1, Mp4Layout::sampleTableLast);
        // Shows 0.02 s of the 0.1 s tone, 320 of its 1600 frames at 16 kHz.
        platform::audio::testing::setEditDuration(root / "mp4" / "aac-16k-edit-shows-a-part.m4a", 0.02);
    } catch (const std::exception& error) {
        // A failure at any step ends the run here, and the seeds written before it stay in the
        // folder.
        std::fprintf(stderr, "cannot write the seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
