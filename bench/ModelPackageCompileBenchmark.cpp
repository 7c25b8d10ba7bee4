// Time to compile a model package whose weight file holds 100 MB of fp16
// weights (50 constants of 1M elements) into a bundle, against a plain copy
// of the same weight file: the copy should dominate, the decoding and
// printing of the program stay small beside it.
//
//   platform_coreml_package_compile_benchmark [benchmark options]

#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::testing::TestPackageWriter;
using platform::coreml::testing::WeightDataType;

constexpr int weightCount = 50;
constexpr std::int64_t elementsPerWeight = 1 << 20;

// Writes the package once and keeps its folder for as long as the benchmarks need it. The program
// itself only doubles a two-element input, so nearly the whole size lies in the constants.
struct Fixture {
    platform::testing::TemporaryDirectory folder;
    fs::path package;
    std::uintmax_t weightBytes = 0;

    Fixture() {
        std::string body;
        for (int i = 0; i < weightCount; ++i) {
            const std::string name = "w" + std::to_string(i);
            // The name inside the double braces has to match the one given to addEncodedWeight
            // below.
            body += "            tensor<fp16, [1024, 1024]> " + name + " = const()[name = string(\"" + name +
                    "\"), val = {{" + name + "}}];\n";
        }
        body += "            tensor<fp32, [2]> y = mul(x = x, y = fp32(0x1p+1))[name = string(\"y\")];\n";
        TestPackageWriter writer("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2]> x) {\n" + body +
                                 "        } -> (y);\n}\n");
        for (int i = 0; i < weightCount; ++i) {
            std::vector<std::byte> bytes(static_cast<std::size_t>(elementsPerWeight) * 2);
            // Keeping each byte at or below 0x3F makes every fp16 value finite, positive and below
            // 2; the largest, 0x3F3F, is about 1.81. Byte 0 equals i, and i stays below 64, so no
            // two weights are the same.
            for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::byte>((j * 31 + i) & 0x3F);
            writer.addEncodedWeight("w" + std::to_string(i), WeightDataType::fp16, {1024, 1024}, std::move(bytes));
        }
        package = writer.write(folder.path(), "Large");
        // The size is read from the written file, and both benchmarks use it for their throughput,
        // so their bytes per second compare directly.
        weightBytes = fs::file_size(package / "Data" / "com.apple.CoreML" / "weights" / "weight.bin");
    }
};

// The fixture is built by whichever benchmark runs first, before its timed loop starts.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void compilePackage(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const fs::path bundle = MLModel::compileModel(f.package);
        state.PauseTiming();
        // Deletes the folder around the bundle too, so compileModel must give each bundle a parent
        // folder of its own. Without the clean-up each iteration would leave another large bundle
        // behind.
        fs::remove_all(bundle.parent_path());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.weightBytes));
}

void copyWeightFile(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path target = f.folder.path() / "copy.bin";
    for (auto _ : state) {
        fs::copy_file(f.package / "Data" / "com.apple.CoreML" / "weights" / "weight.bin", target,
                      fs::copy_options::overwrite_existing);
        state.PauseTiming();
        // With the target gone, the next iteration creates a new file again and does not overwrite
        // an old one.
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.weightBytes));
}

BENCHMARK(compilePackage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(copyWeightFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
