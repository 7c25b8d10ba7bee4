#pragma once

#include <filesystem>

namespace platform::coreml::package {

// Compiles an uncompiled model (`X.mlpackage/` or a bare `X.mlmodel` that
// references no weight file) into a bundle `X.mlmodelc/` the runtime loads:
// the program as `model.mil`, the weight files copied unchanged, a
// `metadata.json` from the model's description and the placeholder side
// files a model cache looks for. The bundle is written into a fresh private
// folder (0700) whose path is returned; the input is never changed.
//
// The input is untrusted: every failure throws ModelPackageError naming what
// was wrong (MLModelError from the caller's side), and leaves nothing behind.
std::filesystem::path compileModelPackage(const std::filesystem::path& model);

} // namespace platform::coreml::package
