#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

struct stat;

namespace platform::foundation {

// The bytes of a whole file, read-only. A regular file with a size is mapped
// into memory rather than read, so a long recording costs address space, not
// resident memory; anything else (pipes, devices, kernel files) is read into
// memory. Copies of the shared pointer share one mapping, which ends with the
// last of them. A mapped file must not shrink while it is mapped: reading the
// lost pages would fault.
class MappedData {
public:
    // Throws PosixError when the file cannot be opened, mapped or read (a
    // folder gives EISDIR).
    static std::shared_ptr<const MappedData> readMappedIfSafe(const std::filesystem::path& path);
    ~MappedData();
    MappedData(const MappedData&) = delete;
    MappedData& operator=(const MappedData&) = delete;

    std::span<const std::byte> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    // Whether the bytes are a mapping of the file (false when read or empty).
    bool isMapped() const { return mapped_; }

private:
    MappedData() = default;
    static std::shared_ptr<const MappedData> fromDescriptor(int fd, const struct stat& status);

    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::byte> owned_;
};

} // namespace platform::foundation
