#pragma once

#include "Korvane/ModelHub/Repo.h"

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The Parakeet token-and-duration transducer models the recognizer can run.
// Every property is a fixed function of the case.
enum class AsrModelVersion { v2, v3, redux, ultra, vireon2, vireon25, tamsel3, tamsel3Clean, tdtCtc110m, tdtJa };

inline constexpr std::array<AsrModelVersion, 10> allAsrModelVersions = {
    AsrModelVersion::v2,         AsrModelVersion::v3,       AsrModelVersion::redux,   AsrModelVersion::ultra,
    AsrModelVersion::vireon2,    AsrModelVersion::vireon25, AsrModelVersion::tamsel3, AsrModelVersion::tamsel3Clean,
    AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};

// The seven cases from v3 to tamsel3Clean.
bool isV3Family(AsrModelVersion version);
// Layers of the prediction network's recurrent state.
int decoderLayers(AsrModelVersion version);
// Token id of the blank symbol; the vocabulary's tokens lie below it.
int blankId(AsrModelVersion version);
// Width of one encoder output frame.
int encoderHiddenSize(AsrModelVersion version);
// Only tdtCtc110m: its preprocessor computes mel features and encoder frames
// in one model.
bool hasFusedEncoder(AsrModelVersion version);
// The model-hub repository the version's files come from.
Repo repo(AsrModelVersion version);
// The repository's folder name: where the version's files lie below the
// models folder.
std::string_view folderName(AsrModelVersion version);
// The name platform messages use; only the versions that need a newer
// runtime have one.
std::optional<std::string_view> displayName(AsrModelVersion version);

} // namespace korvane
