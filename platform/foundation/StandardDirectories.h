#pragma once

#include <filesystem>
#include <stdexcept>

namespace platform::foundation {

class StandardDirectoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's home folder: $HOME when it is an absolute path, otherwise the
// password database. Throws StandardDirectoryError when there is none.
std::filesystem::path homeDirectory();

// Where the user's application data lives: $XDG_DATA_HOME when it is an
// absolute path, otherwise ~/.local/share (home from $HOME, else the
// password database). Throws StandardDirectoryError when there is no home.
std::filesystem::path applicationSupportDirectory();

} // namespace platform::foundation
