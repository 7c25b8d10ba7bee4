#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace korvane {

// Compiles an uncompiled model (a package `X.mlpackage` or a bare model file)
// and loads the result. The compiled bundle, which holds a copy of the
// weights, lives in a private temporary folder of its own; that folder is
// removed once the model is loaded or the load has failed, so the next load
// compiles again. Compilation and loading errors are thrown.
std::shared_ptr<const platform::coreml::MLModel>
compileAndLoad(const std::filesystem::path& uncompiled, const platform::coreml::MLModelConfiguration& configuration);

// The model `name` of a model folder: its compiled bundle `<name>.mlmodelc`,
// or else its package `<name>.mlpackage` compiled first; nullptr when the
// folder holds neither. Compilation and loading errors are thrown.
std::shared_ptr<const platform::coreml::MLModel>
loadBundleOrPackage(const std::filesystem::path& folder, std::string_view name,
                    const platform::coreml::MLModelConfiguration& configuration);

// The same, for a model a family cannot do without: a folder holding neither
// form is `ASRError.processingFailed("<family> model not found: <name>")`.
std::shared_ptr<const platform::coreml::MLModel>
requireBundleOrPackage(const std::filesystem::path& folder, std::string_view name,
                       const platform::coreml::MLModelConfiguration& configuration, std::string_view family);

} // namespace korvane
