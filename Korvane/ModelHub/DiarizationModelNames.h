#pragma once

#include "Korvane/ModelHub/LocalVqeChunk.h"
#include "Korvane/ModelHub/LocalVqeVariant.h"
#include "Korvane/ModelHub/Repo.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Model files of the diarizers, the speaker embedder, the voice activity
// detectors, the speech enhancer and the option classifier.
namespace korvane::ModelNames {

// Option classifier.
namespace CuaS1Forms {
inline constexpr std::string_view model = "cua_s1_forms_fp16_options32";
inline constexpr std::string_view modelFile = "cua_s1_forms_fp16_options32.mlmodelc";

const std::set<std::string>& requiredModels();
} // namespace CuaS1Forms

// Classic speaker diarizer.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";

const std::set<std::string>& requiredModels();
} // namespace Diarizer

// Offline diarization pipeline.
namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;

const std::set<std::string>& requiredModels();
} // namespace OfflineDiarizer

// Speaker embedder.
namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor_v2";
inline constexpr std::string_view model = "CamPlusPlus_v2";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor_v2.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus_v2.mlmodelc";

const std::set<std::string>& requiredModels();
} // namespace CampPlus

// FSMN voice activity detector.
namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";

const std::set<std::string>& requiredModels();
} // namespace FsmnVad

// Silero voice activity detector.
namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

const std::set<std::string>& requiredModels();
} // namespace VAD

// Nemotron 3 diarizer.
namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
// The loader keeps this marker in its model folder to tell which weights it
// holds; the catalogue only names it.
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
inline constexpr std::string_view weightsVersionFile = ".korvane-nemotron3-weights";

const std::set<std::string>& requiredAssets();
} // namespace Nemotron3

// Speech enhancer.
namespace LocalVQE {
// "localvqe-v1.3-4.8M" or "localvqe-v1.2-1.3M".
std::string_view modelPrefix(LocalVqeVariant variant);
// "localvqe-v1.3-4.8M-16ms.mlmodelc" and so on.
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
// "v1.3-16ms" and so on.
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
const std::set<std::string>& allModels();
// The one model whose variant key equals the text exactly; all four otherwise.
std::set<std::string> requiredModels(std::optional<std::string_view> variant);
} // namespace LocalVQE

// LS-EEND streaming diarizer.
namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
inline constexpr std::array<Variant, 4> allVariants = {Variant::ami, Variant::callhome, Variant::dihard2,
                                                       Variant::dihard3};

enum class StepSize { step100ms = 1, step200ms, step300ms, step400ms, step500ms };
inline constexpr std::array<StepSize, 5> allStepSizes = {StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                         StepSize::step400ms, StepSize::step500ms};

// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3".
std::string_view name(Variant variant);
std::string_view description(Variant variant);
Repo repo(Variant variant);
// "ls_eend_ami_100ms".
std::string name(Variant variant, StepSize step);
// "100ms/ls_eend_ami_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize step);

constexpr int rawValue(StepSize step) {
    return static_cast<int>(step);
}
// 1 to 5; nothing for any other number.
std::optional<StepSize> stepSizeFromRawValue(int rawValue);
// "100ms" to "500ms".
std::string_view description(StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;

std::vector<std::string> bundle(Variant variant, StepSize step);
const std::vector<std::string>& defaultBundle();
// Every variant at every step: 20 files.
const std::set<std::string>& requiredModels();
} // namespace LSEEND

// Sortformer streaming and offline diarizer.
namespace Sortformer {
enum class ModelPrecision { fp16, palettized };
inline constexpr std::array<ModelPrecision, 2> allModelPrecisions = {ModelPrecision::fp16, ModelPrecision::palettized};

std::string_view rawValue(ModelPrecision precision);
// "v3/fp16" or "v3/palettized".
std::string_view subdirectory(ModelPrecision precision);
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view rawValue);

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
inline constexpr std::array<Variant, 7> allVariants = {
    Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,    Variant::balancedV2_1,
    Variant::highContextV2, Variant::highContextV2_1, Variant::efficientV2_1,
};

std::string_view name(Variant variant);
// "<subdirectory>/<name>.mlmodelc"; without a precision, fp16.
std::string fileName(Variant variant, ModelPrecision precision);
std::string fileName(Variant variant);

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";

std::string bundle(Variant variant);
std::string bundle(Variant variant, ModelPrecision precision);

inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
std::string offlineBundle(ModelPrecision precision);

// The fp16 file of every variant.
const std::set<std::string>& requiredModels();
} // namespace Sortformer

} // namespace korvane::ModelNames
