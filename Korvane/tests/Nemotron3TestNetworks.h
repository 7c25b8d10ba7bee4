/*
 * Writes model folders in miniature, so that code which loads and runs the diarizer can be checked
 * against numbers worked out by hand. A config's geometry is turned into the text of an ML
 * program, the bundle writer stores that text, and raw float files go beside it. Tensor shapes,
 * graph form and bundle name all come from the one config, so a test has to load the folder with
 * the same config that wrote it. The functions share no state.
 */
#pragma once

#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Tiny networks of the diarizer's two graph forms whose outputs follow from
// their inputs, and the side assets beside them.
namespace korvane::testing {

// The separator is left out while the text is still empty, so {4, 128} gives "4, 128" and an empty
// list gives "". Callers add the brackets and the leading batch dimension themselves.
inline std::string dims(std::initializer_list<long> values) {
    std::string text;
    for (long value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
    return text;
}

// The element count in the type is taken from the list, so the two can't disagree: {1, 4, 1024}
// gives "tensor<int32, [3]>([1, 4, 1024])".
inline std::string intTensor(std::initializer_list<long> values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>([" + dims(values) + "])";
}

// The chunk's pre-encoded embeddings are the first 512 of each encoder
// frame's 1024 mel values; speaker probabilities are the sigmoid of the
// first 8 values of each cache, FIFO and chunk row, each repeated 8 times at
// the 10 ms rate. With `failOnLoudStart` the prediction fails for a window
// whose first mel value is above -10 (any sound; digital silence sits at
// the floor, about -16.6).
inline std::string monolithicProgram(const Nemotron3Config& config, bool failOnLoudStart = false) {
    // The declared shapes fit together only if m * 128 == e * 1024, that is eight mel frames to an
    // encoder frame, and if p == s + f + e.
    const long m = config.chunkMelFrames(), e = config.chunkEncFrames(), s = config.spkcacheLen, f = config.fifoLen,
               p = config.packedFrames();
    // The length inputs feed no operation, so rows past a length are scored too, and a zero row
    // gives 0.5. For the loud check, a first value above -10 turns the gather index from 0 into
    // 100, which is out of range as long as cache and FIFO hold at most 100 rows together.
    // Otherwise row 0 is picked, multiplied by zero and added, which leaves finite logits
    // unchanged; the addition ties the gather to the output. The extra axis before the tile keeps
    // copies adjacent: row 2 fills rows 16 to 23.
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, " + dims({m, 128}) +
           "]> chunk, tensor<int32, [1]> chunk_lengths, tensor<fp32, [1, " + dims({s, 512}) +
           "]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, " + dims({f, 512}) +
           "]> fifo, tensor<int32, [1]> fifo_lengths) {\n"
           "            tensor<fp32, [1, " +
           dims({e, 1024}) + "]> rows = reshape(shape = " + intTensor({1, e, 1024}) +
           ", x = chunk)[name = string(\"rows\")];\n"
           "            tensor<fp32, [1, " +
           dims({e, 512}) + "]> chunk_pre_encode_embs = slice_by_index(begin = " + intTensor({0, 0, 0}) +
           ", end = " + intTensor({1, e, 512}) +
           ", x = rows)[name = string(\"chunk_pre_encode_embs\")];\n"
           "            tensor<fp32, [1, " +
           dims({s + f, 512}) +
           "]> memory = concat(axis = int32(1), values = (spkcache, fifo))[name = string(\"memory\")];\n"
           "            tensor<fp32, [1, " +
           dims({s + f, 8}) + "]> memory_head = slice_by_index(begin = " + intTensor({0, 0, 0}) +
           ", end = " + intTensor({1, s + f, 8}) +
           ", x = memory)[name = string(\"memory_head\")];\n"
           "            tensor<fp32, [1, " +
           dims({e, 8}) + "]> chunk_head = slice_by_index(begin = " + intTensor({0, 0, 0}) +
           ", end = " + intTensor({1, e, 8}) +
           ", x = rows)[name = string(\"chunk_head\")];\n"
           "            tensor<fp32, [1, " +
           dims({p, 8}) +
           "]> logits = concat(axis = int32(1), values = (memory_head, chunk_head))[name = string(\"logits\")];\n" +
           (failOnLoudStart
                ? std::string("            tensor<fp32, [1, 1, 1]> first = slice_by_index(begin = ") +
                      intTensor({0, 0, 0}) + ", end = " + intTensor({1, 1, 1}) +
                      ", x = rows)[name = string(\"first\")];\n"
                      "            tensor<fp32, [1]> flat = reshape(shape = " +
                      intTensor({1}) +
                      ", x = first)[name = string(\"flat\")];\n"
                      "            tensor<bool, [1]> loud = greater(x = flat, y = fp32(-0x1.4p+3))[name = "
                      "string(\"loud\")];\n"
                      "            tensor<int32, [1]> flag = cast(dtype = string(\"int32\"), x = loud)[name = "
                      "string(\"flag\")];\n"
                      "            tensor<int32, [1]> used = mul(x = flag, y = int32(100))[name = "
                      "string(\"used\")];\n"
                      "            tensor<fp32, [1, 1, 8]> picked = gather(axis = int32(1), indices = used, x = "
                      "memory_head)[name = string(\"picked\")];\n"
                      "            tensor<fp32, [1, 1, 8]> nothing = mul(x = picked, y = fp32(0x0p+0))[name = "
                      "string(\"nothing\")];\n"
                      "            tensor<fp32, [1, " +
                      dims({p, 8}) + "]> checked = add(x = logits, y = nothing)[name = string(\"checked\")];\n"
                : std::string()) +
           "            tensor<fp32, [1, " + dims({p, 8}) +
           "]> speaker_preds = sigmoid(x = " + std::string(failOnLoudStart ? "checked" : "logits") +
           ")[name = string(\"speaker_preds\")];\n"
           "            tensor<fp32, [1, " +
           dims({p, 1, 8}) + "]> one = reshape(shape = " + intTensor({1, p, 1, 8}) +
           ", x = speaker_preds)[name = string(\"one\")];\n"
           "            tensor<fp32, [1, " +
           dims({p, 8, 8}) + "]> eight = tile(reps = " + intTensor({1, 1, 8, 1}) +
           ", x = one)[name = string(\"eight\")];\n"
           "            tensor<fp32, [1, " +
           dims({p * 8, 8}) + "]> speaker_preds_10ms = reshape(shape = " + intTensor({1, p * 8, 8}) +
           ", x = eight)[name = string(\"speaker_preds_10ms\")];\n"
           "        } -> (speaker_preds, speaker_preds_10ms, chunk_pre_encode_embs);\n}";
}

// Speaker probabilities are the first 8 values of each packed row times the
// output mask.
inline std::string splitProgram(const Nemotron3Config& config) {
    // The mask has one value per packed row and spreads over its 8 speakers, so a 0 blanks the
    // row. No sigmoid follows, so outputs are the raw inputs and need not lie within 0 to 1. The
    // attention bias is an input that no operation reads.
    const long p = config.packedFrames();
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, " + dims({p, 512}) +
           "]> packed, tensor<fp32, [1, 1, 1, " + std::to_string(p) + "]> attn_bias, tensor<fp32, [1, " + dims({p, 1}) +
           "]> output_mask) {\n"
           "            tensor<fp32, [1, " +
           dims({p, 8}) + "]> head = slice_by_index(begin = " + intTensor({0, 0, 0}) +
           ", end = " + intTensor({1, p, 8}) +
           ", x = packed)[name = string(\"head\")];\n"
           "            tensor<fp32, [1, " +
           dims({p, 8}) +
           "]> speaker_preds = mul(x = head, y = output_mask)[name = string(\"speaker_preds\")];\n"
           "            tensor<fp32, [1, " +
           dims({p, 1, 8}) + "]> one = reshape(shape = " + intTensor({1, p, 1, 8}) +
           ", x = speaker_preds)[name = string(\"one\")];\n"
           "            tensor<fp32, [1, " +
           dims({p, 8, 8}) + "]> eight = tile(reps = " + intTensor({1, 1, 8, 1}) +
           ", x = one)[name = string(\"eight\")];\n"
           "            tensor<fp32, [1, " +
           dims({p * 8, 8}) + "]> speaker_preds_10ms = reshape(shape = " + intTensor({1, p * 8, 8}) +
           ", x = eight)[name = string(\"speaker_preds_10ms\")];\n"
           "        } -> (speaker_preds, speaker_preds_10ms);\n}";
}

inline void writeBytes(const std::filesystem::path& path, std::size_t count, char fill = 0) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(count, fill);
}

// The file is the vector's memory as it stands, in the machine's byte order and without a header:
// 512 floats make 2048 bytes.
inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::filesystem::create_directories(path.parent_path());
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bundle of `config`'s graph form in `folder` under its file name.
inline std::filesystem::path writeNetwork(const Nemotron3Config& config, const std::filesystem::path& folder,
                                          bool failOnLoudStart = false) {
    std::string name = config.modelFileName;
    // The ending is cut by length, without being compared, so the config's file name must end in
    // ".mlmodelc".
    name = name.substr(0, name.size() - std::string(".mlmodelc").size());
    // The split program has no loud check, so failOnLoudStart has no effect when the config asks
    // for the split graph.
    return platform::coreml::testing::TestBundleWriter(config.splitGraph ? splitProgram(config)
                                                                         : monolithicProgram(config, failOnLoudStart))
        .write(folder, name);
}

// A folder `load(config:directory:)` accepts: the bundle, 512 silence values
// and, for the split graph, the identity projection's first 512 columns
// (each encoder frame's embedding is its first 512 mel values).
inline void writeModelFolder(const Nemotron3Config& config, const std::filesystem::path& folder,
                             bool failOnLoudStart = false) {
    writeNetwork(config, folder, failOnLoudStart);
    // A row of 0.25 can be told from a zero row: the sigmoid gives about 0.562 for it instead of
    // 0.5.
    writeFloats(folder / "learnable_sil_emb.bin", std::vector<float>(512, 0.25f));
    if (config.splitGraph) {
        std::vector<float> projection(1024 * 512, 0.0f);
        // Each input value owns a run of 512 weights, so input 3 has its 1 at 3 * 512 + 3 = 1539.
        // The runs of inputs 512 to 1023 stay zero, which drops the second half of each frame just
        // as the slice in the monolithic program does.
        for (int i = 0; i < 512; ++i) projection[static_cast<std::size_t>(i) * 512 + i] = 1.0f;
        writeFloats(folder / "pre_encode_proj_t.bin", projection);
    }
}

// A small geometry: chunks of 4 encoder frames with 1 of right context, a
// FIFO of 2 rows and a cache of 4.
inline Nemotron3Config smallConfig(bool split) {
    // The flag picks the name as well as the graph form, so both bundles can lie in one folder
    // without overwriting each other.
    return Nemotron3Config(
        4, 0, 1, 2, 4, 2, split ? "Nemotron3Diarizer_small_split.mlmodelc" : "Nemotron3Diarizer_small.mlmodelc", split);
}

} // namespace korvane::testing
