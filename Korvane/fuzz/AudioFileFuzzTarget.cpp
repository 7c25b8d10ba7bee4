// One input: the bytes as an audio file, read through every road into the
// recognizers. A clean error of a documented kind is a result; a crash, a
// sanitizer report, an exception of another kind, a non-finite sample or a
// reader that gives another count of frames than its length is a finding.

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioSourceFactory.h"
#include "Korvane/Audio/PcmWavLayout.h"
#include "Korvane/Error.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

namespace {

namespace fs = std::filesystem;

// Converting a few kilobytes can legitimately give a great many samples (a
// FLAC block of 65535 equal samples takes a dozen bytes); inputs whose
// output would pass this many are read but not converted, so that the
// memory limit finds faults rather than large results.
constexpr double convertedSampleLimit = 8e6;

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

// Reads the whole file; the frames read, or -1 when it cannot be opened.
int64_t readThrough(const fs::path& path, double& sampleRate) {
    using platform::audio::AudioFileReader;
    std::optional<AudioFileReader> reader;
    try {
        reader.emplace(path);
    } catch (const platform::audio::AudioFileError&) {
        return -1;
    }
    sampleRate = reader->processingFormat().sampleRate;
    auto buffer = platform::audio::PcmBuffer::make(reader->processingFormat(), 4096);
    if (!buffer) finding("no read buffer for " + reader->processingFormat().description());
    int64_t frames = 0;
    try {
        while (true) {
            reader->read(*buffer, 4096);
            if (buffer->frameLength() == 0) break;
            for (uint32_t channel = 0; channel < buffer->channelBufferCount(); ++channel) {
                requireFinite(buffer->floatChannelData(channel), buffer->frameLength(), "AudioFileReader");
            }
            frames += buffer->frameLength();
        }
        if (frames != reader->length()) {
            finding("the reader gave " + std::to_string(frames) + " frames of a length of " +
                    std::to_string(reader->length()));
        }
        // Back to the middle and on, as the recognizers' windows do.
        reader->seek(reader->length() / 2);
        reader->read(*buffer, 4096);
    } catch (const platform::audio::AudioFileError&) {
    }
    return frames;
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
    double sampleRate = 0;
    const int64_t frames = readThrough(path, sampleRate);
    if (frames < 0 || static_cast<double>(frames) * 16000 / sampleRate > convertedSampleLimit) return 0;

    try {
        const auto samples = korvane::AudioConverter().resampleAudioFile(path);
        requireFinite(samples.data(), samples.size(), "resampleAudioFile");
    } catch (const platform::audio::AudioFileError&) {
    } catch (const korvane::Error&) {
    }
    try {
        auto made = korvane::AudioSourceFactory().makeDiskBackedSource(path, 16000);
        std::vector<float> samples(static_cast<size_t>(made.source.sampleCount()));
        made.source.copySamples(samples.data(), 0, made.source.sampleCount());
        made.source.cleanup();
        requireFinite(samples.data(), samples.size(), "makeDiskBackedSource");
    } catch (const korvane::Error&) {
    }
    return 0;
}
