/*
 * Walks an Ogg stream page by page and works out which byte ranges of each chained link hold its
 * audio. A page's header and segment table give its end, which is where the next page is looked
 * for. First pages settle a link's codec and the serial number of its audio stream, and later
 * pages are sorted by that serial. The link being built and its flags are shared by the loop and
 * its two lambdas, and are reset together when a link ends.
 */
#include "platform/audio/OggStreamLayout.h"

#include "platform/audio/HeaderBytes.h"

#include <cstring>

namespace platform::audio {

// Named, as the sources are compiled in batches.
namespace ogg_layout {

using Codec = OggStreamLayout::Codec;

// "OggS", version 0, flags, a 64-bit granule position, the stream's serial
// number, the page's sequence number and checksum, then the number of
// segments and their lengths; the body follows.
constexpr int64_t pageHeaderBytes = 27;
constexpr unsigned char firstPageFlag = 0x02;
// The FLAC mapping's first packet: 0x7F, "FLAC", its version (1.0) and the
// number of header packets, then "fLaC" and the STREAMINFO block.
constexpr int64_t flacMappingBytes = 9;

Codec codecOf(const unsigned char* packet, size_t bytes) {
    // The length is tested first, so a packet shorter than the signature is never read past its
    // end.
    const auto starts = [&](const char* signature, size_t count) {
        return bytes >= count && std::memcmp(packet, signature, count) == 0;
    };
    if (starts("\x01vorbis", 7)) return Codec::vorbis;
    if (starts("OpusHead", 8)) return Codec::opus;
    // The literal is split because a hex escape takes in every hex digit after it, and the F of
    // FLAC is one.
    if (starts("\x7F"
               "FLAC\x01",
               6))
        return Codec::flac;
    if (starts("Speex   ", 8)) return Codec::speex;
    return Codec::none;
}

bool readable(Codec codec) {
    return codec == Codec::vorbis || codec == Codec::opus || codec == Codec::flac;
}

} // namespace ogg_layout

std::optional<OggStreamLayout> OggStreamLayout::read(const StreamReader& read, int64_t length) {
    using ogg_layout::Codec;
    StreamWindow stream(read, length);
    const unsigned char* start = stream.bytesAt(0, ogg_layout::pageHeaderBytes);
    if (!start || std::memcmp(start, "OggS", 4) != 0) return std::nullopt;

    OggStreamLayout layout;
    size_t ranges = 0;
    Link link;
    bool linkPastItsFirstPages = false;
    std::optional<uint32_t> audioSerial;
    bool audioPageSeen = false;
    // The moved-from link is replaced by a fresh one, and the audio serial is cleared, so that a
    // serial used again in the next link does not count as audio before a first page there has
    // named it.
    const auto endLink = [&] {
        layout.links.push_back(std::move(link));
        link = Link{};
        linkPastItsFirstPages = false;
        audioSerial.reset();
        audioPageSeen = false;
    };
    // Ranges that touch become one: pages at 0 and 58, the first 58 bytes long, give a single
    // range from 0. FLAC ranges leave out the page headers, so they never touch and each page with
    // a body counts towards the limit.
    const auto addRange = [&](int64_t offset, int64_t bytes) {
        if (!link.bytes.empty() && link.bytes.back().offset + link.bytes.back().length == offset) {
            link.bytes.back().length += bytes;
            return;
        }
        link.bytes.push_back({offset, bytes});
        ++ranges;
    };

    int64_t at = 0;
    while (at <= length - ogg_layout::pageHeaderBytes) {
        const unsigned char* header = stream.bytesAt(at, ogg_layout::pageHeaderBytes);
        if (!header) break;
        if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) {
            // Bytes that are no page: the library looks for the next one.
            at = stream.find("OggS", at + 1, length);
            if (at < 0) break;
            continue;
        }
        const unsigned char flags = header[5];
        const auto serial = static_cast<uint32_t>(header_bytes::littleEndian(header + 14, 4));
        const unsigned segmentCount = header[26];
        const unsigned char* segments = stream.bytesAt(at + ogg_layout::pageHeaderBytes, segmentCount);
        if (!segments && segmentCount > 0) break;
        int64_t bodyBytes = 0;
        for (unsigned i = 0; i < segmentCount; ++i) bodyBytes += segments[i];
        const int64_t body = at + ogg_layout::pageHeaderBytes + segmentCount;
        // A last page cut short is the library's to make sense of.
        const int64_t pageEnd = std::min(length, body + bodyBytes);

        const bool firstPage = (flags & ogg_layout::firstPageFlag) != 0;
        // Several first pages in a row belong to one link; only a first page after some other page
        // opens the next.
        if (firstPage && linkPastItsFirstPages) {
            // The open link is not yet in the list, hence the added one: 4096 links pass and the
            // 4097th is refused.
            if (layout.links.size() + 1 >= linkLimit) {
                layout.refusal = "it chains more than " + std::to_string(linkLimit) + " Ogg links";
                return layout;
            }
            endLink();
        }
        if (firstPage) {
            const int64_t signatureBytes = std::min<int64_t>(8, pageEnd - body);
            const unsigned char* packet =
                signatureBytes > 0 ? stream.bytesAt(body, static_cast<size_t>(signatureBytes)) : nullptr;
            const Codec codec = packet ? ogg_layout::codecOf(packet, static_cast<size_t>(signatureBytes)) : Codec::none;
            // The first readable stream wins. Speex does not count as readable, so a later Vorbis,
            // Opus or FLAC stream still replaces it.
            if (!ogg_layout::readable(link.codec) && ogg_layout::readable(codec)) {
                link.codec = codec;
                audioSerial = serial;
            } else if (link.codec == Codec::none && codec == Codec::speex) {
                link.codec = codec;
            }
        } else {
            linkPastItsFirstPages = true;
        }

        if (audioSerial && serial == *audioSerial) {
            if (link.codec == Codec::flac) {
                // Only the first audio page carries the mapping header. With one segment and the
                // page at 0, the body starts at 28 and the range at 37, on "fLaC".
                const int64_t skipped = audioPageSeen ? 0 : ogg_layout::flacMappingBytes;
                if (pageEnd > body + skipped) addRange(body + skipped, pageEnd - body - skipped);
            } else {
                addRange(at, pageEnd - at);
            }
            audioPageSeen = true;
        } else {
            // Also reached by every page of a link with only Speex, as no audio serial is set
            // there; such a link has no ranges.
            link.otherStreams = true;
        }
        if (ranges > rangeLimit) {
            layout.refusal = "its Ogg audio lies in more than " + std::to_string(rangeLimit) + " pieces";
            return layout;
        }
        at = pageEnd;
    }
    // The last link has no first page after it to end it, so it is added here.
    endLink();
    return layout;
}

} // namespace platform::audio
