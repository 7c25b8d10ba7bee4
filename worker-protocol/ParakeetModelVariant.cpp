/*
 * Maps each model variant to its names, pinned revision, manifest and marker files. The pinned
 * values come from ParakeetRuntimeContract, and the switches here choose between its two sets. A
 * new variant needs a case in each switch as well as a JSON name.
 */
#include "worker-protocol/ParakeetModelVariant.h"

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

namespace velmora::ipc {

std::string_view rawValue(ParakeetModelVariant variant) {
    return platform::foundation::jsonRawValue(variant);
}

std::optional<ParakeetModelVariant> parakeetModelVariantFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<ParakeetModelVariant>(rawValue);
}

std::string_view repositoryName(ParakeetModelVariant variant) {
    switch (variant) {
    case ParakeetModelVariant::v3Int8:
        return "parakeet-tdt-0.6b-v3-coreml";
    case ParakeetModelVariant::ultraInt8:
        return "parakeet-ultra-coreml";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new enumerator is not handled.
    return {};
}

std::string_view modelRepositoryRevision(ParakeetModelVariant variant) {
    switch (variant) {
    case ParakeetModelVariant::v3Int8:
        return ParakeetRuntimeContract::modelRepositoryRevision;
    case ParakeetModelVariant::ultraInt8:
        return ParakeetRuntimeContract::ultraModelRepositoryRevision;
    }
    return {};
}

std::string_view artifactManifestID(ParakeetModelVariant variant) {
    switch (variant) {
    case ParakeetModelVariant::v3Int8:
        return ParakeetRuntimeContract::artifactManifestID();
    case ParakeetModelVariant::ultraInt8:
        return ParakeetRuntimeContract::ultraArtifactManifestID();
    }
    return {};
}

std::span<const std::string_view> readyMarkerFileNames(ParakeetModelVariant variant) {
    // Static because the returned span only points at the array, which must outlive the call.
    static constexpr std::array ultraNames{ParakeetRuntimeContract::ultraReadyMarkerFileName};
    switch (variant) {
    case ParakeetModelVariant::v3Int8:
        return ParakeetRuntimeContract::compatibleReadyMarkerFileNames();
    case ParakeetModelVariant::ultraInt8:
        return ultraNames;
    }
    return {};
}

// The revision is part of the name, so installations of different revisions gather in separate
// folders. For ultraInt8 the name starts with ".parakeet-ultra-int8-".
std::string installationFolderName(ParakeetModelVariant variant) {
    return "." + std::string(rawValue(variant)) + "-" + std::string(modelRepositoryRevision(variant)) + "-installing";
}

} // namespace velmora::ipc
