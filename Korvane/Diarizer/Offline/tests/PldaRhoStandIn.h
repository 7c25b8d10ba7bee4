#pragma once

#include "Korvane/Diarizer/Classic/tests/DiarizerModelStandIns.h"
#include "Korvane/VAD/tests/VadModelStandIns.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A stand-in for the PldaRho model: "embeddings" [n, 256] in, "rho" [n, 128]
// out through a fixed projection, rho[j] = e[2j] + e[2j + 1], so every output
// row shows which input row it came from.
namespace korvane::testing {

struct PldaRhoStandIn {
    // Batch sizes the model accepts; a lower bound of 2 refuses the warm-up.
    std::int64_t minimumBatch = 1;
    std::int64_t maximumBatch = 32;
    std::string inputName = "embeddings";

    std::filesystem::path write(const std::filesystem::path& folder) const {
        using namespace diarizerstandin;
        using platform::coreml::testing::WeightDataType;
        std::string body;
        body += constant(tensor("fp32", {256, 128}), "projection", "{{projection}}");
        body += line("tensor<fp32, [?, 128]>", "rho", "matmul(x = " + inputName + ", y = projection)");
        platform::coreml::testing::TestBundleWriter writer(standin::program(
            "tensor<fp32, [?, 256]> " + inputName + ") " +
                standin::flexible(inputName, {minimumBatch, 256}, {{minimumBatch, maximumBatch}, {256, 256}}),
            body, "rho"));
        std::vector<double> projection(256 * 128, 0.0);
        for (std::int64_t j = 0; j < 128; ++j) {
            projection[(2 * j) * 128 + j] = 1.0;
            projection[(2 * j + 1) * 128 + j] = 1.0;
        }
        writer.addWeight("projection", WeightDataType::fp32, {256, 128}, projection);
        return writer.write(folder, "PldaRho");
    }
};

// What the stand-in gives for one embedding.
inline std::vector<double> pldaRhoOf(const std::vector<float>& embedding) {
    std::vector<double> rho(128);
    for (std::size_t j = 0; j < 128; ++j) rho[j] = static_cast<double>(embedding[2 * j] + embedding[2 * j + 1]);
    return rho;
}

} // namespace korvane::testing
