/*
 * Writes sound files for tests in three ways: through libsndfile, by patching header fields of
 * files that exist, and byte by byte for contents built here. The patching functions share one
 * path: read the whole file into a vector, check or find the field, overwrite it in place, and
 * write the whole file back, so a check that throws leaves the file as it was. Offsets count from
 * a tag found in the bytes or from the start of the file. RIFF and RF64 files built here take
 * their chunks from RiffChunks.h and get their final size once all bytes are in place.
 */
#include "platform/audio/testing/SoundFiles.h"

#include "platform/audio/testing/RiffChunks.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace platform::audio::testing {
namespace {

int libraryFormat(SoundFileKind kind) {
    switch (kind) {
    case SoundFileKind::wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundFileKind::wavFloat:
        return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case SoundFileKind::rf64:
        return SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    case SoundFileKind::caf:
        return SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    case SoundFileKind::cafFloat:
        return SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    case SoundFileKind::aiff:
        return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    case SoundFileKind::flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFileKind::oggVorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFileKind::oggOpus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SoundFileKind::mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    // Reached only with a value outside the enumeration; 0 names neither a container nor an
    // encoding.
    return 0;
}

// at() makes a field that runs past the end throw std::out_of_range instead of reading beyond the
// vector.
uint64_t getBigEndian(const std::vector<uint8_t>& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes.at(at + static_cast<size_t>(i));
    return value;
}

// Overwrites bytes that exist already and never grows the vector; it fills from the last byte
// back, so the lowest bits land at the highest offset.
void putBigEndian(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, value >>= 8)
        bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value);
}

void putLittleEndian(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int count) {
    for (int i = 0; i < count; ++i, value >>= 8) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value);
}

uint32_t getLittleEndian16(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes.at(at) | uint32_t{bytes.at(at + 1)} << 8;
}

// STREAMINFO's 64 bits from byte 18: rate (20), channels − 1 (3), bits − 1
// (5), total samples (36).
constexpr size_t flacPackedField = 18;

// 42 bytes are the marker (4), a block header (4) and STREAMINFO (34). The mask removes the flag
// for the last metadata block, leaving the block type, which is 0 for STREAMINFO. Passing this
// check puts the packed field at byte 18 within range.
void requireFlac(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 42 || std::string(bytes.begin(), bytes.begin() + 4) != "fLaC" || (bytes[4] & 0x7F) != 0) {
        throw std::runtime_error("not a FLAC file that starts with its STREAMINFO");
    }
}

// Runs from `from` to the current end of the vector, so it has to be called before anything it
// should not cover is appended. Polynomial 0x07, highest bit first, starting at 0.
uint8_t flacCrc8(const std::vector<uint8_t>& bytes, size_t from) {
    uint8_t crc = 0;
    for (size_t at = from; at < bytes.size(); ++at) {
        crc ^= bytes[at];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? crc << 1 ^ 0x07 : crc << 1);
    }
    return crc;
}

// Like the CRC-8, it covers everything up to the current end; polynomial 0x8005, highest bit
// first, starting at 0.
uint16_t flacCrc16(const std::vector<uint8_t>& bytes, size_t from) {
    uint16_t crc = 0;
    for (size_t at = from; at < bytes.size(); ++at) {
        crc ^= static_cast<uint16_t>(bytes[at] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x8005 : crc << 1);
    }
    return crc;
}

// A frame number as FLAC codes it, in the manner of UTF-8.
void appendFlacFrameNumber(std::vector<uint8_t>& bytes, uint64_t number) {
    // Numbers below 128 are their own single byte.
    if (number < 0x80) {
        bytes.push_back(static_cast<uint8_t>(number));
        return;
    }
    // With n continuation bytes the code holds 6 + 5n bits: 11 for one, 16 for two, up to 36 for
    // six.
    int continuation = 1;
    while (continuation < 6 && number >= (uint64_t{1} << (6 + 5 * continuation))) ++continuation;
    // The shift leaves n + 1 leading ones in the low byte, and the cast drops the rest. For 128, n
    // is 1: the lead byte is 0xC0 | 2 = 0xC2, and the continuation byte is 0x80.
    bytes.push_back(static_cast<uint8_t>((0xFF00 >> (continuation + 1)) | (number >> (6 * continuation))));
    for (int at = continuation - 1; at >= 0; --at)
        bytes.push_back(static_cast<uint8_t>(0x80 | ((number >> (6 * at)) & 0x3F)));
}

} // namespace

