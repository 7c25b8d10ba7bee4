#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/LoopbackHub.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// A LuxTTS model folder of tiny bundles with the real feature names and
// fixed shapes, whose arithmetic a test can follow:
// - the text encoder looks every slot's token id up in a table whose row
//   holds `level[id]` in bin 0 and zeros elsewhere;
// - the decoder's velocity is `follow` × (target − x) / (1 − t), target being
//   the text condition plus `speechWeight` × the sum of the speech
//   condition, so one pass ends on the target (follow 1) or on the seeded
//   noise (follow 0);
// - each vocoder holds bin 0 of every frame for 512 samples, times its gain.
// So the audio of a generated frame is gain × 10 × level of the frame's token,
// and silent tokens put pauses where a test wants them.
namespace korvane::testing {

inline constexpr const char* luxTtsRepository = "Brellwick/luxtts-coreml";

struct LuxTtsFixture {
    // Token text to id; "_" is the pad token.
    std::map<std::string, std::int64_t> tokens = {
        {"_", 0}, {"a", 1}, {"b", 2}, {" ", 3}, {",", 4}, {".", 5}, {";", 6}, {":", 7},
        {"!", 8}, {"?", 9}, {"-", 10}, {"#", 11}, {"ə", 12}, {"ˈ", 13}, {"h", 14}, {"l", 15}};
    // Bin-0 level per token id; ids not listed get `speechLevel`.
    std::map<std::int64_t, double> levels = {{0, 0.0}, {4, 0.0}, {5, 0.0}, {6, 0.0},  {7, 0.0},
                                             {8, 0.0}, {9, 0.0}, {10, 0.0}, {11, 0.0}};
    double speechLevel = 0.05;
    double follow = 1.0;
    double speechWeight = 0.0;
    double vocoder282Gain = 1.0;
    double vocoder555Gain = 0.5;
    // The shape of "token_embeds" as the encoder declares it; fewer rows than
    // the slots break the layout the synthesizer reads.
    std::int64_t tokenEmbedRows = 256;
};

inline std::string luxHex(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

inline std::int64_t luxTableSize(const LuxTtsFixture& fixture) {
    std::int64_t size = 1;
    for (const auto& [token, id] : fixture.tokens) size = std::max(size, id + 1);
    return size;
}

inline void writeLuxTextEncoder(const std::filesystem::path& folder, const LuxTtsFixture& fixture) {
    using platform::coreml::testing::TestBundleWriter;
    const std::int64_t size = luxTableSize(fixture);
    std::vector<double> table(static_cast<std::size_t>(size * 100), 0.0);
    for (std::int64_t id = 0; id < size; ++id) {
        auto level = fixture.levels.find(id);
        table[static_cast<std::size_t>(id * 100)] = level == fixture.levels.end() ? fixture.speechLevel : level->second;
    }
    const std::string rows = std::to_string(fixture.tokenEmbedRows);
    std::string body =
        "            tensor<fp32, [" + std::to_string(size) +
        ", 100]> table = const()[name = string(\"table\"), val = {{table}}];\n"
        "            int32 axis = const()[name = string(\"axis\"), val = int32(0)];\n"
        "            tensor<fp32, [1, 256, 100]> looked = gather(axis = axis, indices = tokens, x = table)[name = "
        "string(\"looked\")];\n"
        "            tensor<int32, [3]> begin = const()[name = string(\"begin\"), val = tensor<int32, [3]>([0, 0, 0])];\n"
        "            tensor<int32, [3]> end = const()[name = string(\"end\"), val = tensor<int32, [3]>([1, " +
        rows +
        ", 100])];\n"
        "            tensor<fp32, [1, " +
        rows +
        ", 100]> token_embeds = slice_by_index(begin = begin, end = end, x = looked)[name = "
        "string(\"token_embeds\")];\n";
    TestBundleWriter("program(1.3)\n{\n    func main<ios18>(tensor<int32, [1, 256]> tokens, tensor<fp32, [1, 256]> "
                     "padding_mask) {\n" +
                     body + "        } -> (token_embeds);\n}\n")
        .addWeight("table", platform::coreml::testing::WeightDataType::fp32, {size, 100}, table)
        .write(folder, "TextEncoder");
}

inline void writeLuxDecoder(const std::filesystem::path& folder, const LuxTtsFixture& fixture) {
    using platform::coreml::testing::TestBundleWriter;
    const std::string frames = "tensor<fp32, [1, 1024, 100]>";
    TestBundleWriter("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1]> t, " + frames + " x, " + frames +
                     " text_condition, " + frames + " speech_condition, tensor<fp32, [1]> guidance_scale, "
                     "tensor<fp32, [1, 1024]> padding_mask) {\n"
                     "            tensor<fp32, [1]> remaining = sub(x = fp32(0x1p+0), y = t)[name = "
                     "string(\"remaining\")];\n"
                     "            fp32 speech_total = reduce_sum(x = speech_condition)[name = "
                     "string(\"speech_total\")];\n"
                     "            fp32 speech_shift = mul(x = speech_total, y = fp32(" +
                     luxHex(fixture.speechWeight) +
                     "))[name = string(\"speech_shift\")];\n"
                     "            " +
                     frames +
                     " target = add(x = text_condition, y = speech_shift)[name = string(\"target\")];\n"
                     "            " +
                     frames +
                     " gap = sub(x = target, y = x)[name = string(\"gap\")];\n"
                     "            " +
                     frames +
                     " rate = real_div(x = gap, y = remaining)[name = string(\"rate\")];\n"
                     "            " +
                     frames + " v = mul(x = rate, y = fp32(" + luxHex(fixture.follow) +
                     "))[name = string(\"v\")];\n"
                     "        } -> (v);\n}\n")
        .write(folder, "FmDecoder");
}

inline void writeLuxVocoder(const std::filesystem::path& folder, std::int64_t bucket, double gain) {
    using platform::coreml::testing::TestBundleWriter;
    const std::string b = std::to_string(bucket);
    TestBundleWriter("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, 100, " + b +
                     "]> mel) {\n"
                     "            tensor<int32, [3]> begin = const()[name = string(\"begin\"), val = tensor<int32, "
                     "[3]>([0, 0, 0])];\n"
                     "            tensor<int32, [3]> end = const()[name = string(\"end\"), val = tensor<int32, "
                     "[3]>([1, 1, " +
                     b +
                     "])];\n"
                     "            tensor<fp32, [1, 1, " +
                     b +
                     "]> bin0 = slice_by_index(begin = begin, end = end, x = mel)[name = string(\"bin0\")];\n"
                     "            tensor<int32, [3]> column_shape = const()[name = string(\"column_shape\"), val = "
                     "tensor<int32, [3]>([1, " +
                     b +
                     ", 1])];\n"
                     "            tensor<fp32, [1, " +
                     b +
                     ", 1]> column = reshape(shape = column_shape, x = bin0)[name = string(\"column\")];\n"
                     "            tensor<fp32, [1, 1, 512]> hold = const()[name = string(\"hold\"), val = {{hold}}];\n"
                     "            tensor<fp32, [1, " +
                     b +
                     ", 512]> held = mul(x = column, y = hold)[name = string(\"held\")];\n"
                     "            tensor<int32, [2]> audio_shape = const()[name = string(\"audio_shape\"), val = "
                     "tensor<int32, [2]>([1, " +
                     std::to_string(bucket * 512) +
                     "])];\n"
                     "            tensor<fp32, [1, " +
                     std::to_string(bucket * 512) +
                     "]> audio = reshape(shape = audio_shape, x = held)[name = string(\"audio\")];\n"
                     "        } -> (audio);\n}\n")
        .addWeight("hold", platform::coreml::testing::WeightDataType::fp32, {1, 1, 512},
                   std::vector<double>(512, gain))
        .write(folder, "Vocoder" + b);
}

inline void writeLuxTokens(const std::filesystem::path& file, const LuxTtsFixture& fixture) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& [token, id] : fixture.tokens) out << token << '\t' << id << '\n';
}

// The repository folder of one variant: both models, both vocoders,
// "tokens.txt" and "config.json".
inline void writeLuxTtsRepository(const std::filesystem::path& repoFolder, const std::string& variant,
                                  const LuxTtsFixture& fixture = {}) {
    std::filesystem::create_directories(repoFolder / variant);
    std::filesystem::create_directories(repoFolder / "vocoder");
    writeLuxTextEncoder(repoFolder / variant, fixture);
    writeLuxDecoder(repoFolder / variant, fixture);
    writeLuxVocoder(repoFolder / "vocoder", 282, fixture.vocoder282Gain);
    writeLuxVocoder(repoFolder / "vocoder", 555, fixture.vocoder555Gain);
    writeLuxTokens(repoFolder / "tokens.txt", fixture);
    std::ofstream(repoFolder / "config.json") << "{\"sample_rate\": 48000}";
}

// Serves every file below `repoFolder` as the hub repository's "main".
inline void serveLuxTtsRepository(platform::testing::LoopbackHub& hub, const std::filesystem::path& repoFolder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(repoFolder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        hub.putFile(luxTtsRepository, "main", std::filesystem::relative(entry.path(), repoFolder).generic_string(),
                    {bytes});
    }
}

} // namespace korvane::testing
