/*
 * Packs a byte string into one gzip member in memory with a single deflate call. The header is
 * handed to zlib before compression begins, and the buffer is sized for the largest possible
 * result, then cut to the bytes written.
 */
#include "builder/GzipMember.h"

#include "builder/Transducer.h"

#include <zlib.h>

namespace textnorm::builder {

std::string gzipMember(std::string_view fileName, std::string_view content) {
    z_stream stream{};
    // 15 + 16: the largest window, framed as gzip rather than zlib.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw GrammarBuildError("the compressor could not start");
    }
    // zlib keeps a pointer to the name and reads it up to a zero byte while deflate runs, so this
    // terminated copy must outlive that call.
    std::string name(fileName);
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(name.data());
    header.os = 3; // Unix
    if (deflateSetHeader(&stream, &header) != Z_OK) {
        deflateEnd(&stream);
        throw GrammarBuildError("the compressor refused the gzip header");
    }
    std::string compressed(deflateBound(&stream, static_cast<uLong>(content.size())) + name.size() + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int status = deflate(&stream, Z_FINISH);
    const std::size_t written = compressed.size() - stream.avail_out;
    // Freed before the status is looked at, so the throw below leaks nothing.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw GrammarBuildError("the compressor did not finish the gzip member");
    compressed.resize(written);
    return compressed;
}

} // namespace textnorm::builder
