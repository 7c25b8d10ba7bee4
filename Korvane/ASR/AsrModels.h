#pragma once

#include "Korvane/ASR/AsrModelVersion.h"
#include "Korvane/ASR/EncoderLadderFunction.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/ParakeetEncoderPrecision.h"
#include "Korvane/Shared/ASRConstants.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace korvane {

// One loaded Parakeet model set. The models are shared: every copy of the
// value (the recognizer and its clones) uses the same loaded models.
class AsrModels {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    // Throws std::invalid_argument when the preprocessor, decoder or joint
    // is missing.
    AsrModels(Model encoder, Model preprocessor, Model decoder, Model joint, Model ctcHead,
              std::vector<EncoderLadderFunction> encoderLadder, platform::coreml::MLModelConfiguration configuration,
              TokenVocabulary vocabulary, AsrModelVersion version);

    // Absent for the fused front end.
    const Model& encoder() const { return encoder_; }
    // The mel front end; for the fused front end also the encoder.
    const Model& preprocessor() const { return preprocessor_; }
    const Model& decoder() const { return decoder_; }
    const Model& joint() const { return joint_; }
    // Only ever loaded for tdtCtc110m.
    const Model& ctcHead() const { return ctcHead_; }
    // Ascending by length; empty when the encoder has no shorter functions.
    const std::vector<EncoderLadderFunction>& encoderLadder() const { return encoderLadder_; }
    // Its compute units are the set's default ones.
    const platform::coreml::MLModelConfiguration& configuration() const { return configuration_; }
    const TokenVocabulary& vocabulary() const { return vocabulary_; }
    AsrModelVersion version() const { return version_; }

    // Every version but tdtCtc110m.
    bool usesSplitFrontend() const;

    // The v2 set.
    static const std::set<std::string>& requiredModelNames();

    // The version whose folder name is the location's last component, else
    // the first whose folder name occurs anywhere in its path (compared in
    // lower case, longer names before their prefixes).
    static std::optional<AsrModelVersion> inferredVersion(const std::filesystem::path& location);

    // Every prediction allocates its own outputs.
    static platform::coreml::MLPredictionOptions optimizedPredictionOptions();

    // Whether the version's required bundles and its vocabulary are complete
    // in the folder's parent under the version's folder name.
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);
    // The same for the version the folder names (v3 when none) at int8.
    static bool modelsExist(const std::filesystem::path& directory);

    // Throws AsrModelsError::loadingFailed for a version that needs the
    // iOS 18 runtime on a host without it.
    static void checkPlatformSupport(AsrModelVersion version);
    // The requested units when given, else the configuration's; vireon25
    // never runs its encoder on the neural engine (throws loadingFailed).
    static platform::coreml::MLComputeUnits
    resolvedEncoderComputeUnits(AsrModelVersion version, platform::coreml::MLComputeUnits configuration,
                                std::optional<platform::coreml::MLComputeUnits> requested);
    // Neural engine with CPU, low-precision GPU accumulation allowed.
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    // CPU only when the environment holds "CI" (even empty), else neural
    // engine with CPU.
    static platform::coreml::MLModelConfiguration optimizedConfiguration(bool enableFP16);

    // Loads the set from `directory`, which must carry the version's folder
    // name: every bundle through the model hub (which fetches missing files
    // unless offline and mends a broken cache), the encoder ladder, the CTC
    // head of tdtCtc110m when there is one, and the vocabulary.
    static AsrModels load(const std::filesystem::path& directory,
                          const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler = {}, std::stop_token stopToken = {});

    // The shorter functions of a multifunction encoder bundle ("enc_<ms>ms"),
    // reusing the default encoder where the length matches. Never fails;
    // empty when there is no ladder.
    static std::vector<EncoderLadderFunction> loadEncoderLadder(const std::filesystem::path& encoderBundle,
                                                                platform::coreml::MLComputeUnits computeUnits,
                                                                const Model& defaultEncoder);

    // The version's folder in the package's models folder.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // Fetches the set into `to` (the version's default cache folder when
    // absent) and returns that folder: nothing is fetched when it is
    // complete at the expected revision, unless `force` removes it first.
    // Every bundle goes through the model hub's load, which fetches the
    // repository when anything is missing; a vocabulary the hub left out is
    // fetched on its own.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, bool force,
                                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                          std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stopToken = {});
    // `download` without force, then `load` from the folder it returns.
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                     const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler = {},
                                     std::stop_token stopToken = {});
    // `load` from the version's default cache folder at int8.
    static AsrModels loadFromCache(const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                   AsrModelVersion version,
                                   std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler = {}, std::stop_token stopToken = {});
    // `load` of v3 at int8 from `from`, or from the v3 repository's default
    // cache folder.
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& from,
                                          const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                          std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stopToken = {});
    // Throws ASRError::unsupportedPlatform on a host that cannot run the
    // models; elsewhere tells whether the set is complete in the version's
    // default cache folder.
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);

    // Loads a plain folder directly: no model hub, no ladder, no recovery.
    static AsrModels loadLocal(const std::filesystem::path& directory, AsrModelVersion version,
                               const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits);

private:
    // Fetches the set's vocabulary from the hub when it is missing beside
    // the bundles in the version's folder.
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDir, std::stop_token stopToken);
    static TokenVocabulary parseVocabulary(const std::filesystem::path& path);
    static TokenVocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);

    Model encoder_;
    Model preprocessor_;
    Model decoder_;
    Model joint_;
    Model ctcHead_;
    std::vector<EncoderLadderFunction> encoderLadder_;
    platform::coreml::MLModelConfiguration configuration_;
    TokenVocabulary vocabulary_;
    AsrModelVersion version_;
};

} // namespace korvane
