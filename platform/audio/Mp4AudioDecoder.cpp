#include "platform/audio/Mp4AudioDecoder.h"

#include "platform/audio/AudioFileError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform::audio {

// Named rather than anonymous: the decoder's state holds these types, and
// the library's sources are compiled in batches.
namespace mp4 {

// Why the file cannot be read; the public operations put their own opening
// words in front of it.
class Mp4Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The audio lasts longer than it may be read to: found as soon as it is
// known, without reading the rest of the file.
class Mp4TooLong : public std::runtime_error {
public:
    Mp4TooLong() : std::runtime_error("too long") {}
};

[[noreturn]] void fail(const std::string& reason) {
    throw Mp4Failure(reason);
}

std::string libraryText(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

struct FormatClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// The most one of the library's allocations may take. The demuxer sizes its
// sample tables by the counts a file claims before it reads a sample, so a
// fragment of a few bytes that claims twenty million samples would take
// half a gigabyte; 64 MiB of table holds some 2.8 million packets, two days
// of AAC at 16 kHz.
constexpr size_t largestLibraryAllocation = size_t{64} << 20;

// The library's own log would only repeat on stderr what the errors say;
// its allocations are bounded.
void configureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(largestLibraryAllocation);
    });
}

constexpr uint32_t fourCharacterCode(const char (&code)[5]) {
    return static_cast<uint32_t>(code[0]) | static_cast<uint32_t>(code[1]) << 8 | static_cast<uint32_t>(code[2]) << 16 |
           static_cast<uint32_t>(code[3]) << 24;
}

