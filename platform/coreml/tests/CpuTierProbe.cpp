// Starts as a program that runs models starts and tells which tier its
// kernels took:
//
//   cpu_tier_probe <output file>
//
// writes "tier <name>", "int8 <yes or no>" (whether int8 weights are
// multiplied in int8) and "onednn <the instruction set oneDNN may use, in
// hex>".
#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/Int8Weight.h"

#include <oneapi/dnnl/dnnl.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 64;
    }
    std::ofstream out(argv[1]);
    out << "tier " << platform::coreml::cpuTierName(platform::coreml::cpuTier()) << "\n";
    out << "int8 " << (platform::coreml::program::Int8Weight::available() ? "yes" : "no") << "\n";
    out << "onednn " << std::hex << static_cast<unsigned>(dnnl_get_effective_cpu_isa()) << "\n";
    return out ? 0 : 1;
}
