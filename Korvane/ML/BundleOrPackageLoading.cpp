/*
 * Loads a model by name, preferring a compiled bundle on disk and compiling the package only when
 * there is none. The two lookup functions differ in how they report absence: one returns nullptr,
 * the other turns that into an error.
 */
#include "Korvane/ML/BundleOrPackageLoading.h"

#include "Korvane/ASR/ASRError.h"

#include <string>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLModel;

std::shared_ptr<const MLModel> compileAndLoad(const fs::path& uncompiled,
                                              const platform::coreml::MLModelConfiguration& configuration) {
    const fs::path bundle = MLModel::compileModel(uncompiled);
    // The loaded model keeps its weights mapped, so the folder can go at once.
    struct RemoveCompiled {
        // The bundle's parent, so the whole temporary folder goes and not just the bundle in it.
        fs::path folder;
        ~RemoveCompiled() {
            std::error_code ignored;
            // The error_code overload reports failure without throwing; an exception leaving this
            // destructor would end the process.
            fs::remove_all(folder, ignored);
        }
    } removeCompiled{bundle.parent_path()};
    // The model is built before removeCompiled is destroyed, so the files exist throughout
    // loading, and a throwing constructor still triggers the removal.
    return std::make_shared<const MLModel>(bundle, configuration);
}

std::shared_ptr<const MLModel> loadBundleOrPackage(const fs::path& folder, std::string_view name,
                                                   const platform::coreml::MLModelConfiguration& configuration) {
    const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
    if (fs::exists(compiled)) return std::make_shared<const MLModel>(compiled, configuration);
    const fs::path package = folder / (std::string(name) + ".mlpackage");
    if (!fs::exists(package)) return nullptr;
    return compileAndLoad(package, configuration);
}

std::shared_ptr<const MLModel> requireBundleOrPackage(const fs::path& folder, std::string_view name,
                                                      const platform::coreml::MLModelConfiguration& configuration,
                                                      std::string_view family) {
    auto model = loadBundleOrPackage(folder, name, configuration);
    if (model == nullptr)
        throw ASRError::processingFailed(std::string(family) + " model not found: " + std::string(name));
    return model;
}

} // namespace korvane
