#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/net/MinimumTransferRate.h"
#include "platform/net/URLSession.h"
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"
#include "worker-protocol/ParakeetModelDownloadPolicy.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Where the custom-words model goes, where it comes from, and how it is
// fetched.
struct CustomWordsBoostModelStoreConfiguration {
    std::filesystem::path directoryURL;
    ipc::AutomaticLanguageIDModelDescriptor model;
    std::string sourceURL;
    std::int64_t chunkByteCount = 8388608;
    // Seconds allowed for one chunk request.
    double requestTimeout = 120.0;
    // Seconds all chunk requests of one installation may take together.
    double resourceTimeout = 21600.0;
    // The slowest a chunk may arrive: fewer bytes in a window end its
    // attempt as timed out, which is retried like any time-out. The main
    // model's rule, 1 MiB in 120 s; without it a server sending a byte now
    // and then would hold a chunk until the whole budget above is spent.
    platform::net::MinimumTransferRate minimumTransferRate{ipc::ParakeetModelDownloadPolicy::stallMinimumBytes,
                                                           ipc::ParakeetModelDownloadPolicy::stallWindow};
    // Pause before each further attempt of a chunk, in seconds.
    std::vector<double> retryDelays = {2.0, 5.0};
    // What the transfers of one installation go through.
    std::function<platform::net::URLSession()> makeSession;
    // Free space at a folder, absent when it cannot be read.
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> availableBytes;
    // Times the pauses between attempts.
    std::shared_ptr<platform::dispatch::Clock> clock;

    // The contract's model from the model hub into
    // "<application support>/Velmora/Models/custom-words".
    static CustomWordsBoostModelStoreConfiguration live();
    // The free space of the volume at `folder` for an unprivileged user.
    static std::optional<std::int64_t> volumeAvailableBytes(const std::filesystem::path& folder);
};

} // namespace velmora
