// Speed and memory of the ML-program interpreter on an encoder the size of
// a real speech encoder: convolutional subsampling by 8 (a strided conv2d,
// then two depthwise + pointwise stride-2 stages) and conformer blocks of
// width 1024 with 8 heads, macaron feed-forward layers of 4096, self-
// attention, a depthwise convolution module and layer norms. The bundle is
// written with the test-bundle writer, with random fp16 weights or int8
// weights with per-channel affine dequantisation, and run on 15 s of audio
// (1500 mel frames of 128 mels, 188 encoder frames). The same graph runs
// directly in libtorch in the same process for comparison.
//
// Prints per variant: the real-time factor (run time / 15 s), the
// interpreter's overhead against libtorch, the peak resident memory the
// loaded model adds (against its weight file) and the largest difference
// between the two outputs.
//
//   platform_coreml_speech_encoder_benchmark [--blocks N] [--repeats N]
//       [--variants fp16,int8-expanded,int8-compressed,int8-automatic] [--threads N] [--folder PATH]

#include "ConformerEncoderGraph.h"
#include "ProcessStatus.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::coreml::CompressedWeightHandling;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using Clock = std::chrono::steady_clock;

using namespace conformergraph;

// Hands back two things: the program text through `text`, and the EncoderProgram itself, whose
// list of weights the callers need to write or reload the bundle. The input is cast to fp16 before
// the layers and the result back to fp32 after them, so callers pass and read plain floats. The
// text is taken last, once the closing cast has been added.
EncoderProgram buildProgram(bool int8, int blocks, std::string& text) {
    EncoderProgram p(int8);
    p.line(halfType({1, 1, EncoderConstants::melFrames, EncoderConstants::mels}) +
           " mel_h = cast(dtype = string(\"fp16\"), x = mel)[name = string(\"mel_h\")];");
    const std::string x = encoderLayers(p, "mel_h", EncoderConstants::melFrames, blocks);
    p.line("tensor<fp32, " + dims(sequence(EncoderConstants::width)) +
           "> encoded = cast(dtype = string(\"fp32\"), x = " + x + ")[name = string(\"encoded\")];");
    text = p.text("encoded");
    return p;
}

// ---------------------------------------------------------------- measurement

using bench::statusKilobytes;

// Lowers the high-water mark to the present resident size.
void resetPeak() {
    // Linux takes the value 5 here as the request to reset VmHWM. The kernel keeps that figure as
    // a running maximum, so without the reset a later reading could still hold a peak from before
    // the load that is being measured.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double megabytes(double bytes) {
    return bytes / (1 << 20);
}

// The parent process turns these back into flags for the processes it starts. A thread count of 0
// leaves the setting alone, and an empty `folder` makes the parent use a temporary directory.
struct Options {
    int blocks = 24;
    int repeats = 3;
    int threads = 0;
    bool child = false;    // measure in this process
    std::string writeOnly; // "fp16" or "int8": only write that bundle
    std::vector<std::string> variants{"fp16", "int8-expanded", "int8-compressed", "int8-automatic"};
    std::string folder;
};

// Reads flags in pairs, so a last flag without a value is passed over: with `--blocks 2
// --repeats`, argc is 4 and the loop stops at i = 3. Numbers go through std::stoi, which throws on
// text that does not start with one.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--blocks") {
            options.blocks = std::stoi(value);
        } else if (key == "--repeats") {
            // At least one timed round is needed, or the fastest times in main would keep their
            // starting value of 1e30 and be printed as results.
            options.repeats = std::max(1, std::stoi(value));
        } else if (key == "--threads") {
            options.threads = std::stoi(value);
        } else if (key == "--folder") {
            options.folder = value;
        } else if (key == "--child") {
            options.child = value == "1";
        } else if (key == "--write-only") {
            options.writeOnly = value;
        } else if (key == "--variants") {
            // The flag replaces the default list instead of adding to it: `fp16,int8-expanded`
            // leaves two entries, which run in that order.
            options.variants.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) options.variants.push_back(item);
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    return options;
}

struct Bundle {
    std::filesystem::path path;
    std::vector<WeightSpec> specs;
    std::uintmax_t weightFileBytes = 0;
};

// The writing process and the measuring process both derive the path here, so the two agree
// without passing a file name between them.
std::filesystem::path bundlePath(bool int8, const std::filesystem::path& folder) {
    return folder / (int8 ? "EncoderInt8.mlmodelc" : "EncoderFp16.mlmodelc");
}

