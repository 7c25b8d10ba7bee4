#include "platform/coreml/program/WeightFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::coreml::program {
namespace {

constexpr std::uint64_t headerSize = 64;
constexpr std::uint64_t recordSize = 64;
constexpr std::uint32_t blobSentinel = 0xDEADBEEF;
constexpr std::uint32_t formatVersion = 2;

// The file is little-endian, as is every machine this runs on.
template <typename T>
T readLittleEndian(const std::byte* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

std::shared_ptr<const WeightFile> WeightFile::open(const std::filesystem::path& path) {
    std::shared_ptr<WeightFile> file(new WeightFile());
    file->path_ = path;
    // Owned by the file from here on, so that every failure below closes it.
    file->descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->descriptor_ < 0)
        throw WeightFileError("cannot open the weight file: " + std::string(std::strerror(errno)));
    struct stat status {};
    if (::fstat(file->descriptor_, &status) != 0 || !S_ISREG(status.st_mode))
        throw WeightFileError("the weight file is not a regular file");
    file->size_ = static_cast<std::uint64_t>(status.st_size);
    if (file->size_ < headerSize) throw WeightFileError("the weight file is shorter than its header");
    // Private and copy-on-write: tensors that use the mapped data directly
    // may be written by an operation without any change reaching the file.
    void* mapping = ::mmap(nullptr, file->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, file->descriptor_, 0);
    if (mapping == MAP_FAILED)
        throw WeightFileError("cannot map the weight file: " + std::string(std::strerror(errno)));
    file->bytes_ = static_cast<const std::byte*>(mapping);
    const auto version = readLittleEndian<std::uint32_t>(file->bytes_ + 4);
    if (version != formatVersion) throw WeightFileError("unsupported weight file version " + std::to_string(version));
    return file;
}

WeightFile::~WeightFile() {
    if (bytes_ != nullptr) ::munmap(const_cast<std::byte*>(bytes_), size_);
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool WeightFile::contains(const void* data, std::uint64_t size) const {
    const auto* begin = static_cast<const std::byte*>(data);
    return begin >= bytes_ && begin <= bytes_ + size_ && size <= static_cast<std::uint64_t>(bytes_ + size_ - begin);
}

void WeightFile::release(const void* data, std::uint64_t size) const {
    if (!contains(data, size)) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    // The mapping ends with the page that holds the file's last byte: a
    // range that reaches the end takes that page whole.
    const bool toTheEnd = static_cast<const std::byte*>(data) + size == bytes_ + size_;
    const std::uintptr_t last = (begin + size + (toTheEnd ? page - 1 : 0)) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void WeightFile::releaseAllBut(std::vector<Range> kept) const {
    std::erase_if(kept, [this](const Range& range) { return !contains(range.data, range.size); });
    std::sort(kept.begin(), kept.end(), [](const Range& a, const Range& b) { return a.data < b.data; });
    // The gaps between the kept ranges, each given back but for the pages
    // it shares with a kept range.
    const std::byte* gap = bytes_;
    for (const Range& range : kept) {
        const auto* begin = static_cast<const std::byte*>(range.data);
        if (begin > gap) release(gap, static_cast<std::uint64_t>(begin - gap));
        gap = std::max(gap, begin + range.size);
    }
    if (bytes_ + size_ > gap) release(gap, static_cast<std::uint64_t>(bytes_ + size_ - gap));
}

bool WeightFile::read(const void* data, std::uint64_t size, void* destination) const {
    if (!contains(data, size)) return false;
    auto offset = static_cast<std::uint64_t>(static_cast<const std::byte*>(data) - bytes_);
    auto* out = static_cast<std::byte*>(destination);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor_, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::uint64_t>(got);
    }
    return true;
}

WeightFile::Blob WeightFile::blob(std::uint64_t recordOffset) const {
    const std::string where = "weight record at offset " + std::to_string(recordOffset);
    if (recordOffset < headerSize || recordOffset > size_ || size_ - recordOffset < recordSize)
        throw WeightFileError(where + " lies outside the weight file (" + std::to_string(size_) + " bytes)");
    const std::byte* record = bytes_ + recordOffset;
    if (readLittleEndian<std::uint32_t>(record) != blobSentinel) throw WeightFileError(where + " has no blob sentinel");
    const auto code = readLittleEndian<std::uint32_t>(record + 4);
    const auto dataType = milDataTypeFromBlobCode(code);
    if (!dataType) throw WeightFileError(where + " has unknown data type code " + std::to_string(code));
    const auto sizeInBytes = readLittleEndian<std::uint64_t>(record + 8);
    const auto dataOffset = readLittleEndian<std::uint64_t>(record + 16);
    if (dataOffset > size_ || sizeInBytes > size_ - dataOffset)
        throw WeightFileError(where + " points at data outside the weight file");
    Blob blob{*dataType, bytes_ + dataOffset, sizeInBytes, 0};
    // The padding field was uninitialised in older files; it only means
    // something for sub-byte types.
    if (storageBits(*dataType) < 8) blob.paddingBits = readLittleEndian<std::uint64_t>(record + 24);
    return blob;
}

} // namespace platform::coreml::program
