#pragma once

#include "Korvane/Error.h"

#include <filesystem>
#include <string>

namespace korvane {

// A "vocab.json" that parses as JSON but is not an id-to-piece table.
class TokenizerError : public Error {
public:
    TokenizerError(std::filesystem::path path, std::string reason);

    const std::filesystem::path& path() const { return path_; }
    std::string_view typeName() const noexcept override { return "TokenizerError"; }

private:
    std::filesystem::path path_;
};

} // namespace korvane
