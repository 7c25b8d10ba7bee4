/*
 * Carries the values of a config type as plain runtime data, so that the functions declared here
 * need not be templates. Description::of() copies the config's static members into a Description,
 * which the functions that depend on the set take as first argument. load() gives back a Loaded,
 * whose parts ParakeetLanguageModels moves into itself.
 */
#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The work behind `ParakeetLanguageModels<Config>`, on the description's
// values, so that the template stays a thin shell.
namespace korvane::parakeetlanguage {

// The names are views and own no text, so the strings of the config must outlive the description;
// string literals do.
struct Description {
    std::int64_t blankId = 0;
    Repo repo{};
    std::string_view displayName;
    std::string_view loggerCategory;
    std::string_view preprocessorFile;
    std::string_view encoderFile;
    std::string_view decoderFile;
    std::string_view vocabularyFile;
    std::optional<std::string_view> jointFile;
    bool hasInt8Encoder = false;
    // Looked at only when hasInt8Encoder is true; if it is empty then, encoderFile is used for
    // either value of useInt8Encoder.
    std::optional<std::string_view> fp32EncoderFile;

    template <class Config>
    static Description of() {
        // Initialises the members by position, so this order has to follow the declarations above.
        // Swapping two neighbouring file names would still compile.
        return {Config::blankId,          Config::repo,           Config::displayName,    Config::loggerCategory,
                Config::preprocessorFile, Config::encoderFile,    Config::decoderFile,    Config::vocabularyFile,
                Config::jointFile,        Config::hasInt8Encoder, Config::fp32EncoderFile};
    }
};

struct Loaded {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::shared_ptr<const platform::coreml::MLModel> decoder;
    // Null when the description names no joint file; the three models above are never null in what
    // load() returns.
    std::shared_ptr<const platform::coreml::MLModel> joint;
    platform::coreml::MLModelConfiguration configuration;
    std::map<std::int64_t, std::string> vocabulary;
};

const AppLogger& logger(const Description& description);
platform::coreml::MLModelConfiguration defaultConfiguration();
std::filesystem::path defaultCacheDirectory(const Description& description);
std::string_view chosenEncoder(const Description& description, bool useInt8Encoder);
std::string_view encoderLabel(const Description& description, bool useInt8Encoder);
bool modelsExist(const Description& description, const std::filesystem::path& at);
std::filesystem::path download(const Description& description, const std::optional<std::filesystem::path>& to,
                               bool useInt8Encoder, bool downloadBothEncoders, bool force,
                               const DownloadProgressHandler& progressHandler);
Loaded load(const Description& description, const std::filesystem::path& from, bool useInt8Encoder,
            const std::optional<platform::coreml::MLModelConfiguration>& configuration,
            const DownloadProgressHandler& progressHandler);
std::map<std::int64_t, std::string> loadVocabulary(const Description& description, const std::filesystem::path& from);

} // namespace korvane::parakeetlanguage
