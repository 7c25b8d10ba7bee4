#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// Why an ARPA language model could not be loaded.
class ARPAError : public Error {
public:
    enum class Kind { cannotOpen };

    static ARPAError cannotOpen(std::string path);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    std::string_view typeName() const noexcept override { return "ARPAError"; }

private:
    ARPAError(Kind kind, std::string path);

    Kind kind_;
    std::string path_;
};

} // namespace korvane
