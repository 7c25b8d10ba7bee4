/*
 * Builds the voice activity errors through named factories, with the message fixed at construction
 * from the kind and, for processing failures, the detail.
 */
#include "Korvane/VAD/VadError.h"

#include <utility>

namespace korvane {

namespace {

std::string describe(VadError::Kind kind, const std::string& detail) {
    switch (kind) {
    case VadError::Kind::notInitialized:
        return "VAD system not initialized";
    case VadError::Kind::modelLoadingFailed:
        return "Failed to load VAD model";
    case VadError::Kind::modelProcessingFailed:
        return "Model processing failed: " + detail;
    }
    // Reached only by a value outside the enumerators, since each named kind returns above.
    return {};
}

} // namespace

// The base is initialised first, so describe() reads the detail before it is moved into detail_.
VadError::VadError(Kind kind, std::string detail)
    : Error(describe(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

VadError VadError::notInitialized() {
    return VadError(Kind::notInitialized, {});
}

VadError VadError::modelLoadingFailed() {
    return VadError(Kind::modelLoadingFailed, {});
}

VadError VadError::modelProcessingFailed(std::string detail) {
    return VadError(Kind::modelProcessingFailed, std::move(detail));
}

} // namespace korvane
