#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::ipc {

// The Parakeet models the worker can install and serve. Every message and the
// ready marker carry a variant as its raw value.
enum class ParakeetModelVariant { v3Int8, ultraInt8 };

constexpr auto jsonNames(ParakeetModelVariant) {
    return std::array{
        std::pair{ParakeetModelVariant::v3Int8, std::string_view("parakeet-tdt-0.6b-v3-int8")},
        std::pair{ParakeetModelVariant::ultraInt8, std::string_view("parakeet-ultra-int8")},
    };
}

std::string_view rawValue(ParakeetModelVariant variant);
// The variant whose raw value is exactly `rawValue`.
std::optional<ParakeetModelVariant> parakeetModelVariantFromRawValue(std::string_view rawValue);

// Name of the model repository under the speech package publisher's
// organisation on the model hub.
std::string_view repositoryName(ParakeetModelVariant variant);
// The pinned model-hub commit the variant's files come from.
std::string_view modelRepositoryRevision(ParakeetModelVariant variant);
// Names the exact file list the worker installs; also the runtime contract
// id a bootstrap must carry for this variant.
std::string_view artifactManifestID(ParakeetModelVariant variant);
// The current marker name first, then names earlier releases wrote.
std::span<const std::string_view> readyMarkerFileNames(ParakeetModelVariant variant);
// The hidden folder beside the model folder in which the worker gathers an
// installation until it is proven: "." + raw value + "-" + revision +
// "-installing". It is there only while an installation is unfinished.
std::string installationFolderName(ParakeetModelVariant variant);

} // namespace velmora::ipc
