/*
 * Normalises the digest of a model descriptor on construction and checks the descriptor's form
 * without touching the disk.
 */
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora::ipc {

AutomaticLanguageIDModelDescriptor::AutomaticLanguageIDModelDescriptor(std::string identifier, std::string fileName,
                                                                       std::int64_t byteCount, std::string sha256)
    : identifier(std::move(identifier)), fileName(std::move(fileName)), byteCount(byteCount),
      sha256(platform::unicode::lowercased(sha256)) {}

bool AutomaticLanguageIDModelDescriptor::isStructurallyValid() const {
    if (identifier.empty() || fileName.empty()) return false;
    // The name must be a single component: "a/b.bin", "." and ".." are refused.
    if (fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") return false;
    if (byteCount <= 0) return false;
    if (sha256.size() != 64) return false;
    // Upper-case digits fail, so a decoded descriptor with an upper-case digest is invalid, while
    // the constructor would have lowered it.
    return std::all_of(sha256.begin(), sha256.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace velmora::ipc
