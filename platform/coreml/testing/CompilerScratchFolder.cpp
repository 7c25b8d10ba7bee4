/*
 * Redirects TMPDIR on construction and later scans that folder's top level for names with the
 * compilation prefix; entries with other names do not count.
 */
#include "platform/coreml/testing/CompilerScratchFolder.h"

namespace platform::coreml::testing {

CompilerScratchFolder::CompilerScratchFolder() {
    environment_.set("TMPDIR", folder_.path().string());
}

bool CompilerScratchFolder::isEmpty() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        if (entry.path().filename().string().rfind("velmora-compiled-", 0) == 0) return false;
    return true;
}

} // namespace platform::coreml::testing
