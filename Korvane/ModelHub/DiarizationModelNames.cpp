/*
 * Builds the relative file names that the model loaders look for, from the constants and enums in
 * the header. Small functions turn an enum value into a text part, others join the parts into a
 * path, and the required-file sets run the same functions over the enum lists, so a single name
 * and its entry in a set agree. The sets returned by reference are function-local statics, built
 * on first use and unchanged afterwards; nothing here touches the disk.
 */
#include "Korvane/ModelHub/DiarizationModelNames.h"

#include "Korvane/ModelHub/ModelNameSets.h"

#include <initializer_list>

namespace korvane::ModelNames {

using modelnamesets::names;

namespace CuaS1Forms {
const std::set<std::string>& requiredModels() {
    // Initialised once, even when threads race to the first call, so the returned reference stays
    // valid until the program's static objects are destroyed. The other sets returned by reference
    // work the same way.
    static const auto set = names({modelFile});
    return set;
}
} // namespace CuaS1Forms

namespace Diarizer {
const std::set<std::string>& requiredModels() {
    static const auto set = names({segmentationFile, embeddingFile});
    return set;
}
} // namespace Diarizer

namespace OfflineDiarizer {
const std::set<std::string>& requiredModels() {
    // Four compiled models plus the JSON parameter file, which is required on the same footing as
    // the models.
    static const auto set = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}
} // namespace OfflineDiarizer

namespace CampPlus {
const std::set<std::string>& requiredModels() {
    static const auto set = names({preprocessorFile, modelFile});
    return set;
}
} // namespace CampPlus

namespace FsmnVad {
const std::set<std::string>& requiredModels() {
    static const auto set = names({preprocessorFile, scorerFile});
    return set;
}
} // namespace FsmnVad

namespace VAD {
const std::set<std::string>& requiredModels() {
    static const auto set = names({sileroVadFile});
    return set;
}
} // namespace VAD

namespace Nemotron3 {
const std::set<std::string>& requiredAssets() {
    // Holds the two binary tables only; `weightsVersionFile` is not part of the set, so its
    // absence does not make an asset count as missing.
    static const auto set = names({silenceEmbeddingFile, preEncodeProjectionFile});
    return set;
}
} // namespace Nemotron3

namespace LocalVQE {

std::string_view modelPrefix(LocalVqeVariant variant) {
    // Every value other than `v13` takes the second prefix, so a new variant needs its own branch
    // here.
    return variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
}

std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(modelPrefix(variant)) + "-" + std::string(rawValue(chunk)) + ".mlmodelc";
}

std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(rawValue(variant)) + "-" + std::string(rawValue(chunk));
}

// Goes through `modelFile` for each pair of variant and chunk, so a value added to either list
// appears here without further change.
const std::set<std::string>& allModels() {
    static const auto set = [] {
        std::set<std::string> result;
        for (LocalVqeVariant variant : allLocalVqeVariants)
            for (LocalVqeChunk chunk : allLocalVqeChunks) result.insert(modelFile(variant, chunk));
        return result;
    }();
    return set;
}

// Compares the text with the key of each pair. "v1.3-16ms" gives the single file
// "localvqe-v1.3-4.8M-16ms.mlmodelc", while an absent, misspelt or partial key such as "v1.3"
// falls through to the full set instead of failing.
std::set<std::string> requiredModels(std::optional<std::string_view> variant) {
    if (variant) {
        for (LocalVqeVariant candidate : allLocalVqeVariants)
            for (LocalVqeChunk chunk : allLocalVqeChunks)
                if (variantKey(candidate, chunk) == *variant) return {modelFile(candidate, chunk)};
    }
    return allModels();
}

} // namespace LocalVQE

