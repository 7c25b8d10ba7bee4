#pragma once

// The processor a benchmark ran on, from /proc/cpuinfo: its model name and
// the x86-64 tier of its vector instructions, which decide the kernels the
// runtime and its peers can use.

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace bench {

inline std::string processorTier() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        if (key == "model name" && model == "unknown processor") model = line.substr(colon + 2);
        if (key == "flags" && flags.empty()) {
            std::stringstream words(line.substr(colon + 1));
            for (std::string flag; words >> flag;) flags.insert(flag);
        }
    }
    const auto has = [&](const char* flag) { return flags.contains(flag); };
    const bool v4 = has("avx512f") && has("avx512bw") && has("avx512dq") && has("avx512vl");
    const bool v3 = has("avx2") && has("fma") && has("bmi2");
    std::string tier = v4 ? "x86-64-v4 (AVX-512)" : v3 ? "x86-64-v3 (AVX2 and FMA, no AVX-512)" : "below x86-64-v3";
    std::string extras;
    for (const auto& [flag, name] : {std::pair{"avx512_vnni", "AVX-512 VNNI"}, std::pair{"avx_vnni", "AVX-VNNI"},
                                     std::pair{"avx512_bf16", "AVX-512 bf16"}, std::pair{"amx_int8", "AMX"}})
        if (has(flag)) extras += std::string(extras.empty() ? "" : ", ") + name;
    return model + ", " + tier + (extras.empty() ? ", no VNNI or AMX" : ", with " + extras);
}

} // namespace bench
