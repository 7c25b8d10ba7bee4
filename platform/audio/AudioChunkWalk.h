#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace platform::audio {

// One walk over the chunks of a file of audio in chunks (CAF; WAV as RIFF,
// RF64 or its broadcast twin BW64; AIFF and AIFF-C), and one judgement of
// where its audio ends. Every reader of these files asks its own question of
// it: the audio-file reader whether the header can be true and what view of
// the file the library gets, the data-extent measure where the samples may
// lie, the in-place WAV layout whether the samples can be used as they lie.
//
// The audio chunk's size is believed where it ends the file, or where what
// follows it is whole chunks, one after another, that end exactly at the
// file's end or leave no more than a trailing tag's worth (128 bytes, an
// ID3v1 "TAG") after them. Sample bytes seldom chain that way, while one
// chunk header is easily mimicked by them. A size the format calls unknown
// (a writer that never came back to set it), one that lags behind samples
// written after it, and one past the end of a file cut short leave the
// samples running to the file's end.
class AudioChunkWalk {
public:
    enum class Container { riff, rf64, aiff, aifc, caf };

    struct Chunk {
        std::array<char, 4> type{};
        // Where its header starts, and its body.
        int64_t offset = 0;
        int64_t body = 0;
        // As written; only a CAF size can be negative.
        int64_t size = 0;

        bool is(const char* name) const;
    };

    // What the format chunk ("fmt ", COMM or desc) says.
    struct Format {
        enum class Encoding { integer, floatingPoint, aLaw, muLaw, other };

        // As written, which need not be a rate at all (NaN, 0, 10^300).
        double sampleRate = 0;
        uint32_t channels = 0;
        uint32_t bitsPerSample = 0;
        // WAV's format tag (the extensible header's whole sub-format), the
        // AIFF-C compression type, the CAF format: `other` for any
        // compressed or unknown one.
        Encoding encoding = Encoding::other;
        // Bytes and frames of each packet where all are alike (a frame a
        // packet for uncompressed audio); 0 where they are not known.
        int64_t bytesPerPacket = 0;
        int64_t framesPerPacket = 0;

        // The bytes of one frame, every channel's sample, where every frame
        // takes as many; 0 otherwise.
        int64_t bytesPerFrame() const { return framesPerPacket == 1 ? bytesPerPacket : 0; }
    };

    // Reads up to `into.size()` bytes from byte `offset`; gives how many it
    // read, fewer only at the end or on a failure.
    using ByteReader = std::function<size_t(uint64_t offset, std::span<std::byte> into)>;

    // More chunks than this before the audio is no layout a writer makes.
    static constexpr int chunkLimit = 4096;
    // Trailing bytes that are not chunks, believed to be a tag rather than
    // samples a size did not catch up with.
    static constexpr int64_t trailingTagBytes = 128;

    // The walk over a file of `fileLength` bytes; none when it is no file of
    // these containers or its bytes cannot be read.
    static std::optional<AudioChunkWalk> walk(const ByteReader& read, int64_t fileLength);
    // The same for the file open at `descriptor`, read with pread, its
    // stream starting at `start` (past a leading tag): the walk's offsets
    // and length are the stream's, from there to the file's end.
    static std::optional<AudioChunkWalk> walk(int descriptor, int64_t fileLength, int64_t start = 0);

    Container container() const { return container_; }
    // Every chunk seen, in order: those before the audio chunk, the audio
    // chunk, and where its size holds, those after it.
    const std::vector<Chunk>& chunks() const { return chunks_; }
    // The chunks of `type` among them, before the audio chunk or after it.
    int countBeforeAudio(const char* type) const;
    int countAfterAudio(const char* type) const;
    // The type of the format and of the audio chunk in this container.
    const char* formatType() const;
    const char* audioType() const;

    // The first format chunk before the audio, and what it says; none where
    // none came first or it is too short to say.
    const std::optional<Chunk>& formatChunk() const { return formatChunk_; }
    const std::optional<Format>& format() const { return format_; }
    // The data (or SSND) chunk; none where the walk ended before one.
    const std::optional<Chunk>& audioChunk() const { return audioChunk_; }

    // The first byte of the samples, past CAF's edit count and AIFF's offset
    // and block-size words and the bytes the offset skips. It lies past the
    // file's end where the chunk says so.
    int64_t audioStart() const { return audioStart_; }
    // Where the chunk's size says the samples end (one byte past the file's
    // end where it says more than a file cut short holds); none where the
    // size is a placeholder (CAF: -1 or less than its edit count, 0 among
    // them; RIFF, RF64 and AIFF: 0 or 0xFFFFFFFF).
    std::optional<int64_t> declaredAudioEnd() const { return declaredAudioEnd_; }
    // Where the samples end as judged: the declared end where it holds, the
    // file's end otherwise.
    int64_t audioEnd() const { return audioEnd_; }
    bool declaredSizeHolds() const { return declaredSizeHolds_; }

    // Where the size of the audio lies that the audio library takes for it:
    // the data chunk's own in RIFF, CAF and AIFF, the ds64 chunk's 64-bit
    // one in RF64. Its value for the audio to end at `end` is `end` less the
    // audio chunk's body.
    struct SizeField {
        int64_t offset = 0;
        int bytes = 4;
        bool bigEndian = false;
        uint64_t value = 0;
    };
    std::optional<SizeField> sizeField() const { return sizeField_; }

private:
    AudioChunkWalk() = default;
    bool walkChunks(const ByteReader& read);
    bool takeAudioChunk(const ByteReader& read, const Chunk& chunk);
    bool trailingChunksEndTheFile(const ByteReader& read, int64_t offset);
    std::optional<Chunk> readChunk(const ByteReader& read, int64_t offset) const;
    int64_t nextChunk(const Chunk& chunk) const;
    bool readFormat(const ByteReader& read, const Chunk& chunk);
    int countOf(const char* type, bool afterAudio) const;

    Container container_ = Container::riff;
    int64_t fileLength_ = 0;
    std::vector<Chunk> chunks_;
    std::optional<Chunk> formatChunk_;
    std::optional<Format> format_;
    std::optional<Chunk> audioChunk_;
    // RF64: the ds64 chunk's data size and where it lies.
    std::optional<uint64_t> ds64DataSize_;
    std::optional<int64_t> ds64DataSizeOffset_;
    int64_t audioStart_ = 0;
    std::optional<int64_t> declaredAudioEnd_;
    int64_t audioEnd_ = 0;
    bool declaredSizeHolds_ = false;
    std::optional<SizeField> sizeField_;
};

} // namespace platform::audio