// RF64 shares ".wav" with the plain kinds, so the extension alone does not tell them apart.
std::string extensionOf(SoundFileKind kind) {
    switch (kind) {
    case SoundFileKind::wav:
    case SoundFileKind::wavFloat:
    case SoundFileKind::rf64:
        return ".wav";
    case SoundFileKind::caf:
    case SoundFileKind::cafFloat:
        return ".caf";
    case SoundFileKind::aiff:
        return ".aiff";
    case SoundFileKind::flac:
        return ".flac";
    case SoundFileKind::oggVorbis:
        return ".ogg";
    case SoundFileKind::oggOpus:
        return ".opus";
    case SoundFileKind::mp3:
        return ".mp3";
    }
    return "";
}

void writeSoundFile(const std::filesystem::path& path, SoundFileKind kind, int sampleRate,
                    const std::vector<std::vector<float>>& channels) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels.size());
    info.format = libraryFormat(kind);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
    if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    // The first channel sets the length: at() below throws for a shorter channel, and a longer one
    // is cut.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    for (size_t frame = 0; frame < frames; ++frame) {
        for (size_t channel = 0; channel < channels.size(); ++channel) {
            interleaved[frame * channels.size() + channel] = channels[channel].at(frame);
        }
    }
    const sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    // Closed before either result is judged, so that the file is released on failure too. The
    // close counts as part of the write because data and header may be completed only then.
    const int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(frames) || closed != 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The iterators yield char, and each becomes a uint8_t with the same bits; an empty file gives
    // an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // Truncating matters when the new bytes are fewer than the old, as after a frame is removed:
    // no old tail stays behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check covers both a failed open and a failed write, since either leaves the stream in a
    // failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Compares raw bytes without walking the chunks, so a match inside sample data counts as well.
size_t findTag(const std::vector<uint8_t>& bytes, const std::string& tag, int occurrence) {
    const auto found = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    if (found == bytes.end()) throw std::runtime_error("no " + tag + " in the file");
    const auto at = static_cast<size_t>(found - bytes.begin());
    if (occurrence == 0) return at;
    const std::vector<uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1), bytes.end());
    // The search resumes one byte after the match, and the result is shifted back to the whole
    // vector. With tags at 10 and 50, the rest starts at 11 and has its match at 39: 10 + 1 + 39 =
    // 50.
    return at + 1 + findTag(rest, tag, occurrence - 1);
}

void putBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    putBigEndian(bytes, at, value, 4);
}

void setHeaderSampleRate(const std::filesystem::path& path, SoundFileKind kind, double sampleRate) {
    auto bytes = readFileBytes(path);
    // Converted only where a case asks for it: casting NaN, infinity or 10^300 to an integer is
    // undefined, and the CAF and AIFF cases have to accept those.
    const auto wholeRate = [sampleRate] { return static_cast<uint32_t>(sampleRate); };
    switch (kind) {
    case SoundFileKind::wav:
    case SoundFileKind::wavFloat: {
        // The 8 skips the chunk's type and size, so that offsets count from its body.
        const size_t format = findTag(bytes, "fmt ") + 8;
        const uint32_t blockAlign = getLittleEndian16(bytes, format + 12);
        putLittleEndian(bytes, format + 4, wholeRate(), 4);
        // The byte rate follows the new rate: 48000 at a block alignment of 2 gives 96000.
        putLittleEndian(bytes, format + 8, uint64_t{wholeRate()} * blockAlign, 4);
        break;
    }
    case SoundFileKind::caf:
    case SoundFileKind::cafFloat: {
        uint64_t bits;
        // Copying the bits keeps a NaN or infinity exactly as given.
        std::memcpy(&bits, &sampleRate, sizeof bits);
        // CAF chunk sizes take 8 bytes, so the body starts 4 + 8 = 12 after the tag, and the rate
        // is its first field.
        putBigEndian(bytes, findTag(bytes, "desc") + 12, bits, 8);
        break;
    }
    case SoundFileKind::aiff: {
        // An 80-bit extended float: sign and exponent, then a 64-bit
        // mantissa with its leading one; all ones in the exponent for
        // infinity, and a mantissa past its leading one for NaN.
        const size_t rate = findTag(bytes, "COMM") + 8 + 8;
        const uint64_t sign = std::signbit(sampleRate) ? 0x8000 : 0;
        uint64_t exponent = 0;
        uint64_t mantissa = 0;
        if (std::isnan(sampleRate)) {
            exponent = 0x7FFF;
            mantissa = uint64_t{0xC} << 60;
        } else if (std::isinf(sampleRate)) {
            exponent = 0x7FFF;
            mantissa = uint64_t{1} << 63;
        } else if (sampleRate != 0) {
            int binaryExponent = 0;
            // frexp returns a fraction from 0.5 up to 1, while the format wants a leading one
            // before the point, hence the exponent one lower. 44100 is about 0.673 * 2^16, so the
            // exponent is 16383 + 15 = 0x400E, and the mantissa starts with 0xAC44. Zero skips
            // this branch and stays all zeros.
            const double fraction = std::frexp(std::abs(sampleRate), &binaryExponent);
            exponent = static_cast<uint64_t>(16383 + binaryExponent - 1);
            mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
        }
        putBigEndian(bytes, rate, sign | exponent, 2);
        putBigEndian(bytes, rate + 2, mantissa, 8);
        break;
    }
    case SoundFileKind::flac: {
        requireFlac(bytes);
        uint64_t packed = getBigEndian(bytes, flacPackedField, 8);
        // The low 44 bits (3 + 5 + 36) keep channels, bits and total; the rate is cut to the 20
        // bits above them.
        packed = (packed & ((uint64_t{1} << 44) - 1)) | uint64_t{wholeRate() & 0xFFFFF} << 44;
        putBigEndian(bytes, flacPackedField, packed, 8);
        break;
    }
    default:
        // RF64, Ogg and MP3 kinds end here, before anything is written.
        throw std::runtime_error("no rate field to set in " + path.string());
    }
    writeFileBytes(path, bytes);
}

