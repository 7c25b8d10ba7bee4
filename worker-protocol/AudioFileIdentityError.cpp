/*
 * Builds the two kinds of file identity error, each with a German message that ends in the path as
 * readableText renders it.
 */
#include "worker-protocol/AudioFileIdentityError.h"

#include "worker-protocol/ParakeetIPCTextCoding.h"

namespace velmora::ipc {

AudioFileIdentityError AudioFileIdentityError::notReadableRegularFile(std::string path) {
    // The message must be built before the next line moves the path away; the error keeps the path
    // itself unaltered.
    std::string description = "Audio ist keine lesbare, reguläre Datei: " + readableText(path);
    return AudioFileIdentityError(Kind::notReadableRegularFile, std::move(path), description);
}

AudioFileIdentityError AudioFileIdentityError::missingAttributes(std::string path) {
    std::string description = "Audio-Dateiattribute konnten nicht gelesen werden: " + readableText(path);
    return AudioFileIdentityError(Kind::missingAttributes, std::move(path), description);
}

} // namespace velmora::ipc
