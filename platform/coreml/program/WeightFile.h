#pragma once

#include "platform/coreml/program/MilDataType.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::coreml::program {

// A weight file that is malformed or does not hold what a reference asks for.
class WeightFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A memory-mapped `weights/weight.bin`: a 64-byte header (blob count,
// format version 2) followed by 64-byte blob records, each pointing at its
// data. Every read is checked against the file's size.
class WeightFile {
public:
    struct Blob {
        MilDataType dataType;
        const std::byte* data;
        std::uint64_t sizeInBytes;
        // Unused bits in the last byte; only meaningful for sub-byte types.
        std::uint64_t paddingBits;
    };

    // Maps the file; throws WeightFileError when it cannot be opened or its
    // header is not a version-2 weight file.
    static std::shared_ptr<const WeightFile> open(const std::filesystem::path& path);
    ~WeightFile();
    WeightFile(const WeightFile&) = delete;
    WeightFile& operator=(const WeightFile&) = delete;

    // The blob whose record starts at `recordOffset`. Throws WeightFileError
    // for a record or data outside the file, a wrong sentinel or an unknown
    // data type code.
    Blob blob(std::uint64_t recordOffset) const;

    // Whether [data, data + size) lies in this file's mapping.
    bool contains(const void* data, std::uint64_t size) const;
    // Gives the pages wholly inside [data, data + size), a range of this
    // file's mapping, back to the system (a range that ends with the file,
    // the mapping's last page too): for a weight the runtime holds in
    // another form and no longer reads. Read again, they come from the file.
    void release(const void* data, std::uint64_t size) const;
    // Gives back every page of the file but those holding part of a range
    // in `kept` (ranges outside the file count for nothing): once a program
    // has loaded, the weights it still reads in place are all it needs of
    // the file, and the pages of everything it converted, laid out or
    // expanded on the way, the blob records and the gaps between blobs
    // among them, would otherwise stay resident for as long as it lives.
    struct Range {
        const void* data;
        std::uint64_t size;
    };
    void releaseAllBut(std::vector<Range> kept) const;
    // Copies [data, data + size), a range of this file's mapping, from the
    // file itself into `destination`, leaving the mapping as it is: a read
    // through the mapping makes resident not only the page it faults in but
    // also the neighbours the page cache holds (sixteen pages around it, by
    // default), which for a few rows read here and there, as checking a
    // choice reads them, is many times the bytes read. False when the range
    // is not in this file or the file gives fewer bytes (a file cut short
    // since it was mapped); `destination` is then unspecified.
    bool read(const void* data, std::uint64_t size, void* destination) const;

    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }

private:
    WeightFile() = default;
    std::filesystem::path path_;
    const std::byte* bytes_ = nullptr;
    std::uint64_t size_ = 0;
    // Kept open for `read`.
    int descriptor_ = -1;
};

} // namespace platform::coreml::program
