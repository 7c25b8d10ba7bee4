#pragma once

#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <filesystem>

namespace platform::coreml::testing {

// Points the temporary folder the model compiler writes into (TMPDIR) at a
// fresh folder of the test while the object lives, so that whatever a
// compilation leaves behind can be seen.
class CompilerScratchFolder {
public:
    CompilerScratchFolder();
    CompilerScratchFolder(const CompilerScratchFolder&) = delete;
    CompilerScratchFolder& operator=(const CompilerScratchFolder&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    // No folder of a compilation ("velmora-compiled-*") remains.
    bool isEmpty() const;

private:
    platform::testing::TemporaryDirectory folder_;
    platform::testing::ScopedEnvironment environment_;
};

} // namespace platform::coreml::testing
