#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"

#include "platform/crypto/FileDigest.h"
#include "platform/foundation/PosixError.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageIDArtifactError.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmora::ipc {

std::string AutomaticLanguageIDArtifactDigest::sha256Hex(const std::filesystem::path& of) {
    return sha256Hex(of, [] {});
}

std::string AutomaticLanguageIDArtifactDigest::sha256Hex(const std::filesystem::path& of,
                                                         const std::function<void()>& afterEachBlock) {
    const AudioFileIdentity before = AudioFileIdentity::capture(of);
    const int descriptor = ::open(of.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw platform::foundation::PosixError::fromErrno();
    // The file is closed on every way out; a failed close changes nothing.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};

    platform::crypto::Digest digest = platform::crypto::Digest::sha256();
    platform::crypto::FileDigest::feed(descriptor, digest, afterEachBlock);
    // A file replaced, grown or touched during the read may have given us a
    // mix of old and new bytes, whatever digest came out.
    if (AudioFileIdentity::capture(of) != before)
        throw AutomaticLanguageIDArtifactError::changedDuringHash(of.string());
    return digest.finishHex();
}

} // namespace velmora::ipc
