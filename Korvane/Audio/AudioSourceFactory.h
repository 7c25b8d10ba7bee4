#pragma once

#include "Korvane/Audio/DiskBackedAudioSampleSource.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/audio/AudioFileReader.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::audio {
class PcmConverter;
} // namespace platform::audio

namespace korvane {

// Makes disk-backed sample sources from audio files. A mono 16-bit PCM WAV
// file at the target rate is read where it lies, when the audio-file reader
// reads it to the same samples (one format chunk, one data chunk, PCM); any
// other file is converted once, in bounded pieces, into a private temporary file of raw
// floats ("korvane-streaming-<UUID>.raw" in $TMPDIR, else /tmp) that the
// source's `cleanup()` removes.
class AudioSourceFactory {
public:
    struct DiskBackedSource {
        DiskBackedAudioSampleSource source;
        // Seconds from the call to just before it returned.
        double loadDuration = 0;
    };

    AudioSourceFactory();

    const AppLogger& logger() const { return logger_; }

    // Throws AudioSourceError (processingFailed). When it fails, no
    // temporary file is left behind. The file is read to no more than
    // `readOptions.maximumDuration` (a longer one is refused with the
    // reader's reason before anything is written), so the temporary file
    // holds at most that much audio at the target rate. A late read error
    // fails the whole file; a header whose length the audio does not bear
    // out, and samples clipped to full scale, are warned of once.
    DiskBackedSource makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate,
                                          platform::audio::AudioFileReadOptions readOptions = {}) const;
    // The same for the file `audioFile` has opened at `url` and not read
    // yet. A WAV file is read in place through the very file the reader
    // opened, whatever stands under its name by now.
    DiskBackedSource makeDiskBackedSource(platform::audio::AudioFileReader& audioFile, const std::filesystem::path& url,
                                          int targetSampleRate) const;

private:
    DiskBackedSource makeDiskBackedSource(platform::audio::AudioFileReader& audioFile, const std::filesystem::path& url,
                                          int targetSampleRate, std::chrono::steady_clock::time_point started) const;
    static std::filesystem::path makeTemporaryURL();
    // A source over the samples of the WAV file `audioFile` has opened, read
    // in place through the reader's own file; none when it is not mono
    // 16-bit PCM at `targetSampleRate`, its layout leaves any doubt about
    // which bytes are those samples, or they are not the reader's length.
    std::optional<DiskBackedAudioSampleSource> readInPlace(const std::filesystem::path& url,
                                                           const platform::audio::AudioFileReader& audioFile,
                                                           int targetSampleRate) const;
    // Converts the whole file (named `source` in warnings) and writes it to
    // `handle` as native-endian floats; gives the number of samples written.
    int64_t streamConvert(platform::audio::AudioFileReader& audioFile, const std::string& source,
                          platform::audio::PcmConverter& converter, int handle) const;

    AppLogger logger_;
};

} // namespace korvane
