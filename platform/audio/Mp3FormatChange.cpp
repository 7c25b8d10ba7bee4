#include "platform/audio/Mp3FormatChange.h"

#include <cstring>

namespace platform::audio {

// Named, as the sources are compiled in batches.
namespace mp3_format {

struct Frame {
    int64_t bytes = 0;
    uint32_t samples = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};

// The frame a four-byte header describes: sync, version (0: 2.5, 2: 2,
// 3: 1), layer (1: III, 2: II, 3: I), bit rate, rate and padding, and the
// channel mode (3: mono). Nothing for a header that is none, or of a free
// bit rate, whose frames have no length of their own.
std::optional<Frame> frameAt(const unsigned char* header) {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return std::nullopt;
    const unsigned version = (header[1] >> 3) & 0x3;
    const unsigned layer = (header[1] >> 1) & 0x3;
    const unsigned bitRateIndex = header[2] >> 4;
    const unsigned rateIndex = (header[2] >> 2) & 0x3;
    if (version == 1 || layer == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) return std::nullopt;
    static constexpr uint32_t bitRates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // 1, I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // 1, II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // 1, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // 2 and 2.5, I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // 2 and 2.5, II and III
    };
    static constexpr uint32_t rates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const bool mpeg1 = version == 3;
    const unsigned table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const int64_t bitRate = int64_t{1000} * bitRates[table][bitRateIndex];
    const uint32_t rate = rates[version][rateIndex];
    const int64_t padding = (header[2] >> 1) & 0x1;
    Frame frame;
    frame.sampleRate = rate;
    frame.channels = header[3] >> 6 == 3 ? 1 : 2;
    if (layer == 3) {
        frame.samples = 384;
        frame.bytes = (12 * bitRate / rate + padding) * 4;
    } else {
        frame.samples = layer == 2 || mpeg1 ? 1152 : 576;
        frame.bytes = (layer == 1 && !mpeg1 ? 72 : 144) * bitRate / rate + padding;
    }
    return frame;
}

constexpr int64_t id3HeaderBytes = 10;
// Frames of a new format that must follow one another before it counts.
constexpr int confirmingFrames = 3;

// The frame at `offset` and whether `count` - 1 more of its format follow
// it (or the stream ends among them).
std::optional<Frame> confirmedFrame(StreamWindow& stream, int64_t offset, int count) {
    const unsigned char* header = stream.bytesAt(offset, 4);
    if (!header) return std::nullopt;
    const auto first = frameAt(header);
    if (!first) return std::nullopt;
    int64_t at = offset + first->bytes;
    for (int more = 1; more < count && at <= stream.length() - 4; ++more) {
        const unsigned char* next = stream.bytesAt(at, 4);
        const auto frame = next ? frameAt(next) : std::nullopt;
        if (!frame || frame->sampleRate != first->sampleRate || frame->channels != first->channels) {
            return std::nullopt;
        }
        at += frame->bytes;
    }
    return first;
}

} // namespace mp3_format

std::optional<Mp3FormatChange> Mp3FormatChange::find(const StreamReader& read, int64_t length) {
    using mp3_format::Frame;
    StreamWindow stream(read, length);
    const unsigned char* start = stream.bytesAt(0, 4);
    const auto first = start ? mp3_format::frameAt(start) : std::nullopt;
    if (!first) return std::nullopt;
    Frame current = *first;
    int64_t frames = 0;
    int64_t at = 0;
    while (at <= length - 4) {
        const unsigned char* header = stream.bytesAt(at, 4);
        if (!header) break;
        if (std::memcmp(header, "ID3", 3) == 0) {
            const unsigned char* tag = stream.bytesAt(at, mp3_format::id3HeaderBytes);
            if (!tag) break;
            const int64_t size =
                int64_t{tag[6] & 0x7F} << 21 | (tag[7] & 0x7F) << 14 | (tag[8] & 0x7F) << 7 | (tag[9] & 0x7F);
            at += mp3_format::id3HeaderBytes + size + ((tag[5] & 0x10) != 0 ? mp3_format::id3HeaderBytes : 0);
            continue;
        }
        auto frame = mp3_format::frameAt(header);
        if (frame && (frame->sampleRate != current.sampleRate || frame->channels != current.channels)) {
            frame = mp3_format::confirmedFrame(stream, at, mp3_format::confirmingFrames);
            if (frame) {
                return Mp3FormatChange{frames, current.sampleRate, current.channels, frame->sampleRate,
                                       frame->channels};
            }
        }
        if (frame) {
            frames += frame->samples;
            current = *frame;
            at += frame->bytes;
            continue;
        }
        // Bytes that are no frame (a tag of another kind, damage): the next
        // frames that follow one another, as the decoder would find them.
        int64_t next = at + 1;
        for (; next <= length - 4; ++next) {
            const unsigned char* candidate = stream.bytesAt(next, 4);
            if (!candidate) return std::nullopt;
            if (candidate[0] == 0xFF && mp3_format::confirmedFrame(stream, next, 2)) break;
        }
        at = next;
    }
    return std::nullopt;
}

} // namespace platform::audio
