#include "Korvane/Audio/DiskBackedAudioSampleSource.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

namespace korvane {

namespace {

size_t byteCount(const std::shared_ptr<const platform::foundation::MappedData>& data) {
    return data ? data->size() : 0;
}

} // namespace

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
    if (sampleCount < 0 || start < 0 || start > bytes || sampleCount > (bytes - start) / width) {
        throw std::invalid_argument("The samples of a disk-backed source must lie within its bytes");
    }
}

void DiskBackedAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    const auto range = SampleCopyRange::make(sampleCount_, offset, count);
    if (range.count == 0) return;
    const std::byte* bytes = mappedData_->bytes().data();
    if (const auto* pcm = std::get_if<Pcm16>(&encoding_)) {
        const std::byte* first = bytes + pcm->dataOffset + range.start * 2;
        for (int64_t i = 0; i < range.count; ++i) {
            const auto low = std::to_integer<uint16_t>(first[2 * i]);
            const auto high = std::to_integer<uint16_t>(first[2 * i + 1]);
            const auto value = static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
            destination[i] = static_cast<float>(value) * (1.0f / 32768.0f);
        }
        return;
    }
    std::memcpy(destination, bytes + range.start * 4, static_cast<size_t>(range.count) * sizeof(float));
}

void DiskBackedAudioSampleSource::cleanup() const {
    if (!temporaryFileURL_) return;
    std::error_code ignored;
    std::filesystem::remove(*temporaryFileURL_, ignored);
}

} // namespace korvane