// Timestamps and durations are the file's word: sums and differences of them
// saturate rather than overflow.
int64_t saturatedSum(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t saturatedDifference(int64_t a, int64_t b) {
    int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return difference;
}

// Sample entries of encrypted audio whose original format the demuxer could
// not name.
bool isProtectedSampleEntry(uint32_t tag) {
    return tag == fourCharacterCode("drms") || tag == fourCharacterCode("drmi") || tag == fourCharacterCode("enca");
}

// One decoded sample as a float, integers scaled as the other audio-file
// road scales them (1/32768 for 16 bits, 1/2147483648 for 32), so that
// lossless audio reads to the same values from either road.
float sampleValue(const uint8_t* data, AVSampleFormat format, size_t index) {
    switch (format) {
    case AV_SAMPLE_FMT_U8:
        return static_cast<float>(static_cast<int>(data[index]) - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16: {
        int16_t value;
        std::memcpy(&value, data + index * sizeof value, sizeof value);
        return static_cast<float>(value) / 32768.0f;
    }
    case AV_SAMPLE_FMT_S32: {
        int32_t value;
        std::memcpy(&value, data + index * sizeof value, sizeof value);
        return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }
    case AV_SAMPLE_FMT_FLT: {
        float value;
        std::memcpy(&value, data + index * sizeof value, sizeof value);
        return value;
    }
    case AV_SAMPLE_FMT_DBL: {
        double value;
        std::memcpy(&value, data + index * sizeof value, sizeof value);
        return static_cast<float>(value);
    }
    default:
        fail(std::string("the decoder gives samples as ") + av_get_sample_fmt_name(format));
    }
}

// The decoder's workings, behind the public class.
struct Track {
    std::unique_ptr<AVFormatContext, FormatClose> format;
    AVStream* stream = nullptr;
    std::unique_ptr<AVCodecContext, CodecFree> codec;
    std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};

    // Timestamp of the first packet, where decoding starts again.
    int64_t firstTimestamp = 0;
    // The presented stretch of the track in its time base, and where its
    // last packet starts.
    int64_t presentationStart = 0;
    int64_t presentationEnd = 0;
    int64_t lastPacketStart = 0;
    // Whether some presented packet came without a duration, and the first
    // one's duration (0 when it had none).
    bool durationsMissing = false;
    int64_t firstPacketDuration = 0;
    // The track's packets and the sum of all their durations, the priming's
    // included.
    int64_t packetCount = 0;
    int64_t durationSum = 0;
    // Whether the track's timing is left aside: every decoded frame is
    // handed out whole, one after another, and the length is what decodes.
    bool timingIgnored = false;

    int sampleRate = 0;
    uint32_t channels = 0;
    int64_t length = 0;
    // The longest audio read, in seconds, and in frames once the rate is
    // known.
    double maximumDuration = std::numeric_limits<double>::infinity();
    int64_t maximumFrames = std::numeric_limits<int64_t>::max();

    // Frames handed out (or skipped by a seek) since the start.
    int64_t position = 0;
    // The decoded frame in hand and how much of it is used up.
    int frameSamples = 0;
    int frameOffset = 0;
    bool packetsEnded = false;

    void open(const std::filesystem::path& path) {
        if (!packet || !frame) fail("out of memory");
        format = openContainer(path, false);
        AVFormatContext* opened = format.get();

        const int index = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) fail("the MP4 file holds no audio track");
        stream = opened->streams[index];
        for (unsigned other = 0; other < opened->nb_streams; ++other) {
            if (static_cast<int>(other) != index) opened->streams[other]->discard = AVDISCARD_ALL;
        }
        const AVCodecParameters& parameters = *stream->codecpar;
        if (isProtectedSampleEntry(parameters.codec_tag)) fail("the MP4 file's audio is protected (DRM)");
        if (parameters.codec_id != AV_CODEC_ID_AAC && parameters.codec_id != AV_CODEC_ID_ALAC) {
            fail(std::string("the MP4 file's audio is ") + avcodec_get_name(parameters.codec_id) +
                 "; only AAC and ALAC are read");
        }

        checkEverySampleIsInTheFile();
        scanPackets();
        // Only the last packet's padding is ever cut so: a sample table that
        // ends sooner than its packets says nothing to trust.
        if (const auto end = mediaEnd(path); end && *end > lastPacketStart && *end < presentationEnd) {
            presentationEnd = *end;
        }
        restart();
        if (!decodeNextFrame()) {
            if (presentationEnd > presentationStart) fail("no audio frame decodes");
            sampleRate = parameters.sample_rate;
            channels = static_cast<uint32_t>(std::max(parameters.ch_layout.nb_channels, 0));
        } else {
            // The decoder's output, not the container's word: HE-AAC doubles
            // the rate and may turn one channel into two.
            sampleRate = frame->sample_rate;
            channels = static_cast<uint32_t>(std::max(frame->ch_layout.nb_channels, 0));
        }
        if (sampleRate <= 0 || channels == 0) fail("the MP4 file's audio has no usable format");
        checkRateAgreesWithTrack();
        const double frames = std::floor(std::max(0.0, maximumDuration) * sampleRate);
        maximumFrames = frames >= 9e18 || std::isnan(frames) ? std::numeric_limits<int64_t>::max()
                                                             : static_cast<int64_t>(frames);
        length = std::max<int64_t>(0, toFrames(presentationEnd - presentationStart));
        // Samples the table holds and the edit list presents none of: the
        // file cannot give its audio, which is no empty success.
        if (length == 0) fail("its edit list presents none of its audio track's samples");
        if (durationsMissing && frameSamples > 0) {
            length = decodedLengthCheckedAgainstTrack();
            restart();
            if (!decodeNextFrame()) fail("no audio frame decodes");
        } else if (timingFallsShortOfThePackets()) {
            timingIgnored = true;
            length = decodedLength();
            restart();
            if (!decodeNextFrame()) fail("no audio frame decodes");
        }
        if (frameSamples > 0) placeFrame();
        skipToFirstPresentedSample();
        if (length > maximumFrames) throw Mp4TooLong();
    }

    // Past the frames that lie wholly before the presentation (the
    // encoder's priming), so that a track whose presented stretch no frame
    // reaches is refused at opening rather than read as empty.
    void skipToFirstPresentedSample() {
        while (frameOffset >= frameSamples) {
            if (!decodeNextFrame()) fail("none of its audio decodes where its track presents it");
            placeFrame();
        }
    }

    // ALAC's decoder takes its rate from the codec's own configuration,
    // which the container's timing does not check: a packet must decode to
    // as many frames as its duration on the track's time line says.
    void checkRateAgreesWithTrack() const {
        if (stream->codecpar->codec_id != AV_CODEC_ID_ALAC || firstPacketDuration <= 0 || frameSamples <= 0) return;
        const int64_t expected = toFrames(firstPacketDuration);
        if (expected != frameSamples) {
            fail("its ALAC configuration says " + std::to_string(sampleRate) + " Hz, which its track's timing (" +
                 std::to_string(frameSamples) + " frames in " + std::to_string(firstPacketDuration) + " ticks of 1/" +
                 std::to_string(stream->time_base.den / std::max(1, stream->time_base.num)) + " s) does not bear out");
        }
    }

    // Every AAC packet decodes to a frame of one size, so a track whose
    // durations add up to less than all its packets but the last can hold
    // (a sample table saying one tick a packet) says nothing to trust about
    // where its audio lies: believed, it would place all but a few frames
    // before the start and read a second of audio as a few samples.
    bool timingFallsShortOfThePackets() const {
        if (stream->codecpar->codec_id != AV_CODEC_ID_AAC || frameSamples <= 0 || packetCount < 2) return false;
        int64_t held;
        if (__builtin_mul_overflow(packetCount - 1, static_cast<int64_t>(frameSamples), &held)) return false;
        return toFrames(durationSum) < held;
    }

    // The frames the track decodes to, counted once.
    int64_t decodedLength() {
        restart();
        int64_t counted = 0;
        while (decodeNextFrame()) {
            if (frame->sample_rate != sampleRate || frame->ch_layout.nb_channels != static_cast<int>(channels)) {
                fail("its audio changes format midway");
            }
            counted = saturatedSum(counted, frameSamples);
            if (counted > maximumFrames) throw Mp4TooLong();
        }
        return counted;
    }

    // Packets without durations leave the end to the track's duration,
    // which nothing else checks (a fragmented file may say 0xffffffff): the
    // track is decoded once, counted as reading hands its frames out, and
    // its duration taken only where it ends within the last decoded frame
    // (cutting the encoder's padding there).
    int64_t decodedLengthCheckedAgainstTrack() {
        restart();
        int64_t counted = 0;
        int lastSamples = 0;
        while (decodeNextFrame()) {
            if (frame->sample_rate != sampleRate || frame->ch_layout.nb_channels != static_cast<int>(channels)) {
                fail("its audio changes format midway");
            }
            int offset = 0;
            const int64_t timestamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            if (timestamp != AV_NOPTS_VALUE) {
                const int64_t start = toFrames(saturatedDifference(timestamp, presentationStart));
                if (start < counted) {
                    offset = static_cast<int>(std::min<int64_t>(saturatedDifference(counted, start), frameSamples));
                }
            }
            counted += frameSamples - offset;
            if (frameSamples - offset > 0) lastSamples = frameSamples - offset;
            // The track's duration may still cut the padding of one frame.
            if (counted - lastSamples > maximumFrames) throw Mp4TooLong();
        }
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            const int64_t track = toFrames(stream->duration);
            if (track <= counted && track > counted - lastSamples) return track;
        }
        return counted;
    }

    // Only the file itself: no network or other protocols, whatever its
    // boxes point at.
    static std::unique_ptr<AVFormatContext, FormatClose> openContainer(const std::filesystem::path& path,
                                                                       bool ignoringEdits) {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        if (ignoringEdits) av_dict_set(&options, "ignore_editlist", "1", 0);
        AVFormatContext* opened = nullptr;
        const int status =
            avformat_open_input(&opened, ("file:" + path.string()).c_str(), av_find_input_format("mov"), &options);
        av_dict_free(&options);
        if (status < 0) fail("not a readable MP4 file (" + libraryText(status) + ")");
        return std::unique_ptr<AVFormatContext, FormatClose>(opened);
    }

    // Where the track's samples end, on the presentation's time line. The
    // demuxer stretches the last packet to the end of the edit, and ffmpeg's
    // own muxer writes an edit rounded to milliseconds, which can reach past
    // the samples into the encoder's padding; the sample table, read without
    // the edit, says where they end. None when it does not say.
    std::optional<int64_t> mediaEnd(const std::filesystem::path& path) const {
        const auto raw = openContainer(path, true);
        if (static_cast<unsigned>(stream->index) >= raw->nb_streams) return std::nullopt;
        AVStream& unedited = *raw->streams[stream->index];
        const int entries = avformat_index_get_entries_count(stream);
        if (unedited.duration == AV_NOPTS_VALUE || entries == 0 ||
            av_cmp_q(unedited.time_base, stream->time_base) != 0) {
            return std::nullopt;
        }
        // The same first packet on both time lines gives the edit's shift.
        const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
        const int rawEntries = avformat_index_get_entries_count(&unedited);
        for (int entry = 0; entry < rawEntries; ++entry) {
            const AVIndexEntry* same = avformat_index_get_entry(&unedited, entry);
            if (same->pos == first->pos) {
                const AVIndexEntry* rawFirst = avformat_index_get_entry(&unedited, 0);
                int64_t end;
                if (__builtin_add_overflow(rawFirst->timestamp, unedited.duration, &end) ||
                    __builtin_add_overflow(end, first->timestamp, &end) ||
                    __builtin_sub_overflow(end, same->timestamp, &end)) {
                    return std::nullopt;
                }
                return end;
            }
        }
        return std::nullopt;
    }

    // A sample table that points past the end of the file belongs to a file
    // cut short after its header had been written.
    void checkEverySampleIsInTheFile() const {
        const int64_t fileSize = avio_size(format->pb);
        if (fileSize < 0) fail("its size is unknown (" + libraryText(static_cast<int>(fileSize)) + ")");
        const int entries = avformat_index_get_entries_count(stream);
        for (int entry = 0; entry < entries; ++entry) {
            const AVIndexEntry* sample = avformat_index_get_entry(stream, entry);
            // The offset is the file's word: near 2^63, adding the size to it
            // would overflow.
            if (sample->pos < 0 || sample->size < 0 || sample->pos > fileSize - sample->size) {
                fail("the MP4 file is cut short inside its audio data");
            }
        }
    }

    // Reads every packet once, without decoding, for the presented stretch
    // and for what only the packets tell: a cut-off file and encryption.
    // It stops as soon as the packets show more audio than may be read: a
    // presented packet that starts past it, or more packets than frames
    // there may be: an AAC packet decodes to 480 frames at least (ALAC's to
    // one), at twice the container's rate where HE-AAC doubles it, and the
    // priming takes two.
    void scanPackets() {
        const AVRational base = stream->time_base;
        const double ceilingTicks = std::ceil(maximumDuration * base.den / std::max(1, base.num)) + 1;
        const double framesPerPacket = stream->codecpar->codec_id == AV_CODEC_ID_AAC ? 480 : 1;
        const double packetCeiling =
            2.0 * std::max(1, stream->codecpar->sample_rate) * maximumDuration / framesPerPacket + 2;
        int64_t earliestKept = std::numeric_limits<int64_t>::max();
        int64_t latestEnd = std::numeric_limits<int64_t>::min();
        bool first = true;
        bool firstKept = true;
        int64_t packets = 0;
        int status;
        while ((status = av_read_frame(format.get(), packet.get())) >= 0) {
            const AVPacket& read = *packet;
            if (read.stream_index == stream->index) {
                if (read.flags & AV_PKT_FLAG_CORRUPT) fail("the MP4 file is cut short inside its audio data");
                if (av_packet_get_side_data(&read, AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
                    fail("the MP4 file's audio is protected (DRM)");
                }
                const int64_t timestamp = read.pts != AV_NOPTS_VALUE ? read.pts : read.dts;
                if (first && timestamp != AV_NOPTS_VALUE) {
                    firstTimestamp = timestamp;
                    first = false;
                }
                ++packets;
                durationSum = saturatedSum(durationSum, std::max<int64_t>(read.duration, 0));
                if (timestamp != AV_NOPTS_VALUE && !(read.flags & AV_PKT_FLAG_DISCARD)) {
                    earliestKept = std::min(earliestKept, timestamp);
                    latestEnd = std::max(latestEnd, saturatedSum(timestamp, std::max<int64_t>(read.duration, 0)));
                    durationsMissing = durationsMissing || read.duration <= 0;
                    if (firstKept) firstPacketDuration = std::max<int64_t>(read.duration, 0);
                    firstKept = false;
                    lastPacketStart = std::max(lastPacketStart, timestamp);
                    const int64_t start = std::max<int64_t>(0, earliestKept);
                    if (static_cast<double>(saturatedDifference(timestamp, start)) > ceilingTicks) {
                        av_packet_unref(packet.get());
                        throw Mp4TooLong();
                    }
                }
                if (static_cast<double>(packets) > packetCeiling) {
                    av_packet_unref(packet.get());
                    throw Mp4TooLong();
                }
            }
            av_packet_unref(packet.get());
        }
        if (status != AVERROR_EOF) fail("its packets do not read (" + libraryText(status) + ")");
        if (packets < avformat_index_get_entries_count(stream)) fail("the MP4 file is cut short inside its audio data");
        // Nothing to decode, nor to return to.
        if (packets == 0) fail("the MP4 file's audio track holds no samples");
        packetCount = packets;
        if (earliestKept > latestEnd) return; // nothing presented
        // Packets before the presentation's time zero hold the encoder's
        // priming; a later first packet starts the audio there.
        presentationStart = std::max<int64_t>(0, earliestKept);
        presentationEnd = std::max(latestEnd, presentationStart);
        // Fragmented files may leave the packets' durations out; the end is
        // then counted by decoding, once the rate is known.
    }

    // Back to the first packet with a fresh decoder, so that a second pass
    // decodes exactly as the first did (a flushed decoder may keep state).
    void restart() {
        const int status = av_seek_frame(format.get(), stream->index, firstTimestamp, AVSEEK_FLAG_BACKWARD);
        if (status < 0) fail("it cannot return to its start (" + libraryText(status) + ")");
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder) fail(std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id));
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec) fail("out of memory");
        int result = avcodec_parameters_to_context(codec.get(), stream->codecpar);
        if (result < 0) fail("its decoder cannot be set up (" + libraryText(result) + ")");
        codec->pkt_timebase = stream->time_base;
        // Priming and padding are cut here, by timestamp, in one place.
        codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        codec->thread_count = 1;
        result = avcodec_open2(codec.get(), decoder, nullptr);
        if (result < 0) fail("its decoder cannot be set up (" + libraryText(result) + ")");
        position = 0;
        frameSamples = 0;
        frameOffset = 0;
        packetsEnded = false;
    }

    int64_t toFrames(int64_t ticks) const {
        return av_rescale(ticks, static_cast<int64_t>(stream->time_base.num) * sampleRate, stream->time_base.den);
    }

    // Takes the next decoded frame into `frame`; false at the end.
    bool decodeNextFrame() {
        frameSamples = 0;
        frameOffset = 0;
        while (true) {
            int status = avcodec_receive_frame(codec.get(), frame.get());
            if (status == 0) {
                frameSamples = frame->nb_samples;
                return true;
            }
            if (status == AVERROR_EOF) return false;
            if (status != AVERROR(EAGAIN)) fail("its audio does not decode (" + libraryText(status) + ")");
            if (packetsEnded) return false;
            status = av_read_frame(format.get(), packet.get());
            if (status == AVERROR_EOF) {
                packetsEnded = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (status < 0) fail("its packets do not read (" + libraryText(status) + ")");
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet.get());
                continue;
            }
            const bool corrupt = packet->flags & AV_PKT_FLAG_CORRUPT;
            status = corrupt ? 0 : avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (corrupt) fail("the MP4 file is cut short inside its audio data");
            if (status < 0) fail("its audio does not decode (" + libraryText(status) + ")");
        }
    }

    // Skips the part of the frame in hand that lies before `position`: the
    // priming, or what a seek passed over.
    void placeFrame() {
        if (frame->sample_rate != sampleRate || frame->ch_layout.nb_channels != static_cast<int>(channels)) {
            fail("its audio changes format midway");
        }
        if (timingIgnored) return;
        const int64_t timestamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE) return;
        const int64_t start = toFrames(saturatedDifference(timestamp, presentationStart));
        if (start < position) {
            frameOffset = static_cast<int>(std::min<int64_t>(saturatedDifference(position, start), frameSamples));
        }
    }

    // Hands out up to `count` frames into `channels`, or passes over them
    // when there is nowhere to put them.
    uint32_t produce(float* const* destination, uint32_t count) {
        uint32_t done = 0;
        while (done < count && position < length) {
            if (frameOffset >= frameSamples) {
                // Audio that ends cleanly before the length is handed out as
                // it is; the caller decides what a file shorter than its
                // length is, as for the other formats.
                if (!decodeNextFrame()) return done;
                placeFrame();
                continue;
            }
            const auto take =
                static_cast<uint32_t>(std::min<int64_t>({frameSamples - frameOffset, count - done, length - position}));
            if (destination) copyFromFrame(destination, done, take);
            frameOffset += static_cast<int>(take);
            done += take;
            position += take;
        }
        return done;
    }

    void copyFromFrame(float* const* destination, uint32_t at, uint32_t count) const {
        const auto layout = static_cast<AVSampleFormat>(frame->format);
        const bool planar = av_sample_fmt_is_planar(layout);
        const AVSampleFormat packed = av_get_packed_sample_fmt(layout);
        for (uint32_t channel = 0; channel < channels; ++channel) {
            const uint8_t* data = frame->extended_data[planar ? channel : 0];
            float* target = destination[channel] + at;
            for (uint32_t i = 0; i < count; ++i) {
                const size_t sample = static_cast<size_t>(frameOffset) + i;
                target[i] = sampleValue(data, packed, planar ? sample : sample * channels + channel);
            }
        }
    }
};

} // namespace mp4

