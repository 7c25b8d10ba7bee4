/*
 * Builds the folder and message names of a session and tests the names of requests. Requests and
 * responses share one builder, so the two names of an exchange differ only in their prefix.
 */
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <cstdio>

namespace velmora::ipc {

namespace {

std::string messageFileName(std::string_view prefix, std::uint64_t sequence, const platform::foundation::Uuid& id) {
    // Twenty digits, as in 18446744073709551615, the largest 64-bit value, plus the terminating
    // zero.
    char digits[21];
    // Sequence 7 becomes 00000000000000000007; the cast gives %llu the type it expects.
    std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(sequence));
    std::string name(prefix);
    name += digits;
    name += '-';
    name += id.uuidString();
    name += ".v3.json";
    return name;
}

} // namespace

std::string ParakeetWorkerSessionLayout::sessionFolderName(const platform::foundation::Uuid& sessionID) {
    return "session-" + sessionID.uuidString();
}

std::string ParakeetWorkerSessionLayout::requestFileName(std::uint64_t sequence,
                                                         const platform::foundation::Uuid& requestID) {
    return messageFileName("request-", sequence, requestID);
}

std::string ParakeetWorkerSessionLayout::responseFileName(std::uint64_t sequence,
                                                          const platform::foundation::Uuid& requestID) {
    return messageFileName("response-", sequence, requestID);
}

bool ParakeetWorkerSessionLayout::isValidRequestFileName(std::string_view name) {
    // A name from requestFileName has 8 + 20 + 1 + 36 + 8 = 73 bytes, well within the limit.
    return name.size() < 160 && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
           name.starts_with("request-") && name.ends_with(".v3.json");
}

} // namespace velmora::ipc
