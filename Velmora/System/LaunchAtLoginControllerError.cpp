/*
 * Turns each kind of login item failure into a fixed English message for the base error and keeps
 * the kind, on which equality rests.
 */
#include "Velmora/System/LaunchAtLoginControllerError.h"

namespace velmora {

namespace {

const char* describe(LaunchAtLoginControllerError::Kind kind) {
    switch (kind) {
    case LaunchAtLoginControllerError::Kind::serviceUnavailable:
        return "The login item service cannot find the application.";
    case LaunchAtLoginControllerError::Kind::stateDidNotChange:
        return "The login item did not change.";
    }
    // Only a value outside the enumeration gets here.
    return "The login item did not change.";
}

} // namespace

LaunchAtLoginControllerError::LaunchAtLoginControllerError(Kind kind) : velmora::Error(describe(kind)), kind_(kind) {}

} // namespace velmora
