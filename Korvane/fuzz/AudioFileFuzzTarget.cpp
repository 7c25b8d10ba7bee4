// One input: the bytes as an audio file, read through every road into the
// recognizers. A clean error of a documented kind is a result; a crash, a
// sanitizer report, an exception of another kind, a non-finite sample, a
// reader that gives another count of frames than its length, a road that
// passes the duration ceiling, or roads that disagree are findings.
//
// The roads agree when, for the same file: a reader that refuses it at
// opening leaves both roads refusing it; a reader that reads it through
// leaves both roads giving the same number of samples (the very samples
// where the file is already 16 kHz mono); a reader that fails after some
// audio leaves both keeping the audio before the failure, as many samples
// on each; a reader that fails before any audio leaves both refusing.
//
// And a file the launch's repair would let go of as too short to keep (read
// to its end, its bytes accounting for every frame) holds no more audio than
// was read: no road gives more, nor libsndfile reading the file by itself,
// which also takes its samples for uncompressed ones.

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioSourceFactory.h"
#include "Korvane/Audio/PcmWavLayout.h"
#include "Korvane/Error.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/audio/AudioDataExtent.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::audio::AudioFileError;
using platform::audio::AudioFileReader;

// Seconds of audio any road may give: small, so that a few kilobytes that
// decode to hours are refused quickly and the memory limit finds faults
// rather than large results.
constexpr double durationCeiling = 60;
constexpr double targetRate = 16000;
const platform::audio::AudioFileReadOptions ceiling{durationCeiling};

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "audio fuzz finding: %s\n", what.c_str());
    std::abort();
}

// A private folder for the input file and the factory's temporary files,
// in memory where the system offers it.
const fs::path& workFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
                              "/korvane-audio-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) finding("cannot make a work folder");
        ::setenv("TMPDIR", pattern.c_str(), 1);
        // Warnings about damaged files are expected by the thousand.
        korvane::AppLogger::setMirrorsToConsole(false);
        korvane::AppLogger::setMinimumLevel(korvane::AppLogger::Level::fault);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(workFolder(), ignored);
        });
        return fs::path(pattern);
    }();
    return folder;
}

void requireFinite(const float* samples, size_t count, const char* road) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) finding(std::string(road) + " gave a non-finite sample");
    }
}

// What the reader made of the file.
struct ReaderOutcome {
    enum class End { refusedAtOpening, readThrough, failedAfterAudio };
    End end = End::refusedAtOpening;
    std::string refusal;
    double sampleRate = 0;
    uint32_t channels = 0;
    int64_t frames = 0;
    // The first channel, kept only for a file already at the target rate
    // and mono, where the roads must give exactly these samples.
    std::vector<float> samples;
};

ReaderOutcome readThrough(const fs::path& path) {
    ReaderOutcome outcome;
    std::optional<AudioFileReader> reader;
    try {
        reader.emplace(path, ceiling);
    } catch (const AudioFileError& error) {
        outcome.refusal = error.localizedDescription();
        return outcome;
    }
    outcome.sampleRate = reader->processingFormat().sampleRate;
    outcome.channels = reader->processingFormat().channelCount;
    if (static_cast<double>(reader->length()) > durationCeiling * outcome.sampleRate) {
        finding("the reader took a length of " + std::to_string(reader->length()) + " frames, past its ceiling");
    }
    const bool keep = outcome.sampleRate == targetRate && outcome.channels == 1;
    auto buffer = platform::audio::PcmBuffer::make(reader->processingFormat(), 4096);
    if (!buffer) finding("no read buffer for " + reader->processingFormat().description());
    outcome.end = ReaderOutcome::End::readThrough;
    try {
        while (true) {
            reader->read(*buffer, 4096);
            if (buffer->frameLength() == 0) break;
            for (uint32_t channel = 0; channel < buffer->channelBufferCount(); ++channel) {
                requireFinite(buffer->floatChannelData(channel), buffer->frameLength(), "AudioFileReader");
            }
            if (keep) {
                const float* first = buffer->floatChannelData(0);
                outcome.samples.insert(outcome.samples.end(), first, first + buffer->frameLength());
            }
            outcome.frames += buffer->frameLength();
        }
        if (outcome.frames != reader->length()) {
            finding("the reader gave " + std::to_string(outcome.frames) + " frames of a length of " +
                    std::to_string(reader->length()));
        }
    } catch (const AudioFileError& error) {
        outcome.end = outcome.frames > 0 ? ReaderOutcome::End::failedAfterAudio : ReaderOutcome::End::refusedAtOpening;
        outcome.refusal = error.localizedDescription();
    }
    if (outcome.end == ReaderOutcome::End::readThrough) {
        try {
            // Back to the middle and on, as the recognizers' windows do.
            reader->seek(reader->length() / 2);
            reader->read(*buffer, 4096);
        } catch (const AudioFileError&) {
        }
    }
    return outcome;
}

