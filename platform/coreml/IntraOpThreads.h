#pragma once

#include <string_view>

namespace platform::coreml {

// How many threads one kernel may use. There is one setting per process,
// because libtorch keeps one pool of intra-op threads. Without a setting it
// is the value of VELMORA_INTRA_OP_THREADS when that is a positive number,
// otherwise the machine's core count.
struct IntraOpThreads {
    static constexpr std::string_view environmentVariable = "VELMORA_INTRA_OP_THREADS";
};

int intraOpThreadCount();
// A count of 0 or less returns to the default.
void setIntraOpThreadCount(int count);
// Applies the setting before the first model runs; later calls do nothing.
void applyIntraOpThreadSetting();

} // namespace platform::coreml
