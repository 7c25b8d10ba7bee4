/*
 * Serves float samples from one of two backings: bytes in memory, decoded or copied directly, or
 * an open file read in blocks by position. The constructors fix the backing and check that the
 * samples fit it, and copySamples relies on those checks when it computes byte positions. Only the
 * file backing can find its samples gone later, so its read loop checks every result.
 */
#include "Korvane/Audio/DiskBackedAudioSampleSource.h"

#include "Korvane/Audio/AudioSourceError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvane {

// Sole owner of the descriptor. Copies of a source share one instance through a shared pointer,
// and copying the struct itself is forbidden because two destructors would close the same
// descriptor.
struct DiskBackedAudioSampleSource::InPlaceFile {
    int descriptor = -1;
    std::filesystem::path url;

    InPlaceFile(int descriptor, std::filesystem::path url) : descriptor(descriptor), url(std::move(url)) {}
    ~InPlaceFile() {
        if (descriptor >= 0) ::close(descriptor);
    }
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;
};

namespace {

// Samples read from an in-place file at once: 32 KiB, whatever the caller asks for.
constexpr int64_t samplesPerRead = 16384;

// Assembles the value from single bytes, so neither alignment nor host byte order matters. Bytes
// 00 80 form 0x8000, which is -32768 as a signed value and -1.0 after scaling.
float pcm16Value(const std::byte* at) {
    const auto low = std::to_integer<uint16_t>(at[0]);
    const auto high = std::to_integer<uint16_t>(at[1]);
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(low | high << 8))) * (1.0f / 32768.0f);
}

size_t byteCount(const std::shared_ptr<const platform::foundation::MappedData>& data) {
    return data ? data->size() : 0;
}

} // namespace

// The division drops a trailing partial float: 10 bytes give 2 samples. Null data counts as 0
// bytes and gives an empty source.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(
    std::shared_ptr<const platform::foundation::MappedData> mappedData, std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)), encoding_(Float32{}), temporaryFileURL_(std::move(fileURL)),
      sampleCount_(static_cast<int64_t>(byteCount(mappedData_) / sizeof(float))) {}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(
    std::shared_ptr<const platform::foundation::MappedData> mappedData, Encoding encoding,
    std::optional<std::filesystem::path> temporaryFileURL, int64_t sampleCount)
    : mappedData_(std::move(mappedData)), encoding_(encoding), temporaryFileURL_(std::move(temporaryFileURL)),
      sampleCount_(sampleCount) {
    const auto bytes = static_cast<int64_t>(byteCount(mappedData_));
    int64_t start = 0;
    int64_t width = sizeof(float);
    if (const auto* pcm = std::get_if<Pcm16>(&encoding_)) {
        start = pcm->dataOffset;
        width = 2;
    }
    // Dividing the room left by the width, rather than multiplying the count, keeps a huge count
    // from overflowing. With 144 bytes, an offset of 44 and 2-byte samples, up to 50 samples pass.
    // The offset checks come first so that the difference is never negative.
    if (sampleCount < 0 || start < 0 || start > bytes || sampleCount > (bytes - start) / width) {
        throw std::invalid_argument("The samples of a disk-backed source must lie within its bytes");
    }
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(int descriptor, std::filesystem::path fileURL, Pcm16 encoding,
                                                         int64_t sampleCount)
    : inPlaceFile_(std::make_shared<const InPlaceFile>(descriptor, std::move(fileURL))), encoding_(encoding),
      sampleCount_(sampleCount) {
    // The descriptor already belongs to inPlaceFile_ here, so a throw from this body destroys that
    // member and closes the file.
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        throw std::invalid_argument("A disk-backed source needs an open file to read in place");
    }
    const int64_t bytes = status.st_size;
    if (sampleCount < 0 || encoding.dataOffset < 0 || encoding.dataOffset > bytes ||
        sampleCount > (bytes - encoding.dataOffset) / 2) {
        throw std::invalid_argument("The samples of a disk-backed source must lie within its bytes");
    }
}

std::optional<std::filesystem::path> DiskBackedAudioSampleSource::inPlaceFileURL() const {
    if (!inPlaceFile_) return std::nullopt;
    return inPlaceFile_->url;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    const auto range = SampleCopyRange::make(sampleCount_, offset, count);
    // An empty range returns before the destination or either backing is touched.
    if (range.count == 0) return;
    if (inPlaceFile_) {
        copyFromFile(destination, range.start, range.count);
        return;
    }
    const std::byte* bytes = mappedData_->bytes().data();
    if (const auto* pcm = std::get_if<Pcm16>(&encoding_)) {
        const std::byte* first = bytes + pcm->dataOffset + range.start * 2;
        for (int64_t i = 0; i < range.count; ++i) destination[i] = pcm16Value(first + 2 * i);
        return;
    }
    std::memcpy(destination, bytes + range.start * 4, static_cast<size_t>(range.count) * sizeof(float));
}

void DiskBackedAudioSampleSource::copyFromFile(float* destination, int64_t start, int64_t count) const {
    const InPlaceFile& file = *inPlaceFile_;
    const int64_t dataOffset = std::get<Pcm16>(encoding_).dataOffset;
    std::array<std::byte, samplesPerRead * 2> bytes;
    for (int64_t done = 0; done < count;) {
        const int64_t samples = std::min(samplesPerRead, count - done);
        const int64_t position = dataOffset + (start + done) * 2;
        int64_t got = 0;
        // One pread may deliver fewer bytes than asked, even an odd number, so the block is filled
        // before any of it is decoded. pread leaves the descriptor's shared file position alone,
        // so copies of the source can read without disturbing each other.
        while (got < samples * 2) {
            const ssize_t read = ::pread(file.descriptor, bytes.data() + got, static_cast<size_t>(samples * 2 - got),
                                         static_cast<off_t>(position + got));
            // A signal interrupted the call before it read anything; the same bytes are asked for
            // again.
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) {
                throw AudioSourceError::processingFailed("Cannot read audio file " + file.url.string() + ": " +
                                                         std::strerror(errno));
            }
            // Zero means end of file. The reported index counts whole samples only: start 100,
            // 16384 done and 5 bytes got gives 100 + 16384 + 2 = 16486.
            if (read == 0) {
                throw AudioSourceError::processingFailed(
                    "Cannot read audio file " + file.url.string() + ": it was shortened while it was read (its " +
                    "samples end at sample " + std::to_string(start + done + got / 2) + " of " +
                    std::to_string(sampleCount_) + ")");
            }
            got += read;
        }
        for (int64_t i = 0; i < samples; ++i) destination[done + i] = pcm16Value(bytes.data() + 2 * i);
        done += samples;
    }
}

void DiskBackedAudioSampleSource::cleanup() const {
    if (!temporaryFileURL_) return;
    // The error code overload reports a failed removal here instead of throwing.
    std::error_code ignored;
    std::filesystem::remove(*temporaryFileURL_, ignored);
}

} // namespace korvane
