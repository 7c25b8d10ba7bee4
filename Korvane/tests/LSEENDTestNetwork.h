/*
 * Supplies a tiny network that other tests can load and run without real weights. A generated
 * program is written with its config into a temporary folder and loaded from there on the CPU. Its
 * outputs follow simple arithmetic, so a test can work out by hand what each call returns:
 * probabilities are copied from the input features, and states count the calls made since they
 * were zero. The shapes in the program are literal text that has to agree with the config, so a
 * change to one needs a change to the other.
 */
#pragma once

#include "Korvane/Diarizer/LSEEND/LSEENDModel.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace korvane::testing {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::testing::TemporaryDirectory;

// Chunks of 10 frames with 4 speakers; 23 mel frames of 4 bands per window.
inline const nlohmann::json lseendTestConfig = {{"chunk_size", 10},  {"frame_duration_seconds", 0.1},
                                                {"max_speakers", 4}, {"sample_rate", 8000},
                                                {"max_nspks", 2},    {"hop_length", 80},
                                                {"win_length", 200}, {"n_mels", 4},
                                                {"context_size", 2}, {"subsampling", 2},
                                                {"conv_delay", 3},   {"n_units", 4},
                                                {"n_heads", 2},      {"enc_n_layers", 1},
                                                {"dec_n_layers", 1}, {"conv_kernel_size", 3}};

// Builds one program line that adds one to a state. For enc_scale, enc_scale_new and "1, 1" it
// yields a [1, 1] tensor enc_scale_new = add(x = enc_scale, y = fp32(1)). The output name is used
// twice, as the variable and as the operation's name, and must match the return list at the end of
// the program.
inline std::string stateLine(const std::string& name, const std::string& output, const std::string& shape) {
    return "            tensor<fp32, [" + shape + "]> " + output + " = add(x = " + name +
           ", y = fp32(1))[name = string(\"" + output + "\")];\n";
}

// Every state output is its input plus one; the probabilities of row r are
// the first four values of mel frame r.
// With `failFromCall`, every prediction from that one on (counted from 0
// since the state was zero) fails: an index past the end of a gather.
inline std::string lseendTestProgram(std::optional<int> failFromCall = std::nullopt) {
    // The failing variant uses dec_scale as its call counter, since it holds n on call n when it
    // started at zero. The comparison becomes 0 or 1 and is multiplied by 100000 to serve as an
    // index into an axis of length 1. With failFromCall = 2, calls 0 and 1 gather index 0 and
    // work, while call 2 asks for index 100000 and fails. The gathered value is multiplied by zero
    // and added to the output, which makes the output depend on the gather without changing the
    // count.
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 23, 4]> features, tensor<fp32, [1, 10]> valid_mask, "
           "tensor<fp32, [1, 1, 2, 2, 2]> enc_kv, tensor<fp32, [1, 1]> enc_scale, tensor<fp32, [1, 1, 3, 4]> "
           "enc_conv_cache, tensor<fp32, [1, 4, 6]> cnn_window, tensor<fp32, [1, 2, 2, 2, 2]> dec_kv, tensor<fp32, [1, "
           "1]> dec_scale) {\n"
           "            tensor<fp32, [1, 10, 4]> probs = slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = "
           "tensor<int32, [3]>([1, 10, 4]), x = features)[name = string(\"probs\")];\n" +
           stateLine("enc_kv", "enc_kv_new", "1, 1, 2, 2, 2") + stateLine("enc_scale", "enc_scale_new", "1, 1") +
           stateLine("enc_conv_cache", "enc_conv_cache_new", "1, 1, 3, 4") +
           stateLine("cnn_window", "cnn_window_new", "1, 4, 6") + stateLine("dec_kv", "dec_kv_new", "1, 2, 2, 2, 2") +
           (failFromCall
                ? stateLine("dec_scale", "dec_scale_next", "1, 1") +
                      "            tensor<bool, [1, 1]> late = greater_equal(x = dec_scale, y = fp32(" +
                      std::to_string(*failFromCall) +
                      "))[name = string(\"late\")];\n"
                      "            tensor<int32, [1, 1]> flag = cast(dtype = string(\"int32\"), x = late)[name = "
                      "string(\"flag\")];\n"
                      "            tensor<int32, [1, 1]> used = mul(x = flag, y = int32(100000))[name = "
                      "string(\"used\")];\n"
                      "            tensor<int32, [1]> index = reshape(shape = tensor<int32, [1]>([1]), x = used)[name "
                      "= "
                      "string(\"index\")];\n"
                      "            tensor<fp32, [1, 1]> picked = gather(axis = int32(1), indices = index, x = "
                      "dec_scale)[name = string(\"picked\")];\n"
                      "            tensor<fp32, [1, 1]> nothing = mul(x = picked, y = fp32(0x0p+0))[name = "
                      "string(\"nothing\")];\n"
                      "            tensor<fp32, [1, 1]> dec_scale_new = add(x = dec_scale_next, y = nothing)[name = "
                      "string(\"dec_scale_new\")];\n"
                : stateLine("dec_scale", "dec_scale_new", "1, 1")) +
           "        } -> (probs, enc_kv_new, enc_scale_new, enc_conv_cache_new, cnn_window_new, dec_kv_new, "
           "dec_scale_new);\n}";
}

// Owns the bundle folder together with the model loaded from it, so a test needs only one object
// for both.
struct LSEENDTestNetwork {
    // Must stay ahead of model: members are initialised in order of declaration, and the model's
    // initialiser writes the bundle into this folder. On destruction the model reference is
    // released before the folder goes.
    TemporaryDirectory tmp;
    std::shared_ptr<LSEENDModel> model;
    explicit LSEENDTestNetwork(std::optional<int> failFromCall = std::nullopt)
        : model(std::make_shared<LSEENDModel>(write(tmp.path(), failFromCall), MLComputeUnits::cpuOnly)) {}
    // Static because it runs inside the constructor's initialiser list, before model exists;
    // everything it needs comes in as arguments.
    static fs::path write(const fs::path& folder, std::optional<int> failFromCall) {
        platform::coreml::testing::TestBundleWriter writer(lseendTestProgram(failFromCall));
        writer.setMetadataJson(
            nlohmann::json::array({{{"userDefinedMetadata", {{"config", lseendTestConfig.dump()}}}}}).dump());
        return writer.write(folder, "LSEEND");
    }
};

} // namespace korvane::testing
