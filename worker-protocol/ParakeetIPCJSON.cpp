#include "worker-protocol/ParakeetIPCJSON.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

namespace velmora::ipc {

platform::foundation::JsonValue ParakeetIPCJSON::readDocument(const std::filesystem::path& from) {
    // Opened as a regular file only and never through a link, so that a FIFO,
    // a device or a link to either put under a message's name cannot hold up
    // or exhaust the reader; a deadline waiting for the file still runs.
    return platform::foundation::parseJson(platform::foundation::readRegularFileContents(
        from, maximumMessageBytes, platform::foundation::SymbolicLinks::refuse));
}

std::string ParakeetIPCJSON::encodeDocument(const platform::foundation::JsonValue& document) {
    return platform::foundation::writeJson(document);
}

void ParakeetIPCJSON::writeBytesAtomically(std::string_view bytes, const std::filesystem::path& to,
                                           platform::foundation::FileFlush flush) {
    platform::foundation::AtomicWriteOptions options;
    options.flush = flush;
    platform::foundation::writeFileAtomically(bytes, to, options);
}

} // namespace velmora::ipc
