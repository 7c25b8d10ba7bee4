#pragma once

#include "platform/audio/StreamBytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

// The logical streams of an Ogg file as its pages lay them out. A chained
// file holds links one after another (files joined end to end, a radio
// stream's songs), each opening with the first pages of all its streams;
// within a link the pages of its audio stream lie among those of others
// that no audio decoder reads (a skeleton's index, a video). The library
// reads one link of one stream, which must come first: it ends the audio
// at the end of the first link, and refuses a file whose first stream is a
// skeleton.
struct OggStreamLayout {
    enum class Codec { vorbis, opus, flac, speex, none };

    // Bytes of the stream, at `offset`.
    struct Range {
        int64_t offset = 0;
        int64_t length = 0;
    };

    struct Link {
        // Of the link's first stream of Vorbis, Opus or FLAC audio; speex
        // where its only audio is Speex; none where it holds no audio.
        Codec codec = Codec::none;
        // What the library is to read of the link, in order: the audio
        // stream's pages (runs of them where other pages interrupt). For
        // FLAC audio, which the library reads only as a FLAC file, the
        // packets' bytes instead, laid end to end: that is a FLAC file, as
        // the first packet holds "fLaC" and the STREAMINFO after a short
        // header of the mapping.
        std::vector<Range> bytes;
        // Whether pages of other streams lie among the audio's or before
        // it.
        bool otherStreams = false;
    };

    std::vector<Link> links;
    // Why the layout cannot be read, where it cannot (too many links or
    // pieces for the bounds below); empty otherwise.
    std::string refusal;

    // The layout of the Ogg stream `read` gives (`length` bytes, the file
    // past its leading tags), walking its page headers and skipping bytes
    // that are no page. Nothing where it does not start with a page.
    // Bounded: at most `linkLimit` links and `rangeLimit` ranges.
    static std::optional<OggStreamLayout> read(const StreamReader& read, int64_t length);

    static constexpr size_t linkLimit = 4096;
    static constexpr size_t rangeLimit = size_t{1} << 20;
};

} // namespace platform::audio
