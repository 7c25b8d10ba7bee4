#pragma once

#include <chrono>
#include <string_view>

namespace platform::coreml::program {

// Time spent per operation type over the whole process, printed to standard
// error when the process ends. Off unless VELMORA_ML_PROFILE is set: it is a
// tool for finding what to fuse or speed up, not a report for users.
// Control-flow steps count their nested blocks too. Set to "shapes", it
// counts each operation type and output shape apart.
class OperationProfile {
public:
    static constexpr std::string_view environmentVariable = "VELMORA_ML_PROFILE";

    static bool enabled();
    static bool byShape();
    static void record(std::string_view operationType, std::chrono::steady_clock::duration elapsed);
};

} // namespace platform::coreml::program
