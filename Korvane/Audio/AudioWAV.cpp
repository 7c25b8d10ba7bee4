/*
 * Builds the file image in one forward pass: a scan for the peak, the header fields in their fixed
 * order, then one clamped 16-bit value per sample. The append helpers write low byte first
 * whatever the host's byte order, and the sizes in the header are computed from the sample count
 * up front, so nothing is patched afterwards.
 */
#include "Korvane/Audio/AudioWAV.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace korvane {

namespace {

void appendTag(std::vector<uint8_t>& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

void appendUInt16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
}

// Low half first, so 44100 (0xAC44) is written as 44 AC 00 00.
void appendUInt32(std::vector<uint8_t>& out, uint32_t value) {
    appendUInt16(out, value & 0xFFFF);
    appendUInt16(out, value >> 16);
}

int16_t pcm16(float x) {
    // A NaN sample would otherwise come out as a full-scale click.
    if (std::isnan(x)) return 0;
    // Clamped before the cast, since converting an out-of-range float to an integer is undefined.
    // The cast cuts toward zero: 0.5 gives 16383.5, stored as 16383.
    if (x < 1.0f) return static_cast<int16_t>(std::max(x, -1.0f) * 32767.0f);
    return 32767;
}

} // namespace

std::vector<uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    // Over finite samples only: one infinity would silence all the others.
    float peak = 0;
    for (float sample : samples) {
        if (std::isfinite(sample)) peak = std::max(peak, std::fabs(sample));
    }
    // Silent or empty input has peak 0 and stays undivided.
    const bool scales = normalize && peak > 0;

    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + size_t{dataBytes});
    appendTag(out, "RIFF");
    // The size field leaves out its own eight leading bytes: 44 - 8 = 36.
    appendUInt32(out, 36 + dataBytes);
    appendTag(out, "WAVE");
    appendTag(out, "fmt ");
    appendUInt32(out, 16);
    appendUInt16(out, 1);
    appendUInt16(out, 1);
    // Truncated, and limited to what the field holds (NaN and below 0: 0).
    const double rate = sampleRate > 0 ? std::min(std::trunc(sampleRate), 4294967295.0) : 0;
    appendUInt32(out, static_cast<uint32_t>(rate));
    appendUInt32(out, static_cast<uint32_t>(std::min(rate * 2, 4294967295.0)));
    appendUInt16(out, 2);
    appendUInt16(out, 16);
    appendTag(out, "data");
    appendUInt32(out, dataBytes);
    for (float sample : samples) {
        const auto value = static_cast<uint16_t>(pcm16(scales ? sample / peak : sample));
        appendUInt16(out, value);
    }
    return out;
}

} // namespace korvane
