#pragma once

#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonValue.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::ipc {

// Reads and atomically writes the JSON message files of every worker
// channel and the records that outlive a worker (model ready markers, the
// upgrade state). A file holds one record as compact JSON with sorted keys,
// and a reader never sees a half-written file. A record that outlives its
// writer is on stable storage, with its folder entry, once the write has
// returned; a message is not flushed at all: it is read by a peer that is
// running, from the same cache, and a session folder left by a crash is
// stale and removed whole, so waiting for the drive would only make a
// worker on a slow one miss its start's deadlines.
struct ParakeetIPCJSON {
    // The most bytes a message file may hold: far more than the longest
    // transcript of the longest recording a job may carry, so that a file
    // past it was never written by a peer and is refused unread.
    static constexpr std::size_t maximumMessageBytes = std::size_t{16} << 20;

    // Throws platform::foundation::PosixError when the file is missing or
    // unreadable (a waiting caller treats ENOENT as "not yet written"), is no
    // regular file (EINVAL, EISDIR), is a symbolic link (ELOOP: a peer names
    // its own files) or holds more than `maximumMessageBytes` (EFBIG), and
    // platform::foundation::JsonDecodingError when it does not hold a T.
    template <class T>
    static T read(const std::filesystem::path& from) {
        return platform::foundation::decodeJson<T>(readDocument(from));
    }

    // Encodes first, so an unencodable record (a non-finite number) touches
    // nothing on disk; then publishes the bytes through a private temporary
    // sibling. A failed write leaves the destination as it was.
    template <class T>
    static void writeAtomically(const T& record, const std::filesystem::path& to) {
        writeBytesAtomically(encode(record), to);
    }

    // The same for a message file between the application and a worker
    // that are both running: atomic, never flushed.
    template <class T>
    static void writeMessage(const T& record, const std::filesystem::path& to) {
        writeMessageBytes(encode(record), to);
    }
    static void writeMessageBytes(std::string_view bytes, const std::filesystem::path& to) {
        writeBytesAtomically(bytes, to, platform::foundation::FileFlush::deferred);
    }

    template <class T>
    static std::string encode(const T& record) {
        return encodeDocument(platform::foundation::encodeJson(record));
    }

    static platform::foundation::JsonValue readDocument(const std::filesystem::path& from);
    static std::string encodeDocument(const platform::foundation::JsonValue& document);
    static void writeBytesAtomically(std::string_view bytes, const std::filesystem::path& to,
                                     platform::foundation::FileFlush flush = platform::foundation::FileFlush::durable);
};

} // namespace velmora::ipc