struct RoadOutcome {
    bool refused = false;
    std::string refusal;
    std::vector<float> samples;
};

RoadOutcome convert(const fs::path& path) {
    RoadOutcome outcome;
    try {
        outcome.samples = korvane::AudioConverter().resampleAudioFile(path, ceiling);
        requireFinite(outcome.samples.data(), outcome.samples.size(), "resampleAudioFile");
    } catch (const AudioFileError& error) {
        outcome.refused = true;
        outcome.refusal = error.localizedDescription();
    } catch (const korvane::Error& error) {
        outcome.refused = true;
        outcome.refusal = error.localizedDescription();
    }
    return outcome;
}

RoadOutcome diskBacked(const fs::path& path) {
    RoadOutcome outcome;
    try {
        auto made = korvane::AudioSourceFactory().makeDiskBackedSource(path, static_cast<int>(targetRate), ceiling);
        outcome.samples.resize(static_cast<size_t>(made.source.sampleCount()));
        made.source.copySamples(outcome.samples.data(), 0, made.source.sampleCount());
        made.source.cleanup();
        requireFinite(outcome.samples.data(), outcome.samples.size(), "makeDiskBackedSource");
    } catch (const korvane::Error& error) {
        outcome.refused = true;
        outcome.refusal = error.localizedDescription();
    }
    return outcome;
}

void requireWithinCeiling(const RoadOutcome& road, const char* name) {
    // A resampler may round the last output frame up.
    if (static_cast<double>(road.samples.size()) > durationCeiling * targetRate + 1) {
        finding(std::string(name) + " gave " + std::to_string(road.samples.size()) + " samples, past the ceiling");
    }
}

void requireAgreement(const ReaderOutcome& reader, const RoadOutcome& converted, const RoadOutcome& backed) {
    using End = ReaderOutcome::End;
    switch (reader.end) {
    case End::refusedAtOpening:
        if (!converted.refused) finding("the converter read a file the reader refuses: " + reader.refusal);
        if (!backed.refused) finding("the disk-backed source read a file the reader refuses: " + reader.refusal);
        if (backed.refusal.find(reader.refusal) == std::string::npos) {
            finding("the disk-backed source refused with \"" + backed.refusal + "\" where the reader said \"" +
                    reader.refusal + "\"");
        }
        return;
    case End::failedAfterAudio:
        if (converted.refused) {
            finding("the converter refused a file whose first " + std::to_string(reader.frames) +
                    " frames read: " + converted.refusal);
        }
        if (converted.samples.empty()) finding("the converter kept nothing of " + std::to_string(reader.frames) + " frames");
        if (backed.refused) {
            finding("the disk-backed source refused a file whose first " + std::to_string(reader.frames) +
                    " frames read: " + backed.refusal);
        }
        if (!converted.refused && !backed.refused && converted.samples.size() != backed.samples.size()) {
            finding("the converter kept " + std::to_string(converted.samples.size()) +
                    " samples before the failure and the disk-backed source " + std::to_string(backed.samples.size()));
        }
        return;
    case End::readThrough:
        if (converted.refused) finding("the converter refused a file the reader reads: " + converted.refusal);
        if (backed.refused) finding("the disk-backed source refused a file the reader reads: " + backed.refusal);
        if (converted.samples.size() != backed.samples.size()) {
            finding("the converter gave " + std::to_string(converted.samples.size()) +
                    " samples and the disk-backed source " + std::to_string(backed.samples.size()));
        }
        if (reader.sampleRate == targetRate && reader.channels == 1) {
            if (converted.samples.size() != reader.samples.size()) {
                finding("the converter gave " + std::to_string(converted.samples.size()) + " samples of " +
                        std::to_string(reader.samples.size()) + " already at its rate");
            }
            const size_t bytes = reader.samples.size() * sizeof(float);
            if (bytes == 0) return;
            if (std::memcmp(converted.samples.data(), reader.samples.data(), bytes) != 0) {
                finding("the converter changed samples already at its rate");
            }
            if (std::memcmp(backed.samples.data(), reader.samples.data(), bytes) != 0) {
                finding("the disk-backed source changed samples already at its rate");
            }
        }
        return;
    }
}