struct Mp4AudioDecoder::State : mp4::Track {};

bool Mp4AudioDecoder::looksLikeMp4(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<char, 8> header{};
    if (!file.read(header.data(), header.size())) return false;
    const std::string_view type(header.data() + 4, 4);
    for (std::string_view box : {"ftyp", "moov", "mdat", "free", "skip", "wide"}) {
        if (type == box) return true;
    }
    return false;
}

Mp4AudioDecoder::Mp4AudioDecoder(const std::filesystem::path& path, double maximumDuration)
    : state_(std::make_unique<State>()) {
    mp4::configureLibrary();
    state_->maximumDuration = maximumDuration;
    try {
        state_->open(path);
    } catch (const mp4::Mp4Failure& failure) {
        throw AudioFileError("Cannot open audio file " + path.string() + ": " + failure.what());
    } catch (const mp4::Mp4TooLong&) {
        throw AudioFileError("Cannot read audio file " + path.string() + ": its audio lasts longer than the " +
                                 std::to_string(static_cast<int64_t>(std::floor(std::min(maximumDuration, 9e18)))) +
                                 " seconds it may be read to",
                             AudioFileError::Kind::longerThanAllowed);
    }
}

Mp4AudioDecoder::~Mp4AudioDecoder() = default;

double Mp4AudioDecoder::sampleRate() const {
    return state_->sampleRate;
}
uint32_t Mp4AudioDecoder::channelCount() const {
    return state_->channels;
}
int64_t Mp4AudioDecoder::length() const {
    return state_->length;
}

uint32_t Mp4AudioDecoder::read(float* const* channels, uint32_t frameCount) {
    try {
        return state_->produce(channels, frameCount);
    } catch (const mp4::Mp4Failure& failure) {
        throw AudioFileError(std::string("Cannot read audio file: ") + failure.what());
    }
}

void Mp4AudioDecoder::seek(int64_t frame) {
    try {
        if (frame < state_->position) state_->restart();
        while (state_->position < frame) {
            const auto step = static_cast<uint32_t>(
                std::min<int64_t>(frame - state_->position, std::numeric_limits<uint32_t>::max()));
            if (state_->produce(nullptr, step) == 0) {
                mp4::fail("its audio ends at frame " + std::to_string(state_->position) + " of " +
                          std::to_string(state_->length));
            }
        }
    } catch (const mp4::Mp4Failure& failure) {
        throw AudioFileError(std::string("Cannot seek in audio file: ") + failure.what());
    }
}

} // namespace platform::audio
