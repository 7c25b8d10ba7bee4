#pragma once

#include <stdexcept>

namespace platform::coreml::program {

// A program that is well-formed text but cannot be run as written: an
// unknown variable, a missing argument, types that do not fit together.
// The loader adds the line and operation before it reaches the caller.
class ProgramError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform::coreml::program