void setHeaderChannelCount(const std::filesystem::path& path, SoundFileKind kind, uint32_t channels) {
    auto bytes = readFileBytes(path);
    switch (kind) {
    case SoundFileKind::wav:
    case SoundFileKind::wavFloat: {
        const size_t format = findTag(bytes, "fmt ") + 8;
        const uint32_t oldChannels = getLittleEndian16(bytes, format + 2);
        // Bytes per sample come from the old header, so both old fields must be read before they
        // are overwritten. Stereo with a block alignment of 4 gives 2, and six channels then give
        // 12. A channel count of 0 divides by 1 instead.
        const uint32_t sampleBytes = getLittleEndian16(bytes, format + 12) / std::max<uint32_t>(1, oldChannels);
        // Two 16-bit halves make up the 32-bit rate, the low half first.
        const uint32_t rate = getLittleEndian16(bytes, format + 4) | getLittleEndian16(bytes, format + 6) << 16;
        // The field has 16 bits, so higher bits of `channels` are dropped here.
        putLittleEndian(bytes, format + 2, channels, 2);
        putLittleEndian(bytes, format + 12, sampleBytes * channels, 2);
        putLittleEndian(bytes, format + 8, uint64_t{rate} * sampleBytes * channels, 4);
        break;
    }
    case SoundFileKind::caf:
    case SoundFileKind::cafFloat: {
        // Rate (8), format (4), flags (4), bytes per packet (4), frames per
        // packet (4), channels (4), bits per channel (4).
        const size_t description = findTag(bytes, "desc") + 12;
        // Bits per channel over 8 gives the bytes of one sample, from which the packet size is
        // made anew.
        const uint64_t sampleBytes = getBigEndian(bytes, description + 28, 4) / 8;
        putBigEndian(bytes, description + 16, sampleBytes * channels, 4);
        putBigEndian(bytes, description + 24, channels, 4);
        break;
    }
    default:
        throw std::runtime_error("no channel field to set in " + path.string());
    }
    writeFileBytes(path, bytes);
}

void setFlacTotalSamples(const std::filesystem::path& path, uint64_t totalSamples) {
    auto bytes = readFileBytes(path);
    requireFlac(bytes);
    constexpr uint64_t mask = (uint64_t{1} << 36) - 1;
    // The upper 28 bits stay. A total is cut to 36 bits, so 2^36 turns into 0, which means
    // unknown.
    const uint64_t packed = (getBigEndian(bytes, flacPackedField, 8) & ~mask) | (totalSamples & mask);
    putBigEndian(bytes, flacPackedField, packed, 8);
    writeFileBytes(path, bytes);
}

