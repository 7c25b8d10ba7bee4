#include "platform/audio/AudioDataExtent.h"

#include "platform/audio/HeaderBytes.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace platform::audio {

namespace {

using header_bytes::readAt;

struct ChunkConstants {
    // More chunks after the samples than this is no layout a writer makes;
    // such bytes are taken for samples.
    static constexpr int maximumTrailingChunks = 64;
    static constexpr int64_t cafHeaderBytes = 12;
    static constexpr int64_t riffHeaderBytes = 8;
    static constexpr int64_t cafEditCountBytes = 4;
    // A 32-bit size of 0 or all ones is what writers leave when they never
    // came back to set it.
    static constexpr uint32_t unknownSize32 = 0xFFFFFFFF;
    static constexpr int64_t unknownCafSize = -1;
};

bool isChunkType(const unsigned char* type) {
    for (int i = 0; i < 4; ++i) {
        if (type[i] < 0x20 || type[i] > 0x7e) return false;
    }
    return true;
}

struct Chunk {
    std::array<unsigned char, 4> type{};
    // Negative only for a CAF size, which may say "unknown" that way.
    int64_t size = 0;
    int64_t body = 0;

    bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

std::optional<Chunk> readChunk(int descriptor, int64_t offset, int64_t fileLength, ChunkForm form) {
    const int64_t headerBytes =
        form == ChunkForm::caf ? ChunkConstants::cafHeaderBytes : ChunkConstants::riffHeaderBytes;
    if (offset < 0 || fileLength - offset < headerBytes) return std::nullopt;
    std::array<unsigned char, ChunkConstants::cafHeaderBytes> header{};
    if (!readAt(descriptor, offset, header.data(), static_cast<size_t>(headerBytes))) return std::nullopt;
    Chunk chunk;
    std::memcpy(chunk.type.data(), header.data(), 4);
    switch (form) {
    case ChunkForm::caf:
        chunk.size = static_cast<int64_t>(header_bytes::bigEndian(header.data() + 4, 8));
        break;
    case ChunkForm::riff:
        chunk.size = static_cast<int64_t>(header_bytes::littleEndian(header.data() + 4, 4));
        break;
    case ChunkForm::aiff:
        chunk.size = static_cast<int64_t>(header_bytes::bigEndian(header.data() + 4, 4));
        break;
    }
    chunk.body = offset + headerBytes;
    return chunk;
}

// Where the chunk after `chunk` starts, its size taken as it stands.
int64_t nextChunk(const Chunk& chunk, ChunkForm form) {
    const int64_t end = chunk.body + chunk.size;
    return form == ChunkForm::caf ? end : end + (chunk.size & 1);
}

// The samples from `start` on, ending where `declaredEnd` says when that
// holds and at the file's end otherwise.
AudioDataExtent extentFrom(int descriptor, int64_t fileLength, ChunkForm form, const Chunk& chunk, int64_t start,
                           std::optional<int64_t> declaredEnd, int64_t bytesPerFrame) {
    AudioDataExtent extent;
    extent.start = start;
    extent.end = fileLength;
    extent.bytesPerFrame = bytesPerFrame;
    if (declaredEnd && *declaredEnd >= start && *declaredEnd <= fileLength) {
        // A RIFF or AIFF body of odd length is followed by a pad byte, which
        // a writer that ends the file there may leave out.
        const int64_t chain =
            form != ChunkForm::caf && (*declaredEnd - chunk.body) % 2 != 0 && *declaredEnd < fileLength
                ? *declaredEnd + 1
                : *declaredEnd;
        if (*declaredEnd == fileLength || chunksEndAtFileEnd(descriptor, chain, fileLength, form)) {
            extent.end = *declaredEnd;
            extent.declaredSizeHolds = true;
        }
    }
    return extent;
}

// WAV and RF64 (and BW64, its broadcast twin). Only formats whose every
// frame takes the block alignment's bytes are measured.
std::optional<AudioDataExtent> measureRiff(int descriptor, int64_t fileLength, bool sixtyFour) {
    constexpr int64_t firstChunk = 12;
    int64_t bytesPerFrame = 0;
    std::optional<int64_t> ds64DataSize;
    int64_t offset = firstChunk;
    for (;;) {
        const auto chunk = readChunk(descriptor, offset, fileLength, ChunkForm::riff);
        if (!chunk) return std::nullopt;
        if (chunk->is("data")) {
            if (bytesPerFrame == 0) return std::nullopt;
            std::optional<int64_t> size = chunk->size;
            if (sixtyFour && chunk->size == ChunkConstants::unknownSize32) {
                size = ds64DataSize;
            }
            if (size == 0 || size == int64_t{ChunkConstants::unknownSize32}) size.reset();
            const auto declaredEnd = size ? std::optional<int64_t>(chunk->body + *size) : std::nullopt;
            return extentFrom(descriptor, fileLength, ChunkForm::riff, *chunk, chunk->body, declaredEnd, bytesPerFrame);
        }
        if (chunk->size > fileLength - chunk->body) return std::nullopt;
        if (chunk->is("fmt ") && chunk->size >= 16) {
            std::array<unsigned char, 40> format{};
            const auto length = static_cast<size_t>(std::min<int64_t>(chunk->size, format.size()));
            if (!readAt(descriptor, chunk->body, format.data(), length)) return std::nullopt;
            uint64_t tag = header_bytes::littleEndian(format.data(), 2);
            if (tag == 0xFFFE) {
                // Extensible: the sub-format's first two bytes are the tag,
                // the rest the fixed suffix every such GUID shares.
                static constexpr unsigned char suffix[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                if (length < 40 || std::memcmp(format.data() + 26, suffix, sizeof suffix) != 0) return std::nullopt;
                tag = header_bytes::littleEndian(format.data() + 24, 2);
            }
            // Integer PCM, float, A-law and µ-law.
            const bool uncompressed = tag == 1 || tag == 3 || tag == 6 || tag == 7;
            bytesPerFrame = uncompressed ? static_cast<int64_t>(header_bytes::littleEndian(format.data() + 12, 2)) : 0;
            if (bytesPerFrame == 0) return std::nullopt;
        } else if (sixtyFour && chunk->is("ds64") && chunk->size >= 16) {
            std::array<unsigned char, 8> size{};
            // The RIFF size, then the data size.
            if (!readAt(descriptor, chunk->body + 8, size.data(), size.size())) return std::nullopt;
            // A size past the file's end is a file cut short: the samples
            // run to its end, as they do for a size never set.
            const uint64_t value = header_bytes::littleEndian(size.data(), 8);
            if (value <= static_cast<uint64_t>(fileLength)) ds64DataSize = static_cast<int64_t>(value);
        }
        offset = nextChunk(*chunk, ChunkForm::riff);
    }
}

std::optional<AudioDataExtent> measureAiff(int descriptor, int64_t fileLength, bool compressedForm) {
    constexpr int64_t firstChunk = 12;
    int64_t bytesPerFrame = 0;
    int64_t offset = firstChunk;
    for (;;) {
        const auto chunk = readChunk(descriptor, offset, fileLength, ChunkForm::aiff);
        if (!chunk) return std::nullopt;
        if (chunk->is("SSND")) {
            std::array<unsigned char, 4> dataOffset{};
            if (bytesPerFrame == 0 || !readAt(descriptor, chunk->body, dataOffset.data(), dataOffset.size())) {
                return std::nullopt;
            }
            // The samples begin after the offset and block-size words and
            // the offset's bytes.
            const int64_t start = chunk->body + 8 + static_cast<int64_t>(header_bytes::bigEndian(dataOffset.data(), 4));
            if (start > fileLength) return std::nullopt;
            const bool unknown = chunk->size == 0 || chunk->size == int64_t{ChunkConstants::unknownSize32};
            const auto declaredEnd = unknown ? std::nullopt : std::optional<int64_t>(chunk->body + chunk->size);
            return extentFrom(descriptor, fileLength, ChunkForm::aiff, *chunk, start, declaredEnd, bytesPerFrame);
        }
        if (chunk->size > fileLength - chunk->body) return std::nullopt;
        if (chunk->is("COMM") && chunk->size >= 18) {
            std::array<unsigned char, 22> common{};
            const auto length = static_cast<size_t>(std::min<int64_t>(chunk->size, common.size()));
            if (!readAt(descriptor, chunk->body, common.data(), length)) return std::nullopt;
            const int64_t channels = static_cast<int64_t>(header_bytes::bigEndian(common.data(), 2));
            const int64_t bits = static_cast<int64_t>(header_bytes::bigEndian(common.data() + 6, 2));
            int64_t bytesPerSample = (bits + 7) / 8;
            if (compressedForm) {
                if (length < 22) return std::nullopt;
                const auto* type = common.data() + 18;
                const auto isType = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
                if (isType("ulaw") || isType("ULAW") || isType("alaw") || isType("ALAW")) {
                    bytesPerSample = 1;
                } else if (isType("fl32") || isType("FL32")) {
                    bytesPerSample = 4;
                } else if (isType("fl64") || isType("FL64")) {
                    bytesPerSample = 8;
                } else if (!(isType("NONE") || isType("sowt") || isType("twos") || isType("raw ") || isType("in24") ||
                             isType("in32") || isType("42ni") || isType("23ni"))) {
                    return std::nullopt;
                }
            }
            bytesPerFrame = channels * bytesPerSample;
            if (bytesPerFrame == 0) return std::nullopt;
        }
        offset = nextChunk(*chunk, ChunkForm::aiff);
    }
}

// Linear PCM and its kin only: one frame a packet, every packet the same size.
std::optional<AudioDataExtent> measureCaf(int descriptor, int64_t fileLength) {
    constexpr int64_t firstChunk = 8;
    constexpr int64_t descriptionBytes = 32;
    int64_t bytesPerFrame = 0;
    int64_t offset = firstChunk;
    for (;;) {
        const auto chunk = readChunk(descriptor, offset, fileLength, ChunkForm::caf);
        if (!chunk) return std::nullopt;
        if (chunk->is("data")) {
            const int64_t start = chunk->body + ChunkConstants::cafEditCountBytes;
            if (bytesPerFrame == 0 || start > fileLength) return std::nullopt;
            const bool unknown =
                chunk->size == ChunkConstants::unknownCafSize || chunk->size < ChunkConstants::cafEditCountBytes;
            const auto declaredEnd = unknown || chunk->size > fileLength - chunk->body
                                         ? std::nullopt
                                         : std::optional<int64_t>(chunk->body + chunk->size);
            return extentFrom(descriptor, fileLength, ChunkForm::caf, *chunk, start, declaredEnd, bytesPerFrame);
        }
        if (chunk->size < 0 || chunk->size > fileLength - chunk->body) return std::nullopt;
        if (chunk->is("desc") && chunk->size >= descriptionBytes) {
            std::array<unsigned char, descriptionBytes> description{};
            if (!readAt(descriptor, chunk->body, description.data(), description.size())) return std::nullopt;
            // Rate, format, flags, then bytes and frames per packet.
            const uint64_t bytes = header_bytes::bigEndian(description.data() + 16, 4);
            const uint64_t frames = header_bytes::bigEndian(description.data() + 20, 4);
            bytesPerFrame = frames == 1 ? static_cast<int64_t>(bytes) : 0;
            if (bytesPerFrame == 0) return std::nullopt;
        }
        offset = nextChunk(*chunk, ChunkForm::caf);
    }
}

} // namespace

bool chunksEndAtFileEnd(int descriptor, int64_t offset, int64_t fileLength, ChunkForm form) {
    for (int chunks = 0; chunks <= ChunkConstants::maximumTrailingChunks; ++chunks) {
        if (offset == fileLength) return true;
        const auto chunk = readChunk(descriptor, offset, fileLength, form);
        if (!chunk || !isChunkType(chunk->type.data())) return false;
        if (chunk->size < 0 || chunk->size > fileLength - chunk->body) return false;
        // The last body may end the file without its pad byte.
        if (chunk->body + chunk->size == fileLength) return true;
        offset = nextChunk(*chunk, form);
    }
    return false;
}

std::optional<AudioDataExtent> AudioDataExtent::measure(int descriptor, int64_t fileLength) {
    std::array<unsigned char, 12> header{};
    if (fileLength < static_cast<int64_t>(header.size()) || !readAt(descriptor, 0, header.data(), header.size())) {
        return std::nullopt;
    }
    const auto starts = [&](const char* tag, int at = 0) { return std::memcmp(header.data() + at, tag, 4) == 0; };
    if (starts("RIFF") && starts("WAVE", 8)) return measureRiff(descriptor, fileLength, false);
    if ((starts("RF64") || starts("BW64")) && starts("WAVE", 8)) return measureRiff(descriptor, fileLength, true);
    if (starts("FORM") && starts("AIFF", 8)) return measureAiff(descriptor, fileLength, false);
    if (starts("FORM") && starts("AIFC", 8)) return measureAiff(descriptor, fileLength, true);
    if (starts("caff") && header_bytes::bigEndian(header.data() + 4, 2) == 1) return measureCaf(descriptor, fileLength);
    return std::nullopt;
}

std::optional<AudioDataExtent> AudioDataExtent::measure(const std::filesystem::path& path) {
    struct stat status {};
    int descriptor;
    try {
        descriptor = foundation::openRegularFile(path, status);
    } catch (const foundation::PosixError&) {
        return std::nullopt;
    }
    const auto extent = measure(descriptor, status.st_size);
    ::close(descriptor);
    return extent;
}

} // namespace platform::audio
