/*
 * Sets up a LoopbackHub with the files of one variant's approved manifest, read from the generated
 * fixture folder, and gives tests the matching paths, contents and recorded ranges. Construction
 * registers every file under the variant's repository and pinned revision; the path helper
 * resolves to the same address, so faults and request lookups hit the file that was registered.
 * The hub member is open to tests, which script faults on it or replace a file.
 */
#pragma once

#include "VelmoraParakeetWorker/ModelArtifact.h"
#include "WorkerProcess.h"

#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/ParakeetModelVariant.h"

#include <stdexcept>
#include <string>
#include <vector>

// A loopback model hub that serves the generated fixture model files at the
// addresses the worker fetches them from.
namespace velmora::worker::testing {

// The encoder's weights in a model folder.
inline constexpr const char* encoderWeights = "Encoder.mlmodelc/weights/weight.bin";

inline std::string fixtureFolderName(ipc::ParakeetModelVariant variant) {
    return variant == ipc::ParakeetModelVariant::ultraInt8 ? "parakeet-ultra" : "parakeet-tdt-0.6b-v3";
}

// Searches the manifest in order and returns its own entry, not a copy. An unknown path throws, so
// a misspelt name in a test cannot pass for an empty result.
inline const ModelArtifact& artifactNamed(ipc::ParakeetModelVariant variant, const std::string& relativePath) {
    for (const ModelArtifact& artifact : ModelArtifact::approvedManifest(variant))
        if (artifact.relativePath == relativePath) return artifact;
    throw std::invalid_argument("no such artifact: " + relativePath);
}

struct FixtureHub {
    explicit FixtureHub(ipc::ParakeetModelVariant variant = ipc::ParakeetModelVariant::v3Int8) : variant(variant) {
        // Going by the manifest and not by the folder means that a fixture file no manifest names
        // is not served.
        for (const ModelArtifact& artifact : ModelArtifact::approvedManifest(variant))
            hub.putFile(repository(), ipc::modelRepositoryRevision(variant), artifact.relativePath,
                        platform::testing::HostedFile{platform::testing::readFile(
                            fixtureModels() / fixtureFolderName(variant) / artifact.relativePath)});
    }

    std::string repository() const { return "Brellwick/" + std::string(ipc::repositoryName(variant)); }
    std::string path(const std::string& relativePath) const {
        return platform::testing::LoopbackHub::resolvePath(repository(), ipc::modelRepositoryRevision(variant),
                                                           relativePath);
    }
    // Reads the fixture folder, not the hub: after a test has replaced a hosted file with altered
    // bytes, this still returns the right ones.
    std::string content(const std::string& relativePath) const {
        return platform::testing::readFile(fixtureModels() / fixtureFolderName(variant) / relativePath);
    }
    // The Range values of the requests for one file, in order.
    std::vector<std::string> ranges(const std::string& relativePath) const {
        std::vector<std::string> values;
        // A request without a Range header appears as "(none)" and is not dropped, so an unwanted
        // plain fetch breaks the comparison.
        for (const auto& request : hub.requests(path(relativePath)))
            values.push_back(request.header("Range").value_or("(none)"));
        return values;
    }

    ipc::ParakeetModelVariant variant;
    platform::testing::LoopbackHub hub;
};

} // namespace velmora::worker::testing
