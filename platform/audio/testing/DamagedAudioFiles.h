#pragma once

// Recordings as power loss or another writer leaves them, made from a whole
// file the test wrote: a data chunk whose size is wrong, a file cut short.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace platform::audio::testing {

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void replaceFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Where the audio of the file's data chunk begins (past the CAF edit count).
inline size_t audioOffset(const std::filesystem::path& path) {
    const std::string bytes = fileBytes(path);
    const bool caf = bytes.starts_with("caff");
    // CAF: big-endian 64-bit sizes after an 8-byte header; WAV: little-endian
    // 32-bit sizes after a 12-byte one.
    const size_t headerBytes = caf ? 8 : 12;
    const size_t sizeBytes = caf ? 8 : 4;
    size_t offset = headerBytes;
    while (offset + 4 + sizeBytes <= bytes.size()) {
        uint64_t size = 0;
        for (size_t i = 0; i < sizeBytes; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[offset + 4 + (caf ? i : sizeBytes - 1 - i)]);
            size = (size << 8) | byte;
        }
        const size_t body = offset + 4 + sizeBytes;
        if (bytes.compare(offset, 4, "data") == 0) return body + (caf ? 4 : 0);
        offset = body + size + (caf ? 0 : size % 2);
    }
    throw std::runtime_error("no data chunk in " + path.string());
}

// Overwrites the size of the data chunk of a CAF file (-1: "to the end of
// the file") or, with a 32-bit size, of a WAV file.
inline void setDataChunkSize(const std::filesystem::path& path, int64_t size) {
    std::string bytes = fileBytes(path);
    const bool caf = bytes.starts_with("caff");
    const size_t audio = audioOffset(path);
    const size_t field = caf ? audio - 12 : audio - 4;
    for (int i = 0; i < (caf ? 8 : 4); ++i) {
        const int shift = caf ? 56 - 8 * i : 8 * i;
        bytes[field + i] = static_cast<char>(static_cast<uint64_t>(size) >> shift);
    }
    replaceFileBytes(path, bytes);
}

// Cuts `count` bytes off the end of the file.
inline void cutFileShort(const std::filesystem::path& path, uintmax_t count) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - count);
}

} // namespace platform::audio::testing
