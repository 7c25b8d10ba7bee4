#pragma once

#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"
#include "Korvane/tests/Nemotron3TestNetworks.h"

#include <optional>
#include <string>

// A tiny stand-in for the streaming Sortformer network: the six inputs of
// the real one and outputs that follow from the chunk, so tests can see what
// reached the model.
namespace korvane::testing {

struct SortformerNetworkOptions {
    // Output names end in "_out" as in the exported bundles.
    bool outSuffix = true;
    bool withEmbeddings = true;
};

// Speaker probabilities: the first four mel values of every chunk frame,
// one row per mel frame. Embeddings: the chunk's values regrouped into rows
// of 512. Pre-encoder length: the chunk length plus the FIFO length.
inline std::string sortformerProgram(const SortformerConfig& config, SortformerNetworkOptions options = {}) {
    const long m = config.chunkMelFrames(), s = config.spkcacheLen, f = config.fifoLen;
    const long rows = m * SortformerConfig::melFeatures / SortformerConfig::preEncoderDims;
    const std::string suffix = options.outSuffix ? "_out" : "";
    const std::string preds = "speaker_preds" + suffix, lengths = "chunk_pre_encoder_lengths" + suffix,
                      embs = "chunk_pre_encoder_embs" + suffix;
    std::string text = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, " + dims({m, 128}) +
                       "]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [1, " + dims({s, 512}) +
                       "]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, " + dims({f, 512}) +
                       "]> fifo, tensor<int32, [1]> fifo_lengths) {\n"
                       "            tensor<fp32, [1, " +
                       dims({m, 4}) + "]> " + preds + " = slice_by_index(begin = " + intTensor({0, 0, 0}) +
                       ", end = " + intTensor({1, m, 4}) + ", x = chunk)[name = string(\"" + preds + "\")];\n" +
                       "            tensor<int32, [1]> " + lengths +
                       " = add(x = chunk_lengths, y = fifo_lengths)[name = string(\"" + lengths + "\")];\n";
    if (options.withEmbeddings)
        text += "            tensor<fp32, [1, " + dims({rows, 512}) + "]> " + embs +
                " = reshape(shape = " + intTensor({1, rows, 512}) + ", x = chunk)[name = string(\"" + embs + "\")];\n";
    text +=
        "        } -> (" + preds + ", " + lengths + (options.withEmbeddings ? ", " + embs : std::string()) + ");\n}";
    return text;
}

inline std::filesystem::path writeSortformerNetwork(const SortformerConfig& config, const std::filesystem::path& folder,
                                                    SortformerNetworkOptions options = {},
                                                    std::string_view name = "Sortformer") {
    return platform::coreml::testing::TestBundleWriter(sortformerProgram(config, options)).write(folder, name);
}

// A stand-in the diarizer can stream through: embeddings are the first 512
// mel values of every 8-frame group, their valid count is the chunk length
// in model frames rounded up, and every row of the speaker probabilities is
// the sigmoid of 10 plus the chunk's mean of its first four mel bands, so
// sound is speech for all four slots and digital silence is none. With
// `failFromFifoRows`, the prediction fails once the FIFO holds that many
// rows (an index past the end of a gather).
inline std::string sortformerStreamingProgram(const SortformerConfig& config,
                                              std::optional<int> failFromFifoRows = std::nullopt) {
    const long m = config.chunkMelFrames(), s = config.spkcacheLen, f = config.fifoLen;
    const long e = m / SortformerConfig::subsamplingFactor, p = s + f + e;
    std::string text =
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, " + dims({m, 128}) +
        "]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [1, " + dims({s, 512}) +
        "]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, " + dims({f, 512}) +
        "]> fifo, tensor<int32, [1]> fifo_lengths) {\n"
        "            tensor<fp32, [1, " +
        dims({e, 1024}) + "]> rows = reshape(shape = " + intTensor({1, e, 1024}) +
        ", x = chunk)[name = string(\"rows\")];\n"
        "            tensor<fp32, [1, " +
        dims({e, 512}) + "]> chunk_pre_encoder_embs_out = slice_by_index(begin = " + intTensor({0, 0, 0}) +
        ", end = " + intTensor({1, e, 512}) +
        ", x = rows)[name = string(\"chunk_pre_encoder_embs_out\")];\n"
        "            tensor<int32, [1]> rounded = add(x = chunk_lengths, y = int32(7))[name = string(\"rounded\")];\n"
        "            tensor<int32, [1]> chunk_pre_encoder_lengths_out = floor_div(x = rounded, y = int32(8))[name = "
        "string(\"chunk_pre_encoder_lengths_out\")];\n"
        "            tensor<fp32, [1, " +
        dims({m, 4}) + "]> head = slice_by_index(begin = " + intTensor({0, 0, 0}) + ", end = " + intTensor({1, m, 4}) +
        ", x = chunk)[name = string(\"head\")];\n"
        "            tensor<fp32, [1, 1, 4]> level = reduce_mean(axes = " +
        intTensor({1}) +
        ", keep_dims = bool(true), x = head)[name = string(\"level\")];\n"
        "            tensor<fp32, [1, 1, 4]> shifted = add(x = level, y = fp32(0x1.4p+3))[name = "
        "string(\"shifted\")];\n"
        "            tensor<fp32, [1, 1, 4]> one = sigmoid(x = shifted)[name = string(\"one\")];\n"
        "            tensor<fp32, [1, " +
        dims({p, 4}) + "]> " + (failFromFifoRows ? "all" : "speaker_preds_out") +
        " = tile(reps = " + intTensor({1, p, 1}) + ", x = one)[name = string(\"" +
        (failFromFifoRows ? "all" : "speaker_preds_out") + "\")];\n";
    if (failFromFifoRows)
        text += "            tensor<bool, [1]> late = greater(x = fifo_lengths, y = int32(" +
                std::to_string(*failFromFifoRows - 1) +
                "))[name = string(\"late\")];\n"
                "            tensor<int32, [1]> flag = cast(dtype = string(\"int32\"), x = late)[name = "
                "string(\"flag\")];\n"
                "            tensor<int32, [1]> used = mul(x = flag, y = int32(100000))[name = string(\"used\")];\n"
                "            tensor<fp32, [1, 1, 4]> picked = gather(axis = int32(1), indices = used, x = all)[name = "
                "string(\"picked\")];\n"
                "            tensor<fp32, [1, 1, 4]> nothing = mul(x = picked, y = fp32(0x0p+0))[name = "
                "string(\"nothing\")];\n"
                "            tensor<fp32, [1, " +
                dims({p, 4}) +
                "]> speaker_preds_out = add(x = all, y = nothing)[name = string(\"speaker_preds_out\")];\n";
    text += "        } -> (speaker_preds_out, chunk_pre_encoder_lengths_out, chunk_pre_encoder_embs_out);\n}";
    return text;
}

} // namespace korvane::testing
