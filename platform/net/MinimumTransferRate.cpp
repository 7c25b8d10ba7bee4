/*
 * Builds the time-out error of a transfer that was too slow, keeping the broken rule both as text
 * and as a value.
 */
#include "platform/net/MinimumTransferRate.h"

#include <sstream>

namespace platform::net {

namespace {

// For 1024 bytes and 30 seconds the text ends in "(fewer than 1024 bytes arrived in 30 s)".
std::string describe(const MinimumTransferRate& rate) {
    std::ostringstream text;
    text << "The request timed out. (fewer than " << rate.bytes << " bytes arrived in " << rate.seconds << " s)";
    return text.str();
}

} // namespace

TransferStalledError::TransferStalledError(MinimumTransferRate rate)
    : foundation::DomainError(std::string(foundation::ErrorDomain::url), foundation::URLErrorCode::timedOut,
                              describe(rate)),
      rate_(rate) {}

} // namespace platform::net