namespace LSEEND {

std::string_view name(Variant variant) {
    switch (variant) {
    case Variant::ami:
        return "ls_eend_ami";
    case Variant::callhome:
        return "ls_eend_ch";
    case Variant::dihard2:
        return "ls_eend_dih2";
    case Variant::dihard3:
        return "ls_eend_dih3";
    }
    // Reached only by a value outside the enumerators, which a cast can produce; it then counts as
    // `dihard3`, the default variant. `repo` falls back to the same variant, so name and
    // repository still match.
    return "ls_eend_dih3";
}

std::string_view description(Variant variant) {
    return name(variant);
}

Repo repo(Variant variant) {
    switch (variant) {
    case Variant::ami:
        return Repo::lseendAmi;
    case Variant::callhome:
        return Repo::lseendCallHome;
    case Variant::dihard2:
        return Repo::lseendDihard2;
    case Variant::dihard3:
        return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::string name(Variant variant, StepSize step) {
    return std::string(name(variant)) + "_" + std::string(description(step));
}

// The step appears twice, as folder and as suffix: `callhome` at 200 ms gives
// "200ms/ls_eend_ch_200ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) {
    return std::string(description(step)) + "/" + name(variant, step) + ".mlmodelc";
}

std::optional<StepSize> stepSizeFromRawValue(int value) {
    // The bounds must follow the enumerators, which run from 1 to 5. The check comes before the
    // cast because the cast itself accepts any int.
    if (value < 1 || value > 5) return std::nullopt;
    return static_cast<StepSize>(value);
}

std::string_view description(StepSize step) {
    switch (step) {
    case StepSize::step100ms:
        return "100ms";
    case StepSize::step200ms:
        return "200ms";
    case StepSize::step300ms:
        return "300ms";
    case StepSize::step400ms:
        return "400ms";
    case StepSize::step500ms:
        return "500ms";
    }
    return "100ms";
}

std::vector<std::string> bundle(Variant variant, StepSize step) {
    return {fileName(variant, step)};
}

// With the defaults this is the one entry "100ms/ls_eend_dih3_100ms.mlmodelc".
const std::vector<std::string>& defaultBundle() {
    static const auto list = bundle(defaultVariant, defaultStep);
    return list;
}

const std::set<std::string>& requiredModels() {
    static const auto set = [] {
        std::set<std::string> result;
        for (Variant variant : allVariants)
            for (StepSize step : allStepSizes) result.insert(fileName(variant, step));
        return result;
    }();
    return set;
}

} // namespace LSEEND

namespace Sortformer {

std::string_view rawValue(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}

std::string_view subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

// Matches the exact text of `rawValue`, so "FP16" or an empty text gives nothing.
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text) {
    for (ModelPrecision precision : allModelPrecisions)
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

std::string_view name(Variant variant) {
    switch (variant) {
    case Variant::fastV2:
        return "Sortformer_v2";
    case Variant::fastV2_1:
        return "Sortformer_v2.1";
    case Variant::balancedV2:
        return "SortformerVuvudoLow_v2";
    case Variant::balancedV2_1:
        return "SortformerVuvudoLow_v2.1";
    case Variant::highContextV2:
        return "SortformerVuvudoHigh_v2";
    case Variant::highContextV2_1:
        return "SortformerVuvudoHigh_v2.1";
    case Variant::efficientV2_1:
        return "SortformerEfficient_v2.1";
    }
    // A value outside the enumerators gets the name of `defaultVariant`.
    return "Sortformer_v2.1";
}

// `balancedV2` with `palettized` gives "v3/palettized/SortformerVuvudoLow_v2.mlmodelc"; the file
// name is the same for both precisions and only the folder tells them apart.
std::string fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

std::string fileName(Variant variant) {
    return fileName(variant, ModelPrecision::fp16);
}

std::string bundle(Variant variant) {
    return fileName(variant);
}

std::string bundle(Variant variant, ModelPrecision precision) {
    return fileName(variant, precision);
}

// The offline model is not a `Variant`, so it is reached only through this function and is absent
// from `requiredModels`.
std::string offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

const std::set<std::string>& requiredModels() {
    static const auto set = [] {
        std::set<std::string> result;
        // The folder is spelled out here and must stay equal to
        // `subdirectory(ModelPrecision::fp16)`, or the set would list paths that `fileName` never
        // produces.
        for (Variant variant : allVariants) result.insert("v3/fp16/" + std::string(name(variant)) + ".mlmodelc");
        return result;
    }();
    return set;
}

} // namespace Sortformer

} // namespace korvane::ModelNames