void writeBundle(bool int8, int blocks, const std::filesystem::path& folder) {
    std::string text;
    EncoderProgram program = buildProgram(int8, blocks, text);
    TestBundleWriter writer(text);
    for (const auto& spec : program.weights) {
        Materialized m = materialize(spec, int8);
        // A quantizable weight is stored as two entries in the int8 bundle: the int8 values under
        // `_q` and one fp16 scale per row under `_s`. A weight that is not quantizable stays a
        // single fp16 entry even there.
        if (int8 && spec.quantizable) {
            writer.addEncodedWeight(spec.name + "_q", WeightDataType::int8, spec.shape, std::move(m.stored));
            writer.addEncodedWeight(spec.name + "_s", WeightDataType::fp16, {spec.rows()}, std::move(m.scales));
        } else {
            writer.addEncodedWeight(spec.name, WeightDataType::fp16, spec.shape, std::move(m.stored));
        }
    }
    writer.write(folder, bundlePath(int8, folder).stem().string());
}

Bundle existingBundle(bool int8, int blocks, const std::filesystem::path& folder) {
    std::string text;
    Bundle bundle;
    bundle.path = bundlePath(int8, folder);
    // The program is built again just for its weight specs, from which the libtorch encoder is
    // made; the text is dropped. `blocks` therefore has to be the count the bundle on disk was
    // written with.
    bundle.specs = buildProgram(int8, blocks, text).weights;
    bundle.weightFileBytes = std::filesystem::file_size(bundle.path / "weights" / "weight.bin");
    return bundle;
}

