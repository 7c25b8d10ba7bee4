// Prints the manifest block of VelmoraParakeetWorker/pins/ParakeetManifestPins.cmake
// for a model folder: for every file the worker's manifest of the variant
// names, in manifest order, its size and SHA-256 as found in the folder.
//
//   VelmoraParakeetPins <variant> <model folder>
//
// <variant> is "parakeet-tdt-0.6b-v3-int8" or "parakeet-ultra-int8". The
// folder must hold the files of the model repository at the pinned revision.

#include "VelmoraParakeetWorker/ModelArtifact.h"
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "platform/foundation/DomainError.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

using velmora::ipc::ParakeetModelVariant;
using velmora::worker::ModelArtifact;
using velmora::worker::ParakeetWorkerMain;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s parakeet-tdt-0.6b-v3-int8|parakeet-ultra-int8 <model folder>\n", argv[0]);
        return 64;
    }
    const auto variant = velmora::ipc::parakeetModelVariantFromRawValue(argv[1]);
    if (!variant) {
        std::fprintf(stderr, "unknown model variant \"%s\"\n", argv[1]);
        return 64;
    }
    const std::filesystem::path folder = argv[2];
    const char* listName = *variant == ParakeetModelVariant::ultraInt8 ? "VELMORA_PARAKEET_ULTRA_MANIFEST"
                                                                       : "VELMORA_PARAKEET_V3_MANIFEST";
    std::string entries;
    std::int64_t total = 0;
    std::size_t count = 0;
    for (const ModelArtifact& pinned : ModelArtifact::approvedManifest(*variant)) {
        const std::filesystem::path file = folder / pinned.relativePath;
        // The worker accepts only regular files, so the pins are taken only from such.
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            std::fprintf(stderr, "%s: no regular file\n", file.c_str());
            return 1;
        }
        std::string digest;
        try {
            digest = ParakeetWorkerMain::sha256(file);
        } catch (...) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(),
                         platform::foundation::localizedDescription(std::current_exception()).c_str());
            return 1;
        }
        const auto size = static_cast<std::int64_t>(status.st_size);
        entries += "    \"" + pinned.relativePath + "|" + std::to_string(size) + "|" + digest + "\"\n";
        total += size;
        ++count;
    }
    std::printf("# %s: %zu files, %lld bytes.\nif(NOT DEFINED %s)\n  set(%s\n%s  )\nendif()\n", argv[1], count,
                static_cast<long long>(total), listName, listName, entries.c_str());
    return 0;
}
