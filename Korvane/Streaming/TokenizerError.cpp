/*
 * Builds the message from the path before the path moves into its member.
 */
#include "Korvane/Streaming/TokenizerError.h"

#include <utility>

namespace korvane {

TokenizerError::TokenizerError(std::filesystem::path path, std::string reason)
    : Error("Invalid vocabulary " + path.string() + ": " + reason), path_(std::move(path)) {}

} // namespace korvane
