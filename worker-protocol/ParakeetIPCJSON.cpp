#include "worker-protocol/ParakeetIPCJSON.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

namespace velmora::ipc {

platform::foundation::JsonValue ParakeetIPCJSON::readDocument(const std::filesystem::path& from) {
    return platform::foundation::parseJson(platform::foundation::readFileContents(from));
}

std::string ParakeetIPCJSON::encodeDocument(const platform::foundation::JsonValue& document) {
    return platform::foundation::writeJson(document);
}

void ParakeetIPCJSON::writeBytesAtomically(std::string_view bytes, const std::filesystem::path& to) {
    platform::foundation::writeFileAtomically(bytes, to);
}

} // namespace velmora::ipc
