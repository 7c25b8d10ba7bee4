#pragma once

#include "Korvane/Audio/AudioSampleSource.h"
#include "platform/foundation/MappedData.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

namespace korvane {

// A sample source over a file: either a 16-bit PCM WAV file at the wanted
// rate, read where it lies, or a temporary file of raw 32-bit floats that the
// source owns, mapped into memory. Copies share the open file or the mapped
// bytes; `cleanup()` removes the temporary file once the last copy is done
// with it.
//
// The WAV file is the user's, and another program may shorten it while the
// source lives: it is read by position rather than mapped, so that reading
// samples that are gone is an error rather than a fault that ends the
// process.
class DiskBackedAudioSampleSource : public AudioSampleSource {
public:
    // Signed 16-bit little-endian samples, the first at byte `dataOffset`.
    struct Pcm16 {
        int64_t dataOffset = 0;
        bool operator==(const Pcm16&) const = default;
    };
    // 32-bit floats from byte 0.
    struct Float32 {
        bool operator==(const Float32&) const = default;
    };
    using Encoding = std::variant<Pcm16, Float32>;

    // A float source over the temporary file at `fileURL`: as many samples as
    // whole floats fit in the bytes.
    DiskBackedAudioSampleSource(std::shared_ptr<const platform::foundation::MappedData> mappedData,
                                std::filesystem::path fileURL);
    // Throws std::invalid_argument unless `sampleCount` samples of the
    // encoding fit in the bytes, so a copy can never read past them.
    DiskBackedAudioSampleSource(std::shared_ptr<const platform::foundation::MappedData> mappedData, Encoding encoding,
                                std::optional<std::filesystem::path> temporaryFileURL, int64_t sampleCount);
    // A 16-bit source that reads the file at `fileURL` where it lies, through
    // `descriptor` (open for reading), which the source takes over, also when
    // this throws; the last copy closes it. Throws std::invalid_argument
    // unless `sampleCount` samples fit in the file as it is now.
    DiskBackedAudioSampleSource(int descriptor, std::filesystem::path fileURL, Pcm16 encoding, int64_t sampleCount);

    // The bytes of a source over bytes in memory; null for one that reads
    // its file in place.
    const std::shared_ptr<const platform::foundation::MappedData>& mappedData() const { return mappedData_; }
    // The file a source reads in place; none for one over bytes in memory.
    std::optional<std::filesystem::path> inPlaceFileURL() const;
    const Encoding& encoding() const { return encoding_; }
    const std::optional<std::filesystem::path>& temporaryFileURL() const { return temporaryFileURL_; }

    int64_t sampleCount() const override { return sampleCount_; }
    // 16-bit samples are scaled by 2^-15: -32768 gives -1.0, 32767 gives
    // 0.999969482421875. A source that reads its file in place throws
    // AudioSourceError when the file no longer holds the samples (it was
    // shortened since) or cannot be read; the destination may then hold
    // some of them.
    void copySamples(float* destination, int64_t offset, int64_t count) const override;

    // Removes the temporary file, if there is one; failures are ignored, so
    // a second call is harmless.
    void cleanup() const;

private:
    struct InPlaceFile;

    void copyFromFile(float* destination, int64_t start, int64_t count) const;

    std::shared_ptr<const platform::foundation::MappedData> mappedData_;
    std::shared_ptr<const InPlaceFile> inPlaceFile_;
    Encoding encoding_;
    std::optional<std::filesystem::path> temporaryFileURL_;
    int64_t sampleCount_ = 0;
};

} // namespace korvane
