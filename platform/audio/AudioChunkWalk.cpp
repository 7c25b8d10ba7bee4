/*
 * Finds where the samples of a WAVE, RF64, AIFF or CAF file start and end by stepping through its
 * chunk headers. The container is settled from the file header first, because chunk header layout,
 * byte order, padding and chunk names all depend on it. Chunks are then collected up to the audio
 * chunk, with the format decoded on the way, and the audio's declared size is believed only if
 * what follows it reads as chunks up to the end of the file. An unknown header or a failed read of
 * needed bytes yields no walk, while a file without an audio chunk still yields one.
 */
#include "platform/audio/AudioChunkWalk.h"

#include "platform/audio/HeaderBytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace platform::audio {

// Named, as the sources are compiled in batches.
namespace chunk_walk {

struct ChunkConstants {
    // More chunks after the audio than this is no layout a writer makes;
    // such bytes are taken for samples.
    static constexpr int maximumTrailingChunks = 64;
    // Four bytes of tag, two of version, two of flags.
    static constexpr int64_t cafFileHeaderBytes = 8;
    // The outer tag, a 32-bit size and the form type at offset 8.
    static constexpr int64_t otherFileHeaderBytes = 12;
    // A four-byte type and a 64-bit size; the other containers have a 32-bit size, hence 8.
    static constexpr int64_t cafChunkHeaderBytes = 12;
    static constexpr int64_t otherChunkHeaderBytes = 8;
    static constexpr int64_t cafEditCountBytes = 4;
    // The SSND chunk's offset and block-size words.
    static constexpr int64_t ssndPrefixBytes = 8;
    // A 32-bit size of 0 or all ones is what writers leave when they never
    // came back to set it; CAF says the same with -1, and a recorder that
    // died before it set the size leaves 0, less than the edit count.
    static constexpr uint64_t unknownSize32 = 0xFFFFFFFF;
};

const std::array<unsigned char, 14> sharedGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A short read counts as failure, so half-filled buffers are never decoded. A count of zero
// succeeds when the reader returns zero, which lets an empty format body through to the length
// checks.
bool readWhole(const AudioChunkWalk::ByteReader& read, int64_t offset, void* into, size_t count) {
    if (offset < 0) return false;
    return read(static_cast<uint64_t>(offset), std::span(static_cast<std::byte*>(into), count)) == count;
}

// Printable ASCII, space included, since types such as "fmt " are padded with one. Zero bytes
// fail, so a stretch of digital silence is not mistaken for a chunk header.
bool isChunkType(const std::array<char, 4>& type) {
    return std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// An 80-bit extended float as AIFF keeps its rate: sign and a 15-bit
// exponent, then a 64-bit mantissa with its leading one.
double extendedFloat(const unsigned char* bytes) {
    const auto signAndExponent = static_cast<uint32_t>(header_bytes::bigEndian(bytes, 2));
    const uint64_t mantissa = header_bytes::bigEndian(bytes + 2, 8);
    const int exponent = static_cast<int>(signAndExponent & 0x7FFF);
    const double sign = (signAndExponent & 0x8000) != 0 ? -1.0 : 1.0;
    // An exponent of all ones marks infinity or not-a-number. The shift drops the explicit leading
    // one, so only the fraction bits decide between them.
    if (exponent == 0x7FFF) {
        return (mantissa << 1) == 0 ? sign * HUGE_VAL : std::nan("");
    }
    // 16383 is the exponent bias, and 63 accounts for reading the mantissa as a whole number. For
    // 44100 Hz the exponent is 16398 and the mantissa 44100 * 2^48; 16398 - 16383 - 63 = -48
    // brings it back to 44100.
    return sign * std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

double bigEndianDouble(const unsigned char* bytes) {
    const uint64_t bits = header_bytes::bigEndian(bytes, 8);
    double value;
    // Copies the bit pattern instead of converting the integer's value; a pointer cast would break
    // the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace chunk_walk

using chunk_walk::ChunkConstants;

bool AudioChunkWalk::Chunk::is(const char* name) const {
    // Compares exactly four bytes, so `name` needs at least four characters, and case and trailing
    // spaces count.
    return std::memcmp(type.data(), name, 4) == 0;
}

// Walks a file embedded at `start` of the descriptor. Offsets in the result count from `start`,
// not from the beginning of the descriptor, so a caller that goes back to the descriptor has to
// add it.
std::optional<AudioChunkWalk> AudioChunkWalk::walk(int descriptor, int64_t fileLength, int64_t start) {
    if (start < 0 || start > fileLength) return std::nullopt;
    const ByteReader read = [descriptor, start](uint64_t offset, std::span<std::byte> into) -> size_t {
        size_t done = 0;
        while (done < into.size()) {
            // pread leaves the descriptor's own file position alone and may return fewer bytes
            // than asked for, hence the loop.
            const ssize_t got = ::pread(descriptor, into.data() + done, into.size() - done,
                                        static_cast<off_t>(static_cast<uint64_t>(start) + offset + done));
            if (got < 0 && errno == EINTR) continue;
            // End of file and errors both end the loop with a short count, which readWhole reports
            // as failure.
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    };
    return walk(read, fileLength - start);
}

std::optional<AudioChunkWalk> AudioChunkWalk::walk(const ByteReader& read, int64_t fileLength) {
    std::array<unsigned char, ChunkConstants::otherFileHeaderBytes> header{};
    if (fileLength < ChunkConstants::cafFileHeaderBytes) return std::nullopt;
    // Eight bytes are enough to recognise CAF, so a file of 8 to 11 bytes is still looked at. The
    // other containers need the form type at offset 8, and `starts` refuses a tag that reaches
    // beyond the bytes read.
    const auto headerBytes = static_cast<size_t>(std::min<int64_t>(fileLength, ChunkConstants::otherFileHeaderBytes));
    if (!chunk_walk::readWhole(read, 0, header.data(), headerBytes)) return std::nullopt;
    const auto starts = [&](const char* tag, size_t at = 0) {
        return at + 4 <= headerBytes && std::memcmp(header.data() + at, tag, 4) == 0;
    };
    AudioChunkWalk walk;
    walk.fileLength_ = fileLength;
    if (starts("RIFF") && starts("WAVE", 8)) {
        walk.container_ = Container::riff;
    } else if ((starts("RF64") || starts("BW64")) && starts("WAVE", 8)) {
        walk.container_ = Container::rf64;
    } else if (starts("FORM") && starts("AIFF", 8)) {
        walk.container_ = Container::aiff;
    } else if (starts("FORM") && starts("AIFC", 8)) {
        walk.container_ = Container::aifc;
    } else if (starts("caff") && header_bytes::bigEndian(header.data() + 4, 2) == 1) {
        walk.container_ = Container::caf;
    } else {
        return std::nullopt;
    }
    // False means that a read failed. Finding no audio or format chunk is not a failure here and
    // leaves those members unset.
    if (!walk.walkChunks(read)) return std::nullopt;
    return walk;
}

const char* AudioChunkWalk::formatType() const {
    switch (container_) {
    case Container::riff:
    case Container::rf64:
        return "fmt ";
    case Container::aiff:
    case Container::aifc:
        return "COMM";
    case Container::caf:
        return "desc";
    }
    return "";
}

const char* AudioChunkWalk::audioType() const {
    return container_ == Container::aiff || container_ == Container::aifc ? "SSND" : "data";
}

// The audio chunk divides the list and is itself not counted. With fmt, LIST, data, LIST, one LIST
// is counted on each side. Without an audio chunk everything counts as before it. Chunks after the
// audio are in the list only if trailingChunksEndTheFile accepted them.
int AudioChunkWalk::countOf(const char* type, bool afterAudio) const {
    int count = 0;
    bool past = false;
    for (const Chunk& chunk : chunks_) {
        if (audioChunk_ && chunk.offset == audioChunk_->offset) {
            past = true;
            continue;
        }
        if (past == afterAudio && chunk.is(type)) ++count;
    }
    return count;
}

int AudioChunkWalk::countBeforeAudio(const char* type) const {
    return countOf(type, false);
}

int AudioChunkWalk::countAfterAudio(const char* type) const {
    return countOf(type, true);
}

// The size is returned as stored, without a check against the file length; callers must check it
// before using it to find the next chunk. An empty result means either too few bytes left for a
// header or a failed read.
std::optional<AudioChunkWalk::Chunk> AudioChunkWalk::readChunk(const ByteReader& read, int64_t offset) const {
    const bool caf = container_ == Container::caf;
    const int64_t headerBytes = caf ? ChunkConstants::cafChunkHeaderBytes : ChunkConstants::otherChunkHeaderBytes;
    if (offset < 0 || fileLength_ - offset < headerBytes) return std::nullopt;
    std::array<unsigned char, ChunkConstants::cafChunkHeaderBytes> header{};
    if (!chunk_walk::readWhole(read, offset, header.data(), static_cast<size_t>(headerBytes))) return std::nullopt;
    Chunk chunk;
    std::memcpy(chunk.type.data(), header.data(), 4);
    switch (container_) {
    case Container::caf:
        // CAF sizes are signed, so all ones becomes -1 and callers test for negative sizes. The
        // 32-bit sizes below are widened from unsigned and cannot be negative.
        chunk.size = static_cast<int64_t>(header_bytes::bigEndian(header.data() + 4, 8));
        break;
    case Container::riff:
    case Container::rf64:
        chunk.size = static_cast<int64_t>(header_bytes::littleEndian(header.data() + 4, 4));
        break;
    case Container::aiff:
    case Container::aifc:
        chunk.size = static_cast<int64_t>(header_bytes::bigEndian(header.data() + 4, 4));
        break;
    }
    chunk.offset = offset;
    chunk.body = offset + headerBytes;
    return chunk;
}

// Where the chunk after `chunk` starts, its size taken as it stands: RIFF
// and AIFF bodies are padded to an even length, CAF ones are not.
int64_t AudioChunkWalk::nextChunk(const Chunk& chunk) const {
    const int64_t end = chunk.body + chunk.size;
    // In a RIFF file a body at 20 with size 5 ends at 25 and the next chunk starts at 26; in CAF
    // it would start at 25.
    return container_ == Container::caf ? end : end + (chunk.size & 1);
}

// Returns false only when bytes that are needed cannot be read. Running out of chunks or reaching
// `chunkLimit` returns true with no audio chunk set.
bool AudioChunkWalk::walkChunks(const ByteReader& read) {
    int64_t offset =
        container_ == Container::caf ? ChunkConstants::cafFileHeaderBytes : ChunkConstants::otherFileHeaderBytes;
    for (int count = 0; count < chunkLimit; ++count) {
        const auto chunk = readChunk(read, offset);
        if (!chunk) return true;
        // Must come before the size check below: an audio chunk's size may be unknown or reach
        // past the file, and takeAudioChunk copes with both.
        if (chunk->is(audioType())) return takeAudioChunk(read, *chunk);
        // A chunk that runs past the file ends the walk: no audio follows.
        if (chunk->size < 0 || chunk->size > fileLength_ - chunk->body) return true;
        chunks_.push_back(*chunk);
        // The first format chunk wins; later ones are only listed. One that follows the audio is
        // never decoded, as the walk stops at the audio.
        if (chunk->is(formatType()) && !formatChunk_) {
            formatChunk_ = *chunk;
            if (!readFormat(read, *chunk)) return false;
        }
        // Needs 16 bytes to hold both sizes, and has to precede the audio chunk to be of use to
        // takeAudioChunk.
        if (container_ == Container::rf64 && chunk->is("ds64") && chunk->size >= 16 && !ds64DataSize_) {
            // The RIFF size, then the data size, each 64 bits.
            std::array<unsigned char, 8> size{};
            if (!chunk_walk::readWhole(read, chunk->body + 8, size.data(), size.size())) return false;
            ds64DataSize_ = header_bytes::littleEndian(size.data(), 8);
            ds64DataSizeOffset_ = chunk->body + 8;
        }
        offset = nextChunk(*chunk);
    }
    return true;
}

// Settles where the samples start, where the header says they end, and where they are taken to
// end. Those last two differ when the declared size is unknown, too large or contradicted by the
// bytes after it.
bool AudioChunkWalk::takeAudioChunk(const ByteReader& read, const Chunk& chunk) {
    chunks_.push_back(chunk);
    audioChunk_ = chunk;
    std::optional<uint64_t> size;
    switch (container_) {
    case Container::riff:
        audioStart_ = chunk.body;
        size = static_cast<uint64_t>(chunk.size);
        // Records where the size is stored: its offset, its width in bytes, whether it is
        // big-endian, and the raw value, kept even if that value is judged unknown below.
        sizeField_ = SizeField{chunk.offset + 4, 4, false, *size};
        break;
    case Container::rf64:
        audioStart_ = chunk.body;
        // The library takes the ds64 size whatever the chunk's own says.
        if (ds64DataSize_) {
            size = *ds64DataSize_;
            sizeField_ = SizeField{*ds64DataSizeOffset_, 8, false, *size};
        } else {
            size = static_cast<uint64_t>(chunk.size);
            sizeField_ = SizeField{chunk.offset + 4, 4, false, *size};
        }
        break;
    case Container::aiff:
    case Container::aifc: {
        std::array<unsigned char, 4> skipped{};
        int64_t skip = 0;
        if (chunk.body + ChunkConstants::ssndPrefixBytes <= fileLength_) {
            if (!chunk_walk::readWhole(read, chunk.body, skipped.data(), skipped.size())) return false;
            // The first SSND word says how many bytes to skip before the first sample. With a body
            // at 54 and an offset of 0, samples start at 62, after the two words.
            skip = static_cast<int64_t>(header_bytes::bigEndian(skipped.data(), 4));
        }
        audioStart_ = chunk.body + ChunkConstants::ssndPrefixBytes + skip;
        size = static_cast<uint64_t>(chunk.size);
        sizeField_ = SizeField{chunk.offset + 4, 4, true, *size};
        break;
    }
    case Container::caf:
        audioStart_ = chunk.body + ChunkConstants::cafEditCountBytes;
        sizeField_ = SizeField{chunk.offset + 4, 8, true, static_cast<uint64_t>(chunk.size)};
        // CAF's size includes the edit count, so anything below 4, such as -1 or 0, leaves the
        // size unknown.
        if (chunk.size >= ChunkConstants::cafEditCountBytes) size = static_cast<uint64_t>(chunk.size);
        break;
    }
    // An unknown size leaves no declared end, so the audio runs to the end of the file.
    if (container_ != Container::caf && size && (*size == 0 || *size == ChunkConstants::unknownSize32)) size.reset();
    // The size is compared before it is added, so a huge 64-bit value cannot overflow. One past
    // the file length stands for any end beyond it: body 44, size 1000 and a file of 500 bytes
    // give 501, which the range check below rejects.
    if (size) {
        // Past the end of a file cut short it says no more than that.
        declaredAudioEnd_ = *size <= static_cast<uint64_t>(fileLength_ - chunk.body)
                                ? chunk.body + static_cast<int64_t>(*size)
                                : fileLength_ + 1;
    }

    // The fallback is that everything to the end of the file is audio; only a declared end that
    // proves itself below shortens it.
    audioEnd_ = fileLength_;
    if (declaredAudioEnd_ && *declaredAudioEnd_ >= audioStart_ && *declaredAudioEnd_ <= fileLength_) {
        // With a body at 44 and a size of 101 the samples end at 145, while the check for further
        // chunks starts at 146. The audio end stays at 145, so the pad byte is not taken for a
        // sample.
        const int64_t declaredEnd = *declaredAudioEnd_;
        // A RIFF or AIFF body of odd length is followed by a pad byte, which
        // a writer that ends the file there may leave out.
        const int64_t chain =
            container_ != Container::caf && (declaredEnd - chunk.body) % 2 != 0 && declaredEnd < fileLength_
                ? declaredEnd + 1
                : declaredEnd;
        if (trailingChunksEndTheFile(read, chain)) {
            audioEnd_ = declaredEnd;
            declaredSizeHolds_ = true;
        }
    }
    return true;
}

// Tells whether the bytes from `offset` on are a plausible run of chunks reaching the end of the
// file. An offset at the very end passes at once, which is the usual case of audio as the last
// chunk.
bool AudioChunkWalk::trailingChunksEndTheFile(const ByteReader& read, int64_t offset) {
    // Held back until the whole run is accepted, so that sample bytes that happen to look like a
    // chunk never get into `chunks_`.
    std::vector<Chunk> trailing;
    // One round more than the limit: after 64 chunks the 65th round may still find the end, but a
    // 65th chunk makes the answer false.
    for (int count = 0; count <= ChunkConstants::maximumTrailingChunks; ++count) {
        const auto chunk = offset < fileLength_ ? readChunk(read, offset) : std::nullopt;
        if (!chunk || !chunk_walk::isChunkType(chunk->type) || chunk->size < 0 ||
            chunk->size > fileLength_ - chunk->body) {
            // What is left is no chunk: a tag's worth at most, or samples.
            if (fileLength_ - offset > trailingTagBytes) return false;
            chunks_.insert(chunks_.end(), trailing.begin(), trailing.end());
            return true;
        }
        trailing.push_back(*chunk);
        offset = nextChunk(*chunk);
        // The last body may end the file without its pad byte.
        if (chunk->body + chunk->size == fileLength_) offset = fileLength_;
    }
    return false;
}

// A body too short for its container's fixed fields returns true and leaves `format_` unset, so
// the walk still goes on to find the audio. False is kept for a failed read.
bool AudioChunkWalk::readFormat(const ByteReader& read, const Chunk& chunk) {
    using Encoding = Format::Encoding;
    std::array<unsigned char, 40> bytes{};
    // 40 bytes cover the extensible WAVE layout, the longest one decoded here; a longer body is
    // read only that far.
    const auto length = static_cast<size_t>(std::min<int64_t>(chunk.size, bytes.size()));
    if (!chunk_walk::readWhole(read, chunk.body, bytes.data(), length)) return false;
    Format format;
    switch (container_) {
    case Container::riff:
    case Container::rf64: {
        if (length < 16) return true;
        uint64_t tag = header_bytes::littleEndian(bytes.data(), 2);
        format.channels = static_cast<uint32_t>(header_bytes::littleEndian(bytes.data() + 2, 2));
        format.sampleRate = static_cast<double>(header_bytes::littleEndian(bytes.data() + 4, 4));
        format.bitsPerSample = static_cast<uint32_t>(header_bytes::littleEndian(bytes.data() + 14, 2));
        if (tag == 0xFFFE) {
            // Extensible: the sub-format's first two bytes are the tag, the
            // rest the suffix every such identifier of a known format shares.
            const bool known = length >= 40 && header_bytes::littleEndian(bytes.data() + 16, 2) >= 22 &&
                               std::memcmp(bytes.data() + 26, chunk_walk::sharedGuidTail.data(),
                                           chunk_walk::sharedGuidTail.size()) == 0;
            // An unrecognised sub-format becomes tag 0, which maps to `other` below.
            tag = known ? header_bytes::littleEndian(bytes.data() + 24, 2) : 0;
        }
        format.encoding = tag == 1   ? Encoding::integer
                          : tag == 3 ? Encoding::floatingPoint
                          : tag == 6 ? Encoding::aLaw
                          : tag == 7 ? Encoding::muLaw
                                     : Encoding::other;
        // libsndfile reads such samples packed, every channel's whole bytes a
        // frame, whatever the block size says: so are they measured, so that
        // a block size that fits no frame neither cuts samples nor hides them.
        if (format.encoding != Encoding::other && format.channels > 0 && format.bitsPerSample > 0) {
            // Bits are rounded up to whole bytes: two channels of 24 bits make 6 bytes a frame,
            // and 12-bit samples take 2 bytes each.
            format.bytesPerPacket = int64_t{format.channels} * ((format.bitsPerSample + 7) / 8);
            format.framesPerPacket = 1;
        }
        break;
    }
    case Container::aiff:
    case Container::aifc: {
        // Channels take 2 bytes, the frame count 4, bits 2 and the rate 10. The frame count is
        // passed over; the audio's extent comes from the SSND chunk.
        if (length < 18) return true;
        format.channels = static_cast<uint32_t>(header_bytes::bigEndian(bytes.data(), 2));
        format.bitsPerSample = static_cast<uint32_t>(header_bytes::bigEndian(bytes.data() + 6, 2));
        format.sampleRate = chunk_walk::extendedFloat(bytes.data() + 8);
        int64_t bytesPerSample = (format.bitsPerSample + 7) / 8;
        format.encoding = Encoding::integer;
        if (container_ == Container::aifc) {
            const auto isType = [&](const char* name) {
                // AIFC puts the compression type after the 18 common bytes. A body too short to
                // hold it matches no name and so ends up as `other`.
                return length >= 22 && std::memcmp(bytes.data() + 18, name, 4) == 0;
            };
            if (isType("ulaw") || isType("ULAW")) {
                format.encoding = Encoding::muLaw;
                // The named encoding fixes the sample width, whatever the bit count in the chunk
                // says.
                bytesPerSample = 1;
            } else if (isType("alaw") || isType("ALAW")) {
                format.encoding = Encoding::aLaw;
                bytesPerSample = 1;
            } else if (isType("fl32") || isType("FL32")) {
                format.encoding = Encoding::floatingPoint;
                bytesPerSample = 4;
            } else if (isType("fl64") || isType("FL64")) {
                format.encoding = Encoding::floatingPoint;
                bytesPerSample = 8;
            } else if (!(isType("NONE") || isType("sowt") || isType("twos") || isType("raw ") || isType("in24") ||
                         isType("in32") || isType("42ni") || isType("23ni"))) {
                // The types listed above are all integer samples differing in byte order or width.
                // Any other type may be compressed, so no packet size is worked out for it.
                format.encoding = Encoding::other;
            }
        }
        if (format.encoding != Encoding::other && format.channels > 0 && bytesPerSample > 0) {
            format.bytesPerPacket = int64_t{format.channels} * bytesPerSample;
            format.framesPerPacket = 1;
        }
        break;
    }
    case Container::caf: {
        if (length < 32) return true;
        // Rate, format, flags, then bytes and frames per packet, channels
        // and bits.
        format.sampleRate = chunk_walk::bigEndianDouble(bytes.data());
        const auto flags = header_bytes::bigEndian(bytes.data() + 12, 4);
        const auto bytesPerPacket = static_cast<int64_t>(header_bytes::bigEndian(bytes.data() + 16, 4));
        const auto framesPerPacket = static_cast<int64_t>(header_bytes::bigEndian(bytes.data() + 20, 4));
        format.channels = static_cast<uint32_t>(header_bytes::bigEndian(bytes.data() + 24, 4));
        format.bitsPerSample = static_cast<uint32_t>(header_bytes::bigEndian(bytes.data() + 28, 4));
        const auto isType = [&](const char* name) { return std::memcmp(bytes.data() + 8, name, 4) == 0; };
        // Flag bit 0 tells float from integer and is consulted for lpcm only.
        format.encoding = isType("lpcm")   ? ((flags & 1) != 0 ? Encoding::floatingPoint : Encoding::integer)
                          : isType("alaw") ? Encoding::aLaw
                          : isType("ulaw") ? Encoding::muLaw
                                           : Encoding::other;
        // Packet sizes are taken from the file here, not worked out from the bits. CAF writes zero
        // where packets vary in size, and then both fields keep their defaults, so neither is set
        // without the other.
        if (bytesPerPacket > 0 && framesPerPacket > 0) {
            format.bytesPerPacket = bytesPerPacket;
            format.framesPerPacket = framesPerPacket;
        }
        break;
    }
    }
    format_ = format;
    return true;
}

} // namespace platform::audio