void requireNothingBeyondWhatWasRead(const fs::path& path, const ReaderOutcome& reader, const RoadOutcome& converted,
                                     const RoadOutcome& backed) {
    if (reader.end != ReaderOutcome::End::readThrough ||
        !platform::audio::AudioDataExtent::accountsForEveryFrame(path, reader.frames)) {
        return;
    }
    const double most = std::ceil(static_cast<double>(reader.frames) * targetRate / reader.sampleRate) + 1;
    for (const auto& [road, name] : {std::pair{&converted, "resampleAudioFile"}, {&backed, "makeDiskBackedSource"}}) {
        if (static_cast<double>(road->samples.size()) > most) {
            finding(std::string(name) + " gave " + std::to_string(road->samples.size()) + " samples of a file of " +
                    std::to_string(reader.frames) + " frames that the repair would let go of");
        }
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return;
    // The library's own word on the encoding: a file the repair would let
    // go of holds samples of one size each, none compressed.
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        break;
    default:
        finding("the repair would let go of a file of compressed audio (libsndfile's encoding " +
                std::to_string(info.format & SF_FORMAT_SUBMASK) + ")");
    }
    // Only where the library takes the file as the reader does; a frame
    // more than the reader read is enough to tell.
    if (info.samplerate == reader.sampleRate && static_cast<uint32_t>(info.channels) == reader.channels) {
        std::vector<float> buffer(4096 * static_cast<size_t>(info.channels));
        int64_t frames = 0;
        while (frames <= reader.frames) {
            const sf_count_t read = sf_readf_float(file, buffer.data(), 4096);
            if (read <= 0) break;
            frames += read;
        }
        if (frames > reader.frames) {
            finding("libsndfile reads more than the " + std::to_string(reader.frames) +
                    " frames of a file the repair would let go of");
        }
    }
    sf_close(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    for (const int64_t rate : {16000, 44100}) {
        if (const auto layout = korvane::PcmWavLayout::parse(bytes, rate)) {
            if (layout->dataOffset < 0 || layout->sampleCount < 0 ||
                static_cast<uint64_t>(layout->dataOffset) + static_cast<uint64_t>(layout->sampleCount) * 2 > size) {
                finding("a WAV layout outside its bytes");
            }
        }
    }

    // ".wav", so that the factory tries its mapped road first; the readers
    // go by the content.
    const fs::path path = workFolder() / "input.wav";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const ReaderOutcome reader = readThrough(path);
    const RoadOutcome converted = convert(path);
    const RoadOutcome backed = diskBacked(path);
    requireWithinCeiling(converted, "resampleAudioFile");
    requireWithinCeiling(backed, "makeDiskBackedSource");
    requireAgreement(reader, converted, backed);
    requireNothingBeyondWhatWasRead(path, reader, converted, backed);
    return 0;
}
