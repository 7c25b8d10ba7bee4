#pragma once

#include <stdexcept>
#include <string>

namespace platform::coreml {

// Every failure of the ML runtime: a bundle that cannot be read or run, an
// input of the wrong kind, an array that cannot be made.
class MLModelError : public std::runtime_error {
public:
    enum class Code {
        generic,              // a prediction failed inside an operation
        featureType,          // an input or output backing does not fit the description
        io,                   // a bundle file cannot be read
        invalidModel,         // the bundle's text, weights or description are malformed
        unsupportedOperation, // the program uses an operation this runtime does not run
        functionNotFound,     // the configuration names a function the bundle lacks
        invalidArray,         // a multi-array's shape, strides or memory do not fit together
    };

    MLModelError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

    Code code() const noexcept { return code_; }
    std::string localizedDescription() const { return what(); }

private:
    Code code_;
};

} // namespace platform::coreml