// Wraps a string in single quotes for the shell that std::system starts. A quote inside closes the
// string, adds an escaped quote and opens it again, so `it's` becomes `'it'\''s'` and reaches the
// child as one argument.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.threads > 0) platform::coreml::setIntraOpThreadCount(options.threads);
    platform::coreml::applyIntraOpThreadSetting();
    if (!options.child && options.writeOnly.empty())
        std::printf(
            "speech encoder: %d blocks, width %lld, %lld heads, feed-forward %lld, %lld mel frames -> %lld frames\n",
            options.blocks, static_cast<long long>(EncoderConstants::width),
            static_cast<long long>(EncoderConstants::heads), static_cast<long long>(EncoderConstants::feedForward),
            static_cast<long long>(EncoderConstants::melFrames), static_cast<long long>(frames));
    if (!options.child && options.writeOnly.empty())
        std::printf("threads: %d intra-op; OMP_WAIT_POLICY=%s; OPENBLAS_NUM_THREADS=%s; BLAS: %s\n",
                    at::get_num_threads(), std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "(unset)",
                    std::getenv("OPENBLAS_NUM_THREADS") ? std::getenv("OPENBLAS_NUM_THREADS") : "(unset)",
                    bench::loadedBlasLibrary().c_str());

    // Every variant runs in a process of its own, so that each peak of
    // resident memory is that variant's alone.
    if (!options.writeOnly.empty()) {
        writeBundle(options.writeOnly == "int8", options.blocks, options.folder);
        return 0;
    }
    if (!options.child) {
        // Lives until the parent returns, after the last child has ended, so the bundles stay on
        // disk for as long as a child may read them.
        platform::testing::TemporaryDirectory temporary;
        const std::string folder = options.folder.empty() ? temporary.path().string() : options.folder;
        const std::string self = quoted(argv[0]);
        const std::string common = " --blocks " + std::to_string(options.blocks) + " --repeats " +
                                   std::to_string(options.repeats) + " --threads " + std::to_string(options.threads) +
                                   " --folder " + quoted(folder);
        // The children write to the same stdout. Without the flush, the header lines could still
        // sit in this process's buffer and come out after the children's results when the output
        // goes to a file or pipe.
        std::fflush(stdout);
        bool wroteFp16 = false, wroteInt8 = false;
        for (const std::string& variant : options.variants) {
            const bool int8 = variant != "fp16";
            // The int8 variants share one bundle, so writing is tracked per weight form. The four
            // default variants cause at most two writes, and a bundle already present in the
            // folder is used as it is.
            bool& wrote = int8 ? wroteInt8 : wroteFp16;
            if (!wrote && !std::filesystem::exists(bundlePath(int8, folder))) {
                if (std::system((self + common + " --write-only " + (int8 ? "int8" : "fp16")).c_str()) != 0) return 1;
            }
            wrote = true;
            // The child gets a single variant and measures it itself. A nonzero status from it
            // ends the whole run with status 1, and the variants after it are not started.
            if (std::system((self + common + " --child 1 --variants " + quoted(variant)).c_str()) != 0) return 1;
        }
        return 0;
    }
    const std::filesystem::path folder = options.folder;
    const at::Tensor mel = at::randn({1, 1, EncoderConstants::melFrames, EncoderConstants::mels});
    auto melArray = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, 1, EncoderConstants::melFrames, EncoderConstants::mels},
        MLMultiArrayDataType::float32);
    // Both roads must see the same input for the output difference to mean anything, so the random
    // tensor is copied into the model's array. At 1500 frames of 128 mels that is 192000 floats of
    // 4 bytes, 768000 bytes.
    std::memcpy(melArray->dataPointer(), mel.data_ptr<float>(), static_cast<std::size_t>(mel.numel()) * 4);
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("mel", MLFeatureValue(melArray));
    const MLDictionaryFeatureProvider input(features);

    for (const std::string& variant : options.variants) {
        const bool int8 = variant != "fp16";
        // An int8 variant other than the two named below keeps the automatic handling, and so does
        // fp16.
        CompressedWeightHandling handling = CompressedWeightHandling::automatic;
        if (variant == "int8-expanded") handling = CompressedWeightHandling::expandAtLoad;
        if (variant == "int8-compressed") handling = CompressedWeightHandling::expandWhereUsed;
        const Bundle bundle = existingBundle(int8, options.blocks, folder);

        // The interpreter, with the memory the load and a prediction add.
        const double before = statusKilobytes("VmRSS:") * 1024.0;
        // Comes right after `before` is read, so that the peaks below start from the same resident
        // size that is subtracted from them.
        resetPeak();
        MLModelConfiguration configuration;
        configuration.compressedWeightHandling = handling;
        const auto loadStart = Clock::now();
        at::Tensor interpreted;
        double interpreterSeconds = 1e30;
        double loadSeconds = 0, loadPeak = 0, runPeak = 0;
        std::string report;
        const MLModel model(bundle.path, configuration);
        loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
        loadPeak = statusKilobytes("VmHWM:") * 1024.0 - before;
        report = model.compressedWeightsReport();
        std::unique_ptr<platform::coreml::MLFeatureProvider> result = model.prediction(input); // warm-up
        // Has to be read before the eager encoder is built, whose own weights would otherwise
        // count as the interpreter's. The mark is not reset after the load, so this figure is at
        // least as large as `loadPeak`.
        runPeak = statusKilobytes("VmHWM:") * 1024.0 - before;

        // libtorch directly, with weights dense or expanded at use like the
        // model. The two take turns, and each keeps its fastest run, so that
        // other work on the machine weighs on both alike.
        const bool expandAtUse = int8 && report.find("expanded where used") != std::string::npos;
        const EagerEncoder eager(bundle.specs, int8, expandAtUse);
        at::Tensor direct = eager.run(mel, options.blocks); // warm-up
        double eagerSeconds = 1e30;
        for (int round = 0; round < options.repeats; ++round) {
            auto start = Clock::now();
            result = model.prediction(input);
            interpreterSeconds =
                std::min(interpreterSeconds, std::chrono::duration<double>(Clock::now() - start).count());
            start = Clock::now();
            direct = eager.run(mel, options.blocks);
            eagerSeconds = std::min(eagerSeconds, std::chrono::duration<double>(Clock::now() - start).count());
        }
        const auto encoded = result->featureValue("encoded")->multiArrayValue();
        // at::from_blob only borrows the array's memory, so the clone gives the tensor storage of
        // its own.
        interpreted = at::from_blob(encoded->dataPointer(), encoded->shape(), at::kFloat).clone();
        const double difference = at::max(at::abs(at::sub(interpreted, direct))).item<double>();
        std::printf("\n[%s] weight file %.1f MB; %s\n", variant.c_str(), megabytes(double(bundle.weightFileBytes)),
                    report.c_str());
        std::printf("  interpreter: %.3f s per 15 s (RTF %.4f, fastest of %d); load %.2f s\n", interpreterSeconds,
                    interpreterSeconds / EncoderConstants::audioSeconds, options.repeats, loadSeconds);
        std::printf("  libtorch%s: %.3f s per 15 s (RTF %.4f)\n", expandAtUse ? " (expanding int8 at use)" : "",
                    eagerSeconds, eagerSeconds / EncoderConstants::audioSeconds);
        // The difference is taken relative to libtorch: 1.10 s against 1.00 s prints +10.0 %, and
        // a negative figure means the interpreter was faster.
        std::printf("  interpreter overhead: %+.1f %%\n", 100.0 * (interpreterSeconds - eagerSeconds) / eagerSeconds);
        std::printf("  peak memory added: %.1f MB after load (%.2fx the weight file), %.1f MB with a prediction "
                    "(%.2fx)\n",
                    megabytes(loadPeak), loadPeak / double(bundle.weightFileBytes), megabytes(runPeak),
                    runPeak / double(bundle.weightFileBytes));
        std::printf("  largest output difference to libtorch: %.3g\n", difference);
        std::fflush(stdout);
    }
    return 0;
}
