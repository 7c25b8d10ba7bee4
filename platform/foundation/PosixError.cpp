/*
 * Wraps an error number as a system_error in the generic category, with zero and negative codes
 * turned into EIO.
 */
#include "platform/foundation/PosixError.h"

#include <cerrno>

namespace platform::foundation {

namespace {
int knownOrEio(int code) {
    return code > 0 ? code : EIO;
}
} // namespace

PosixError::PosixError(int code) : std::system_error(std::error_code(knownOrEio(code), std::generic_category())) {}

PosixError PosixError::fromErrno() {
    return PosixError(errno);
}

} // namespace platform::foundation
