#pragma once

#include <string>
#include <system_error>

namespace platform::foundation {

// A failed system call, carrying the error number it left. It has no text of
// its own beyond the system's description of that number.
class PosixError : public std::system_error {
public:
    explicit PosixError(int code);

    // Captures errno right after a failed call; an errno of 0 (a call that
    // failed without saying why) becomes EIO.
    static PosixError fromErrno();

    int code() const noexcept { return std::system_error::code().value(); }
    std::string localizedDescription() const { return what(); }
};

} // namespace platform::foundation
