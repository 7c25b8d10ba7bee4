#include "language-worker/testing/TinyWhisperModel.h"

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::langworker::testing {

namespace {

constexpr std::uint32_t fileMagic = 0x67676d6c; // "ggml"
// The smallest vocabulary the library treats as multilingual (99 languages).
constexpr std::int32_t vocabularySize = 51865;
// In a multilingual vocabulary of 99 languages: the end of text right after
// the 50257 text tokens, and the timestamps from 50364 on, 20 ms apart.
constexpr std::int32_t endOfTextToken = 50257;
constexpr std::int32_t oneSecondTimestamp = 50364 + 50;
constexpr std::int32_t audioContext = 1500;
constexpr std::int32_t state = 8;
constexpr std::int32_t heads = 2;
constexpr std::int32_t layers = 1;
constexpr std::int32_t textContext = 64;
constexpr std::int32_t mels = 80;
constexpr std::int32_t fftBins = 201;
// Matrices and convolution kernels in 16-bit floats, the rest in 32-bit:
// the layout the library's kernels expect.
constexpr std::int32_t mostlyFloat16 = 1;
constexpr std::int32_t float32Tensor = 0;
constexpr std::int32_t float16Tensor = 1;

// IEEE half precision of a small normal value (the weights stay well within
// its range), rounded to nearest.
std::uint16_t halfBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent <= 0) return static_cast<std::uint16_t>(sign); // too small: zero
    std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    if ((mantissa & 0x1FFFu) > 0x1000u || ((mantissa & 0x1FFFu) == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(half);
}

class ModelFile {
public:
    ModelFile(const std::filesystem::path& path, std::uint32_t seed)
        : out_(path, std::ios::binary | std::ios::trunc), random_(seed) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
    }

    void int32(std::int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void uint32(std::uint32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void bytes(const std::string& text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }

    void randomFloats(std::size_t count, float scale) {
        std::uniform_real_distribution<float> uniform(-scale, scale);
        std::vector<float> values(count);
        for (float& value : values) value = uniform(random_);
        out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(count * sizeof(float)));
    }

    // A matrix or kernel, stored in 16-bit floats; the `strongRows` are all 2.
    void weight(const std::string& name, std::vector<std::int32_t> dimensions,
                const std::set<std::int32_t>& strongRows = {}) {
        header(name, dimensions, float16Tensor);
        const std::size_t rowLength = static_cast<std::size_t>(dimensions[0]);
        const std::size_t count = elementCount(dimensions);
        std::uniform_real_distribution<float> uniform(-0.2f, 0.2f);
        std::vector<std::uint16_t> values(count);
        for (std::size_t i = 0; i < count; ++i) {
            const bool strong = strongRows.count(static_cast<std::int32_t>(i / rowLength)) != 0;
            values[i] = halfBits(strong ? 2.0f : uniform(random_));
        }
        out_.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(count * sizeof(std::uint16_t)));
    }

    // A 32-bit float tensor whose every element is `value`.
    void constant(const std::string& name, std::vector<std::int32_t> dimensions, float value) {
        header(name, dimensions, float32Tensor);
        const std::vector<float> values(elementCount(dimensions), value);
        out_.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * sizeof(float)));
    }

    static std::size_t elementCount(const std::vector<std::int32_t>& dimensions) {
        std::size_t count = 1;
        for (const std::int32_t dimension : dimensions) count *= static_cast<std::size_t>(dimension);
        return count;
    }

    void header(const std::string& name, const std::vector<std::int32_t>& dimensions, std::int32_t type) {
        int32(static_cast<std::int32_t>(dimensions.size()));
        int32(static_cast<std::int32_t>(name.size()));
        int32(type);
        for (const std::int32_t dimension : dimensions) int32(dimension);
        bytes(name);
    }

    // A 32-bit float tensor of random values: its dimensions (fastest
    // first), name and data.
    void tensor(const std::string& name, std::vector<std::int32_t> dimensions, float scale = 0.2f) {
        header(name, dimensions, float32Tensor);
        randomFloats(elementCount(dimensions), scale);
    }

    void block(const std::string& prefix, const std::string& attention) {
        tensor(prefix + attention + "_ln.weight", {state});
        tensor(prefix + attention + "_ln.bias", {state});
        weight(prefix + attention + ".query.weight", {state, state});
        tensor(prefix + attention + ".query.bias", {state});
        weight(prefix + attention + ".key.weight", {state, state});
        weight(prefix + attention + ".value.weight", {state, state});
        tensor(prefix + attention + ".value.bias", {state});
        weight(prefix + attention + ".out.weight", {state, state});
        tensor(prefix + attention + ".out.bias", {state});
    }

    void mlp(const std::string& prefix) {
        tensor(prefix + "mlp_ln.weight", {state});
        tensor(prefix + "mlp_ln.bias", {state});
        weight(prefix + "mlp.0.weight", {state, 4 * state});
        tensor(prefix + "mlp.0.bias", {4 * state});
        weight(prefix + "mlp.2.weight", {4 * state, state});
        tensor(prefix + "mlp.2.bias", {state});
    }

private:
    std::ofstream out_;
    std::mt19937 random_;
};

} // namespace

void writeTinyWhisperModel(const std::filesystem::path& path, std::uint32_t seed) {
    ModelFile file(path, seed);
    file.uint32(fileMagic);
    for (const std::int32_t value :
         {vocabularySize, audioContext, state, heads, layers, textContext, state, heads, layers, mels, mostlyFloat16}) {
        file.int32(value);
    }

    file.int32(mels);
    file.int32(fftBins);
    file.randomFloats(static_cast<std::size_t>(mels) * fftBins, 0.05f);

    // The text tokens; the library adds the special and language tokens.
    constexpr std::int32_t textTokens = 50257;
    file.int32(textTokens);
    for (std::int32_t id = 0; id < textTokens; ++id) {
        const std::string word = id < 95 ? std::string(1, static_cast<char>(' ' + id)) : "w" + std::to_string(id);
        file.uint32(static_cast<std::uint32_t>(word.size()));
        file.bytes(word);
    }

    file.tensor("encoder.positional_embedding", {state, audioContext});
    file.weight("encoder.conv1.weight", {3, mels, state});
    file.tensor("encoder.conv1.bias", {1, state});
    file.weight("encoder.conv2.weight", {3, state, state});
    file.tensor("encoder.conv2.bias", {1, state});
    file.tensor("encoder.ln_post.weight", {state});
    file.tensor("encoder.ln_post.bias", {state});
    for (int layer = 0; layer < layers; ++layer) {
        const std::string prefix = "encoder.blocks." + std::to_string(layer) + ".";
        file.mlp(prefix);
        file.block(prefix, "attn");
    }
    file.tensor("decoder.positional_embedding", {state, textContext});
    // The decoder's output is its final norm's bias alone (zero gain), and
    // two embeddings point along it: the timestamp at 1 s (the latest one a
    // decode may open with) and the end of text. Every decode says just
    // those two, surely enough that no fallback repeats it, and moves on by
    // a second, so decoding a short recording stays quick.
    file.weight("decoder.token_embedding.weight", {state, vocabularySize}, {oneSecondTimestamp, endOfTextToken});
    file.constant("decoder.ln.weight", {state}, 0.0f);
    file.constant("decoder.ln.bias", {state}, 1.0f);
    for (int layer = 0; layer < layers; ++layer) {
        const std::string prefix = "decoder.blocks." + std::to_string(layer) + ".";
        file.mlp(prefix);
        file.block(prefix, "attn");
        file.block(prefix, "cross_attn");
    }
}

} // namespace velmora::langworker::testing
