/*
 * Builds the error for an unreadable language model file, keeping the path beside the message.
 */
#include "Korvane/VocabularyBoosting/ARPAError.h"

#include <utility>

namespace korvane {

// The base is built first, so the message copies the path before it is moved away.
ARPAError::ARPAError(Kind kind, std::string path)
    : Error("Cannot open ARPA file: " + path), kind_(kind), path_(std::move(path)) {}

ARPAError ARPAError::cannotOpen(std::string path) {
    return ARPAError(Kind::cannotOpen, std::move(path));
}

} // namespace korvane
