#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/OptionClassifier/CuaS1FormsResult.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace korvane {

// Picks, for a context text, the most fitting of 2 to 32 option texts with a
// classifier that reads raw UTF-8 bytes. Holds only a model whose inputs and
// outputs match the classifier's contract; scores run one at a time.
class CuaS1FormsManager {
public:
    static constexpr std::size_t contextByteLimit = 224;
    static constexpr std::size_t optionByteLimit = 96;
    static constexpr std::size_t maximumOptions = 32;

    // Fetches the hub model into `cacheDirectory` (else the default models
    // folder, whose error passes on when the system names none) and loads
    // it. The hub's failures pass on after its own recovery.
    static std::unique_ptr<CuaS1FormsManager> load(const std::optional<std::filesystem::path>& cacheDirectory,
                                                   platform::coreml::MLComputeUnits computeUnits,
                                                   const DownloadProgressHandler& progressHandler = {});
    // Loads a local ".mlmodelc", or a ".mlpackage" compiled first (from a
    // copy free of symbolic links when it has any).
    static std::unique_ptr<CuaS1FormsManager> load(const std::filesystem::path& from,
                                                   platform::coreml::MLComputeUnits computeUnits);
    // Throws CuaS1FormsError::invalidModel when the model breaks the contract.
    explicit CuaS1FormsManager(std::shared_ptr<const platform::coreml::MLModel> model);

    CuaS1FormsResult score(const std::string& context, const std::vector<std::string>& options,
                           std::stop_token stopToken = {});

    // "<application support>/Korvane/Models"; never a shared temporary
    // folder, so the system's error passes on when it names none.
    static std::filesystem::path defaultCacheDirectory();
    static void validateModel(const platform::coreml::MLModelDescription& description);

private:
    std::shared_ptr<const platform::coreml::MLModel> model_;
    std::mutex mutex_;
};

} // namespace korvane
