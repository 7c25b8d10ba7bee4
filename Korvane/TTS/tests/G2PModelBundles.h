#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Tiny scripted bundles of the English grapheme-to-phoneme model: the
// encoder passes its ids through, and the decoder's logits at each position
// are the row of a weight table picked by the id there, so the last decoded
// id alone chooses the next one and a test scripts the whole sequence.
namespace korvane::testing {

inline void writeG2PEncoder(const std::filesystem::path& folder) {
    platform::coreml::testing::TestBundleWriter(R"(program(1.3)
{
    func main<ios18>(tensor<int32, [1, ?]> input_ids) {
            string to_float = const()[name = string("to_float"), val = string("fp32")];
            tensor<fp32, [1, ?]> encoder_hidden_states = cast(dtype = to_float, x = input_ids)[name = string("encoder_hidden_states")];
        } -> (encoder_hidden_states);
}
)")
        .write(folder, "G2PEncoder");
}

// `next[id]` is the id chosen after `id` among `vocabularySize` ids; ids
// without an entry get a row of zeros, whose first maximum is id 0.
inline void writeG2PDecoder(const std::filesystem::path& folder, const std::map<int, int>& next, int vocabularySize) {
    std::vector<double> table(std::size_t(vocabularySize * vocabularySize), 0.0);
    for (const auto& [from, to] : next) table[std::size_t(from * vocabularySize + to)] = 1.0;
    const std::string v = std::to_string(vocabularySize);
    platform::coreml::testing::TestBundleWriter(
        R"(program(1.3)
{
    func main<ios18>(tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?]> encoder_hidden_states, tensor<int32, [1, ?]> position_ids, tensor<fp32, [1, ?, ?]> causal_mask) {
            tensor<fp32, [)" +
        v + ", " + v + R"(]> table = const()[name = string("table"), val = {{table}}];
            int32 axis = const()[name = string("axis"), val = int32(0)];
            tensor<fp32, [1, ?, )" +
        v + R"(]> logits = gather(axis = axis, indices = decoder_input_ids, x = table)[name = string("logits")];
        } -> (logits);
}
)")
        .addWeight("table", platform::coreml::testing::WeightDataType::fp32, {vocabularySize, vocabularySize}, table)
        .write(folder, "G2PDecoder");
}

} // namespace korvane::testing
