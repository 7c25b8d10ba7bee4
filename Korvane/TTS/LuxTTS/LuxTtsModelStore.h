#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/LuxTTS/LuxTtsTokenizer.h"
#include "platform/coreml/MLComputeUnits.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::coreml {
class MLModel;
struct MLModelConfiguration;
} // namespace platform::coreml

namespace korvane {

// The LuxTTS models of one cache folder: the variant's text encoder and
// flow-matching decoder with the token table, loaded together, and the two
// fixed-shape vocoders, each loaded on its first request. Operations may be
// called from several threads; the state sits behind a lock that is never
// held while files are fetched or models load, so other operations run (and
// see the store as it was) while a load waits.
class LuxTtsModelStore {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride = std::nullopt);
    ~LuxTtsModelStore();
    LuxTtsModelStore(const LuxTtsModelStore&) = delete;
    LuxTtsModelStore& operator=(const LuxTtsModelStore&) = delete;

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const std::string& variant() const { return variant_; }
    const std::optional<platform::coreml::MLComputeUnits>& computeUnitsOverride() const {
        return computeUnitsOverride_;
    }

    // Returns at once when the encoder is loaded; otherwise makes sure the
    // files are there and loads encoder, decoder and token table. A failure
    // assigns nothing, so the store is never half loaded and the next call
    // tries again.
    void loadIfNeeded(const DownloadProgressHandler& progressHandler = {});

    // The loaded values; LuxTtsError.notInitialized when absent.
    Model textEncoder() const;
    Model fmDecoder() const;
    LuxTtsTokenizer tokenizer() const;
    std::optional<LuxTtsTokenizer> loadedTokenizer() const;
    std::optional<std::filesystem::path> repoDirectory() const;

    // The vocoder of a frame bucket: "vocoder/Vocoder282.mlmodelc" for 282,
    // "vocoder/Vocoder555.mlmodelc" for any other bucket, loaded once and
    // kept under the bucket asked for. Needs the repository folder of a load
    // (notInitialized otherwise).
    Model vocoder(std::int64_t bucket);

    // Forgets models, vocoders and token table; the repository folder stays,
    // so vocoders may still load and the next loadIfNeeded loads again.
    void unload();

    // The units of the encoder and decoder, and of the vocoders.
    platform::coreml::MLComputeUnits encoderDecoderComputeUnits() const;
    platform::coreml::MLComputeUnits vocoderComputeUnits() const;

private:
    Model loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                    const platform::coreml::MLModelConfiguration& config) const;

    AppLogger logger_{"LuxTtsModelStore"};
    std::optional<std::filesystem::path> directory_;
    std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride_;
    std::string variant_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    Model textEncoderModel_;
    Model fmDecoderModel_;
    std::map<std::int64_t, Model> vocoderModels_;
    std::optional<LuxTtsTokenizer> loadedTokenizer_;
};

} // namespace korvane
