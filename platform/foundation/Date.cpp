#include "platform/foundation/Date.h"

#include <ctime>

namespace platform::foundation {

Date Date::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromTimeIntervalSince1970(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

} // namespace platform::foundation
