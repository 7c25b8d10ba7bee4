#include "platform/audio/LeadingTag.h"

#include "platform/audio/HeaderBytes.h"

#include <cstring>

namespace platform::audio {

// Named, as the sources are compiled in batches.
namespace leading_tag {

// "ID3", the major version and its revision, flags, and a size of four 7-bit
// bytes that leaves out the 10 bytes of header and, where the flags of a
// version 4 tag say so, of footer.
constexpr int64_t headerBytes = 10;
constexpr unsigned char footerFlag = 0x10;
// A file of more tags than this before its audio is no one's.
constexpr int tagLimit = 16;

} // namespace leading_tag

int64_t leadingTagBytes(int descriptor, int64_t fileLength) {
    int64_t at = 0;
    for (int count = 0; count < leading_tag::tagLimit && at <= fileLength - leading_tag::headerBytes; ++count) {
        unsigned char tag[leading_tag::headerBytes];
        if (!header_bytes::readAt(descriptor, at, tag, sizeof tag) || std::memcmp(tag, "ID3", 3) != 0) break;
        const unsigned version = tag[3];
        if (version < 2 || version > 4) break;
        const int64_t size =
            int64_t{tag[6] & 0x7F} << 21 | (tag[7] & 0x7F) << 14 | (tag[8] & 0x7F) << 7 | (tag[9] & 0x7F);
        const bool footer = version == 4 && (tag[5] & leading_tag::footerFlag) != 0;
        const int64_t end = at + leading_tag::headerBytes + size + (footer ? leading_tag::headerBytes : 0);
        // A tag that claims the rest of the file and more is not skipped by
        // the library either.
        if (end >= fileLength) break;
        at = end;
    }
    return at;
}

} // namespace platform::audio
