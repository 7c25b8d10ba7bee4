#pragma once

// The generated fixture model sets on a loopback hub, at the addresses from
// which the worker's test flavour fetches them: every file of a variant's
// fixture folder below its repository and pinned revision.

#include "platform/testing/LoopbackHub.h"
#include "worker-protocol/ParakeetModelVariant.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace velmora::worker::testing {

// The hub path of one file of a variant's model.
inline std::string fixtureHubPath(ipc::ParakeetModelVariant variant, std::string_view relativePath) {
    return platform::testing::LoopbackHub::resolvePath("Brellwick/" + std::string(ipc::repositoryName(variant)),
                                                       ipc::modelRepositoryRevision(variant), relativePath);
}

// Serves both variants from `fixtureModels`, the folder that holds the
// fixture model folders ("parakeet-tdt-0.6b-v3", "parakeet-ultra").
inline void serveFixtureModels(platform::testing::LoopbackHub& hub, const std::filesystem::path& fixtureModels) {
    namespace fs = std::filesystem;
    for (const auto variant : {ipc::ParakeetModelVariant::v3Int8, ipc::ParakeetModelVariant::ultraInt8}) {
        const fs::path fixture =
            fixtureModels / (variant == ipc::ParakeetModelVariant::v3Int8 ? "parakeet-tdt-0.6b-v3" : "parakeet-ultra");
        for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            hub.putResource(fixtureHubPath(variant, fs::relative(entry.path(), fixture).generic_string()),
                            platform::testing::HostedFile{std::move(content)});
        }
    }
}

} // namespace velmora::worker::testing