void writeConstantFlac(const std::filesystem::path& path, uint32_t sampleRate, uint64_t blocks, uint16_t blockFrames,
                       int16_t value, uint64_t statedTotalSamples, uint32_t channels) {
    if (channels < 1 || channels > 8) throw std::runtime_error("FLAC frames hold 1 to 8 channels");
    // 0x80 marks the last metadata block, of type 0, and 34 is its length; audio frames therefore
    // follow STREAMINFO directly.
    std::vector<uint8_t> bytes{'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    // STREAMINFO: block sizes, frame sizes unknown, then rate, channels − 1,
    // bits − 1 and the total, and no MD5 signature.
    bytes.resize(bytes.size() + 34, 0);
    // Smallest and largest block size are equal, as suits a stream of fixed blocks.
    putBigEndian(bytes, 8, blockFrames, 2);
    putBigEndian(bytes, 10, blockFrames, 2);
    putBigEndian(bytes, flacPackedField,
                 uint64_t{sampleRate & 0xFFFFF} << 44 | uint64_t{channels - 1} << 41 | uint64_t{15} << 36 |
                     (statedTotalSamples & ((uint64_t{1} << 36) - 1)),
                 8);
    for (uint64_t block = 0; block < blocks; ++block) {
        // Both checksums of the frame start from here.
        const size_t frame = bytes.size();
        // Fixed block size; its size − 1 in 16 bits after the number; rate
        // and 16 bits from STREAMINFO, the channels coded independently.
        bytes.insert(bytes.end(), {0xFF, 0xF8, 0x70, static_cast<uint8_t>((channels - 1) << 4)});
        // With fixed blocks the header carries the frame's index, not its first sample.
        appendFlacFrameNumber(bytes, block);
        // The size is stored less one, high byte first: 65535 becomes FF FE.
        bytes.push_back(static_cast<uint8_t>((blockFrames - 1) >> 8));
        bytes.push_back(static_cast<uint8_t>(blockFrames - 1));
        // Covers the header from its sync code up to this point, so it must be appended before the
        // subframes.
        bytes.push_back(flacCrc8(bytes, frame));
        // A constant subframe a channel, byte-aligned already.
        const auto sample = static_cast<uint16_t>(value);
        // Each channel takes 3 bytes: a zero header for a constant subframe, then the sample, high
        // byte first. The first mono frame is thus 4 + 1 + 2 + 1 + 3 + 2 = 13 bytes, whatever its
        // block size.
        for (uint32_t channel = 0; channel < channels; ++channel) {
            bytes.insert(bytes.end(), {0x00, static_cast<uint8_t>(sample >> 8), static_cast<uint8_t>(sample)});
        }
        // Covers the whole frame, its CRC-8 included, and therefore comes last.
        const uint16_t crc = flacCrc16(bytes, frame);
        bytes.push_back(static_cast<uint8_t>(crc >> 8));
        bytes.push_back(static_cast<uint8_t>(crc));
    }
    writeFileBytes(path, bytes);
}

void writeRiffFile(const std::filesystem::path& path, const RiffFile& file) {
    // In a plain RIFF file the value is cut to 32 bits for the chunk header; in RF64 all 64 bits
    // go to ds64, and the absent size lets rf64Bytes fill in its placeholder.
    const uint64_t dataBytes = file.statedDataBytes.value_or(file.sampleBytes.size());
    const std::vector<RiffChunk> chunks = {
        {"fmt ", fmtBody(file.formatTag, 1, file.sampleRate, file.bitsPerSample), std::nullopt},
        {"data", file.sampleBytes,
         file.rf64 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(dataBytes))},
    };
    std::vector<uint8_t> bytes = file.rf64 ? rf64Bytes(chunks, dataBytes) : riffBytes(chunks);
    // The trailing bytes follow the samples as they are, pad byte or none.
    if (file.sampleBytes.size() % 2 != 0) bytes.pop_back();
    bytes.insert(bytes.end(), file.trailing.begin(), file.trailing.end());
    // Taken again here because the size the builder stored knows nothing of the removed pad or the
    // trailing bytes. RF64 holds it at the start of the ds64 body, byte 20; RIFF at byte 4.
    const uint64_t riffSize = bytes.size() - 8;
    if (file.rf64) {
        putLittleEndian(bytes, 20, riffSize, 8);
    } else {
        putLittleEndian(bytes, 4, riffSize, 4);
    }
    writeFileBytes(path, bytes);
}

std::vector<uint8_t> pcm16ToneBytes(double seconds, uint32_t sampleRate) {
    // Half a second at 16000 gives 8000 frames, hence 16000 bytes.
    const auto frames = static_cast<size_t>(std::lround(seconds * sampleRate));
    std::vector<uint8_t> bytes;
    bytes.reserve(frames * 2);
    for (size_t frame = 0; frame < frames; ++frame) {
        const double t = static_cast<double>(frame) / sampleRate;
        // The two amplitudes add up to at most 12000, well within 16 bits.
        const auto sample = static_cast<int16_t>(std::lround(
            9000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1230 * t)));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample)));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
    return bytes;
}

} // namespace platform::audio::testing

