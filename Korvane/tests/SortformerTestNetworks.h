#pragma once

#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"
#include "Korvane/tests/Nemotron3TestNetworks.h"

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

} // namespace korvane::testing
