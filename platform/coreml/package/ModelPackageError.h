#pragma once

#include <stdexcept>

namespace platform::coreml::package {

// A model package or model file that cannot be compiled: a missing or
// malformed manifest, a protobuf that breaks its own encoding, a model of
// another type, a name or weight reference the bundle could not hold.
class ModelPackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform::coreml::package