namespace platform::audio::testing {

void setRf64DataSize(const std::filesystem::path& path, uint64_t dataSize) {
    auto bytes = readFileBytes(path);
    // A plain RIFF file is refused, since only RF64 takes its data size from ds64.
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RF64") {
        throw std::runtime_error("not an RF64 file: " + path.string());
    }
    // The ds64 body: riff size, then data size, both 64-bit little-endian.
    putLittleEndian(bytes, findTag(bytes, "ds64") + 8 + 8, dataSize, 8);
    writeFileBytes(path, bytes);
}

void setMp3FrameCount(const std::filesystem::path& path, uint32_t frameCount) {
    auto bytes = readFileBytes(path);
    // The tag follows the first frame's header and side information, within
    // its first few dozen bytes; flags, then the frame count.
    if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        throw std::runtime_error("not an MP3 file that starts with a frame: " + path.string());
    }
    // Looking only at the first 64 bytes keeps a chance match further into the audio from being
    // taken for the tag. In MPEG-1 stereo it sits at 4 + 32 = 36.
    const std::string start(bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(bytes.size(), 64)));
    size_t tag = start.find("Xing");
    if (tag == std::string::npos) tag = start.find("Info");
    // The length test comes before the flags are read: tag, flags and count take 4 bytes each. Bit
    // 0 of the flags says that a count is present; without it, the bytes at tag + 8 would belong
    // to another field.
    if (tag == std::string::npos || tag + 12 > bytes.size() || (getBigEndian(bytes, tag + 4, 4) & 0x1) == 0) {
        throw std::runtime_error("no Xing frame count in " + path.string());
    }
    putBigEndian(bytes, tag + 8, frameCount, 4);
    writeFileBytes(path, bytes);
}

void removeMp3XingFrame(const std::filesystem::path& path) {
    auto bytes = readFileBytes(path);
    // Beyond the 11 sync bits, the layer bits must be 01, which stands for Layer III; the bit rate
    // tables below apply to that layer alone.
    if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0 || ((bytes[1] >> 1) & 0x3) != 1) {
        throw std::runtime_error("not an MP3 file that starts with a Layer III frame: " + path.string());
    }
    // Version 3 is MPEG-1, 2 MPEG-2, 0 MPEG-2.5; the frame's bytes follow
    // from its bit rate, rate and padding.
    const unsigned version = (bytes[1] >> 3) & 0x3;
    const bool mpeg1 = version == 3;
    static constexpr uint32_t mpeg1Rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr uint32_t mpeg2Rates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr uint32_t sampleRates[][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000},
                                                  {44100, 48000, 32000}};
    // The bit rate index is the high four bits of the third byte, the rate index the two below
    // them, and the padding flag the next.
    const unsigned bitRateIndex = bytes[2] >> 4;
    const unsigned rateIndex = (bytes[2] >> 2) & 0x3;
    // Rejects the reserved version, the free and invalid bit rates and the reserved rate. This has
    // to precede the lookups: it keeps the indexes inside the tables and the zero row out of the
    // division.
    if (version == 1 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) {
        throw std::runtime_error("an MP3 frame header of no size in " + path.string());
    }
    const uint32_t bitRate = 1000 * (mpeg1 ? mpeg1Rates : mpeg2Rates)[bitRateIndex];
    // 128 kbit/s at 44100 Hz in MPEG-1 gives 144 * 128000 / 44100 = 417 in whole bytes, or 418
    // with padding.
    const size_t frameBytes =
        (mpeg1 ? 144 : 72) * bitRate / sampleRates[version][rateIndex] + ((bytes[2] >> 1) & 0x1);
    // The file may end before the computed length, so the copy stops at whichever comes first.
    const std::string frame(bytes.begin(), bytes.begin() + static_cast<long>(std::min(frameBytes, bytes.size())));
    if (frame.find("Xing") == std::string::npos && frame.find("Info") == std::string::npos) {
        throw std::runtime_error("no Xing frame first in " + path.string());
    }
    // Another sync code right at the computed length confirms it, and ensures that what remains
    // starts with a frame. The size test comes first because two bytes are read there.
    if (frameBytes + 2 > bytes.size() || bytes[frameBytes] != 0xFF || (bytes[frameBytes + 1] & 0xE0) != 0xE0) {
        throw std::runtime_error("no frame after the Xing frame in " + path.string());
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(frameBytes));
    writeFileBytes(path, bytes);
}

} // namespace platform::audio::testing
