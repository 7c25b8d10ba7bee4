#include "platform/foundation/JsonCodingError.h"

#include <utility>

namespace platform::foundation {

namespace {
std::string describe(const std::string& message, const std::string& path) {
    return path.empty() ? message : message + " (at \"" + path + "\")";
}
} // namespace

JsonDecodingError::JsonDecodingError(std::string debugDescription, std::string codingPath)
    : std::runtime_error(describe(debugDescription, codingPath)), debugDescription_(std::move(debugDescription)),
      codingPath_(std::move(codingPath)) {}

} // namespace platform::foundation
