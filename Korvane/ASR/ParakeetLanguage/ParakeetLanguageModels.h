#pragma once

#include "Korvane/ASR/ParakeetLanguage/ParakeetLanguageModelConfig.h"
#include "Korvane/ASR/ParakeetLanguage/ParakeetLanguageModelSupport.h"

namespace korvane {

// The Core ML models of one per-language Parakeet transducer set, described
// by `Config`: found in, checked in and fetched into the repository's model
// folder, loaded with one recovery attempt, with the token vocabulary. The
// package ships no description; callers bring their own.
//
// Downloads and loads work on the parent of the set's folder, where the hub
// keeps the repository under its folder name: a folder given here must be
// named so.
template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::shared_ptr<const platform::coreml::MLModel> decoder;
    // Absent when the description has no joint network.
    std::shared_ptr<const platform::coreml::MLModel> joint;
    platform::coreml::MLModelConfiguration configuration;
    std::map<std::int64_t, std::string> vocabulary;
    std::int64_t blankId = Config::blankId;

    // CPU and Neural Engine, low-precision GPU accumulation allowed.
    static platform::coreml::MLModelConfiguration defaultConfiguration() {
        return parakeetlanguage::defaultConfiguration();
    }
    // "<application support>/Korvane/Models/<repository folder>".
    static std::filesystem::path defaultCacheDirectory() {
        return parakeetlanguage::defaultCacheDirectory(description());
    }
    // Existence only; with two encoder precisions either one will do.
    static bool modelsExist(const std::filesystem::path& at) {
        return parakeetlanguage::modelsExist(description(), at);
    }
    // Fetches and proves the set unless it is present (with `force` the
    // folder goes first, and only a folder named after the repository is
    // removed); returns the folder.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false, const DownloadProgressHandler& progressHandler = {}) {
        return parakeetlanguage::download(description(), to, useInt8Encoder, downloadBothEncoders, force,
                                          progressHandler);
    }
    // AsrModelsError(loadingFailed) when a model is missing from what the
    // hub loaded or the vocabulary is of neither form, (modelNotFound) for a
    // missing vocabulary; hub and file errors are passed on after the
    // recovery.
    static ParakeetLanguageModels
    load(const std::filesystem::path& from, bool useInt8Encoder = true,
         const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
         const DownloadProgressHandler& progressHandler = {}) {
        auto loaded = parakeetlanguage::load(description(), from, useInt8Encoder, configuration, progressHandler);
        return {std::move(loaded.preprocessor),
                std::move(loaded.encoder),
                std::move(loaded.decoder),
                std::move(loaded.joint),
                std::move(loaded.configuration),
                std::move(loaded.vocabulary),
                Config::blankId};
    }
    static ParakeetLanguageModels
    downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt, bool useInt8Encoder = true,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                    const DownloadProgressHandler& progressHandler = {}) {
        const auto folder = download(to, useInt8Encoder, false, false, progressHandler);
        return load(folder, useInt8Encoder, configuration, progressHandler);
    }

private:
    static parakeetlanguage::Description description() { return parakeetlanguage::Description::of<Config>(); }
};

} // namespace korvane
