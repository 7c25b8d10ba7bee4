#pragma once

#include "worker-protocol/ParakeetModelVariant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::worker {

// One pinned model file: where it lies below the model folder, its exact
// size and its SHA-256 as 64 lower-case hexadecimal digits.
struct ModelArtifact {
    // Components separated by "/".
    std::string relativePath;
    std::int64_t byteCount = 0;
    std::string sha256;

    // The variant's manifest as built into this program, in the order every
    // walk over it follows.
    static const std::vector<ModelArtifact>& approvedManifest(ipc::ParakeetModelVariant variant);
    // True while a digest of the built-in manifests is still the placeholder
    // of the pins file; such a program never accepts an installed model.
    static bool manifestsHavePlaceholders();

    bool operator==(const ModelArtifact&) const = default;
};

} // namespace velmora::worker
