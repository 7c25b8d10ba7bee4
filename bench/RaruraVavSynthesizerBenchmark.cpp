// Speed of one seven-stage Kokoro synthesis (albert, postAlbert, alignment,
// prosody, noise, vocoder, tail) on 48 tokens and 120 acoustic frames of 600
// samples, 3 s of 24 kHz speech, with stage bundles of Kokoro-82M layer
// widths and random weights: a 768-wide ALBERT feed-forward (2048 inner)
// shared across 12 passes, a 512-wide text path with 640-wide duration
// features, a 512-wide prosody predictor, a harmonic source and a 1024-wide
// vocoder whose tail gives 600 samples per frame. The durations are fixed so
// the frame count does not depend on the random weights; the alignment stage
// spreads the tokens over the frames with the matching one-hot matrix. The
// same graphs run directly in libtorch in this process for comparison.
//
// Prints the synthesis's real-time factor (run time / 3 s), that of the
// libtorch graphs and their ratio (the synthesizer aims at no more than
// 1.1x).
//
//   korvane_rarura_vav_synthesizer_benchmark [--repeats N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesizer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using benchmarkprogram::dims;
using benchmarkprogram::ints;
using benchmarkprogram::Program;
using Clock = std::chrono::steady_clock;
using bench::seconds;

constexpr std::int64_t tokens = 48;
// The alternating durations must add up to this: 24 tokens of 2 frames and 24 of 3 give 48 + 72 =
// 120. A change to the token count or the pattern needs a matching change here, because
// alignmentMatrix fills exactly one row per frame.
constexpr std::int64_t frames = 120; // durations alternate 2 and 3
constexpr std::int64_t samplesPerFrame = 600;
constexpr std::int64_t vocabulary = 178;
constexpr std::int64_t embedding = 128;
constexpr std::int64_t hidden = 768;
constexpr std::int64_t inner = 2048;
constexpr int albertPasses = 12;
constexpr std::int64_t text = 512;
constexpr std::int64_t durationWidth = 640;
constexpr std::int64_t style = 128;
constexpr std::int64_t vocoder = 1024;
// 120 frames of 600 samples are 72000 samples, so 3.0 s at 24000 per second. The cast comes before
// the division so that a length that is not a whole number of seconds keeps its fraction.
constexpr double audioSeconds = static_cast<double>(frames * samplesPerFrame) / 24000.0;


std::string type(const std::vector<std::int64_t>& shape, const std::string& scalar = "fp32") {
    return "tensor<" + scalar + ", " + dims(shape) + ">";
}

// The weight is laid out as {out, in}, the order at::linear expects too, so torchSynthesis can use
// the same tensor untransposed. Its scale falls with the input width, about 0.036 for 768 inputs,
// to keep wide sums from growing. The _w and _b suffixes are what torchSynthesis looks the weights
// up by.
std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t rows, std::int64_t in,
                   std::int64_t out) {
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    return p.op(name, {1, rows, out}, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

std::string unary(Program& p, const std::string& kind, const std::string& x, const std::string& name,
                  const std::vector<std::int64_t>& shape) {
    return p.op(name, shape, kind + "(x = " + x + ")");
}

// The result is named after the input with _32 added, so each input should be cast once per
// program and the returned name reused.
std::string toFloat(Program& p, const std::string& x, const std::vector<std::int64_t>& shape) {
    return p.op(x + "_32", shape, "cast(dtype = string(\"fp32\"), x = " + x + ")");
}

// The shape goes in as a named constant, which has to be declared before the op that refers to it.
// Both shapes must hold the same number of elements, such as {1, 240} and {1, 120, 2}.
std::string reshaped(Program& p, const std::string& x, const std::string& name,
                     const std::vector<std::int64_t>& shape) {
    p.constant(name + "_shape", "tensor<int32, [" + std::to_string(shape.size()) + "]>", ints(shape));
    return p.op(name, shape, "reshape(shape = " + name + "_shape, x = " + x + ")");
}

std::vector<float> durations() {
    std::vector<float> values(tokens);
    for (std::int64_t i = 0; i < tokens; ++i) values[i] = i % 2 == 0 ? 2.0f : 3.0f;
    return values;
}

// Builds a {1, frames, tokens} matrix with a single 1 in each frame's row: frames 0 and 1 point to
// token 0, frames 2 to 4 to token 1, frames 5 and 6 to token 2. Multiplying it by per-token
// features therefore copies each token's row to every frame it lasts. The running frame index ends
// at 120, just filling the matrix.
at::Tensor alignmentMatrix() {
    at::Tensor matrix = at::zeros({1, frames, tokens});
    std::int64_t frame = 0;
    const auto counts = durations();
    for (std::int64_t t = 0; t < tokens; ++t)
        for (int k = 0; k < static_cast<int>(counts[t]); ++k) matrix[0][frame++][t] = 1.0f;
    return matrix;
}

// One program per stage, kept alive after the bundles are written because torchSynthesis reads the
// same weights back from them. Inside this struct the member vocoder hides the width constant of
// that name; the functions below reach the two as s.vocoder and vocoder.
struct Stages {
    Program albert{11}, postAlbert{12}, alignment{13}, prosody{14}, noise{15}, vocoder{16}, tail{17};
};

// Each block builds one stage's ops and writes them with an input signature and a list of outputs.
// An output must be the name of an op or weight in its block, and the names and precisions in the
// signatures form the contract with the synthesizer. Any change to a graph has to be repeated in
// torchSynthesis, or the two sides no longer compute the same thing.
void writeStages(Stages& s, const fs::path& dir) {
    const std::string ids =
        type({1, tokens}, "int32") + " input_ids, " + type({1, tokens}, "int32") + " attention_mask";
    {
        Program& p = s.albert;
        const std::string table = p.weight("embedding", {vocabulary, embedding}, 0.1f);
        // Picks one 128-wide row per id, turning {1, 48} ids into {1, 48, 128}. Index validation
        // is off, so the ids must lie within the 178 rows; main makes them from 1 to 177.
        p.op(
            "embedded", {1, tokens, embedding},
            "gather(axis = int32(0), batch_dims = int32(0), indices = input_ids, validate_indices = bool(false), x = " +
                table + ")");
        std::string x = linear(p, "embedded", "project", tokens, embedding, hidden);
        // ALBERT reuses one layer's weights on every pass.
        const std::string up = p.weight("ffn_up_w", {inner, hidden}, 1.0f / std::sqrt(float(hidden)));
        const std::string upB = p.weight("ffn_up_b", {inner}, 0.02f);
        const std::string down = p.weight("ffn_down_w", {hidden, inner}, 1.0f / std::sqrt(float(inner)));
        const std::string downB = p.weight("ffn_down_b", {hidden}, 0.02f);
        // Each pass computes tanh(x + down(relu(up(x)))). The op names carry the pass number to
        // stay unique, while the weight names are shared. The tanh keeps values between -1 and 1,
        // so twelve passes cannot grow beyond what half precision holds.
        for (int pass = 0; pass < albertPasses; ++pass) {
            const std::string n = "pass" + std::to_string(pass);
            p.op(n + "_up", {1, tokens, inner}, "linear(bias = " + upB + ", weight = " + up + ", x = " + x + ")");
            p.op(n + "_act", {1, tokens, inner}, "relu(x = " + n + "_up)");
            p.op(n + "_down", {1, tokens, hidden},
                 "linear(bias = " + downB + ", weight = " + down + ", x = " + n + "_act)");
            x = unary(p, "tanh", p.op(n + "_sum", {1, tokens, hidden}, "add(x = " + x + ", y = " + n + "_down)"),
                      n + "_out", {1, tokens, hidden});
        }
        // The last result is called pass11_out, so an identity op gives it the name the output
        // list asks for.
        p.op("bert_dur", {1, tokens, hidden}, "identity(x = " + x + ")");
        p.write(dir, "KokoroAlbert", ids, "bert_dur");
    }
    {
        Program& p = s.postAlbert;
        // The input arrives in half precision and is widened first, so that the arithmetic runs in
        // fp32 like the weights and the libtorch side.
        const std::string x = toFloat(p, "bert_dur", {1, tokens, hidden});
        const std::string encoded = linear(p, x, "bert_encoder", tokens, hidden, text);
        // The relu and tanh ops are named d and t_en directly, which makes them outputs without a
        // further identity op. Both heads read the same encoded text.
        unary(p, "relu", linear(p, encoded, "d_proj", tokens, text, durationWidth), "d", {1, tokens, durationWidth});
        unary(p, "tanh", linear(p, encoded, "t_proj", tokens, text, text), "t_en", {1, tokens, text});
        const auto counts = durations();
        // The durations are a stored tensor rather than a computed result, so the output is 2, 3,
        // 2, 3 and so on for any input and agrees with the fixed matrix of the alignment stage.
        p.weight("duration", at::tensor(counts).reshape({1, tokens}));
        p.write(dir, "KokoroPostAlbert",
                type({1, tokens, hidden}, "fp16") + " bert_dur, " + ids + ", " + type({1, style}, "fp16") +
                    " style_s, " + type({1}, "fp16") + " speed",
                "duration, d, t_en");
    }
    {
        Program& p = s.alignment;
        // The matrix is built from durations() and not from the pred_dur input, so it must stay in
        // step with the duration tensor of the stage before.
        const std::string aln = p.weight("aln", alignmentMatrix());
        const std::string d = toFloat(p, "d", {1, tokens, durationWidth});
        const std::string t = toFloat(p, "t_en", {1, tokens, text});
        // {1, 120, 48} times {1, 48, 640} gives {1, 120, 640}: one row of duration features per
        // frame, copied from the token that frame belongs to.
        p.op("en", {1, frames, durationWidth},
             "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + aln + ", y = " + d + ")");
        p.op("asr", {1, frames, text},
             "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + aln + ", y = " + t + ")");
        p.write(dir, "KokoroAlignment",
                type({1, tokens}, "int32") + " pred_dur, " + type({1, tokens, durationWidth}, "fp16") + " d, " +
                    type({1, tokens, text}, "fp16") + " t_en",
                "asr, en");
    }
    {
        Program& p = s.prosody;
        const std::string en = toFloat(p, "en", {1, frames, durationWidth});
        std::string h =
            unary(p, "relu", linear(p, en, "pro1", frames, durationWidth, text), "pro1_act", {1, frames, text});
        h = unary(p, "relu", linear(p, h, "pro2", frames, text, text), "pro2_act", {1, frames, text});
        // Two values per frame are flattened to 240, with the pair of frame k at positions 2k and
        // 2k + 1. The noise and vocoder stages rely on this order when they fold the curve back
        // into frames.
        reshaped(p, linear(p, h, "f0_head", frames, text, 2), "F0", {1, 2 * frames});
        reshaped(p, linear(p, h, "n_head", frames, text, 2), "N", {1, 2 * frames});
        p.write(dir, "KokoroProsody_v2",
                type({1, frames, durationWidth}, "fp16") + " en, " + type({1, style}, "fp16") + " style_s", "F0, N");
    }
    {
        Program& p = s.noise;
        // This stage's inputs are declared fp32, so the pitch curve is used without a cast and at
        // full precision, unlike in the vocoder stage.
        const std::string f = reshaped(p, "F0_curve", "pitch", {1, frames, 2});
        unary(p, "sin", linear(p, f, "harm0", frames, 2, 256), "x_source_0", {1, frames, 256});
        unary(p, "sin", linear(p, f, "harm1", frames, 2, 128), "x_source_1", {1, frames, 128});
        p.write(dir, "KokoroNoise_v2", type({1, 2 * frames}) + " F0_curve, " + type({1, style}) + " style_timbre",
                "x_source_0, x_source_1");
    }
    {
        Program& p = s.vocoder;
        const std::string asr = toFloat(p, "asr", {1, frames, text});
        const std::string f0 = reshaped(p, toFloat(p, "F0_curve", {1, 2 * frames}), "pitch", {1, frames, 2});
        const std::string n = reshaped(p, toFloat(p, "N_pred", {1, 2 * frames}), "energy", {1, frames, 2});
        const std::string s0 = toFloat(p, "x_source_0", {1, frames, 256});
        const std::string s1 = toFloat(p, "x_source_1", {1, frames, 128});
        // 512 text features, 2 pitch values and 2 energy values make 516 per frame. The order must
        // match the at::cat in torchSynthesis, since the voc1 weights are tied to column
        // positions.
        p.op("features", {1, frames, text + 4},
             "concat(axis = int32(2), values = (" + asr + ", " + f0 + ", " + n + "))");
        std::string h = unary(p, "relu", linear(p, "features", "voc1", frames, text + 4, vocoder), "voc1_act",
                              {1, frames, vocoder});
        h = unary(p, "relu", linear(p, h, "voc2", frames, vocoder, vocoder), "voc2_act", {1, frames, vocoder});
        // The harmonic source is added after the relu, once projected from 256 to 1024 channels.
        // Adding it before the relu would give other samples than the libtorch side.
        h = p.op("voc2_src", {1, frames, vocoder},
                 "add(x = " + h + ", y = " + linear(p, s0, "src0", frames, 256, vocoder) + ")");
        h = unary(p, "relu", linear(p, h, "voc3", frames, vocoder, text), "voc3_act", {1, frames, text});
        h = p.op("voc3_src", {1, frames, text},
                 "add(x = " + h + ", y = " + linear(p, s1, "src1", frames, 128, text) + ")");
        // Leaves 1200 values per frame, which the tail stage reduces to 600 samples.
        linear(p, h, "x_pre", frames, text, 2 * samplesPerFrame);
        p.write(dir, "KokoroVocoder",
                type({1, frames, text}, "fp16") + " asr, " + type({1, 2 * frames}, "fp16") + " F0_curve, " +
                    type({1, 2 * frames}, "fp16") + " N_pred, " + type({1, style}, "fp16") + " style_timbre, " +
                    type({1, frames, 256}, "fp16") + " x_source_0, " + type({1, frames, 128}, "fp16") + " x_source_1",
                "x_pre");
    }
    {
        Program& p = s.tail;
        // The x_pre input is fp32, so nothing is rounded between vocoder and tail. The tanh bounds
        // the samples to between -1 and 1.
        const std::string wave =
            unary(p, "tanh", linear(p, "x_pre", "post", frames, 2 * samplesPerFrame, samplesPerFrame), "wave",
                  {1, frames, samplesPerFrame});
        // Lays the frames end to end: {1, 120, 600} becomes {1, 72000}, with sample i of frame k
        // at 600k + i.
        reshaped(p, wave, "audio", {1, frames * samplesPerFrame});
        p.write(dir, "KokoroTail_v2", type({1, frames, 2 * samplesPerFrame}) + " x_pre", "audio");
    }
    // One entry is enough because main builds the token ids itself and encodes no text.
    std::ofstream(dir / "vocab.json") << R"({"a": 1})";
    // A pack of 510 rows of 256 equal floats. The file is opened in binary mode so that no byte is
    // translated, and the temporary stream closes at the end of the statement, before the store
    // loads anything.
    std::ofstream(dir / "af_heart.bin", std::ios::binary)
        << korvane::RaruraVavVoicePack(std::vector<float>(510 * 256, 0.25f)).binaryData();
}

// The stages' graphs in libtorch, with the synthesizer's half-precision hand-offs.
at::Tensor torchSynthesis(const Stages& s, const at::Tensor& ids) {
    const auto lin = [](const Program& p, const at::Tensor& x, const std::string& name) {
        return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
    };
    // Rounds to half precision and back, as happens where a stage takes an fp16 input; 0.1, for
    // instance, becomes about 0.09998. Without it the two sides would differ by this rounding.
    const auto half = [](const at::Tensor& x) { return x.to(at::kHalf).to(at::kFloat); };
    const Program& a = s.albert;
    at::Tensor x = lin(a, at::embedding(a.tensor("embedding"), ids), "project");
    for (int pass = 0; pass < albertPasses; ++pass)
        x = at::tanh(x + at::linear(at::relu(at::linear(x, a.tensor("ffn_up_w"), a.tensor("ffn_up_b"))),
                                    a.tensor("ffn_down_w"), a.tensor("ffn_down_b")));
    const at::Tensor encoded = lin(s.postAlbert, half(x), "bert_encoder");
    const at::Tensor d = half(at::relu(lin(s.postAlbert, encoded, "d_proj")));
    const at::Tensor tEn = half(at::tanh(lin(s.postAlbert, encoded, "t_proj")));
    const at::Tensor aln = s.alignment.tensor("aln");
    const at::Tensor en = half(at::matmul(aln, d));
    const at::Tensor asr = half(at::matmul(aln, tEn));
    at::Tensor h = at::relu(lin(s.prosody, at::relu(lin(s.prosody, en, "pro1")), "pro2"));
    // The curve stays at full precision here because its two readers differ: the noise stage takes
    // it as it is, the vocoder takes it rounded.
    const at::Tensor f0 = lin(s.prosody, h, "f0_head").reshape({1, 2 * frames});
    const at::Tensor n = lin(s.prosody, h, "n_head").reshape({1, 2 * frames});
    const at::Tensor pitch = f0.reshape({1, frames, 2});
    const at::Tensor s0 = half(at::sin(lin(s.noise, pitch, "harm0")));
    const at::Tensor s1 = half(at::sin(lin(s.noise, pitch, "harm1")));
    const Program& v = s.vocoder;
    const at::Tensor features = at::cat({asr, half(f0).reshape({1, frames, 2}), half(n).reshape({1, frames, 2})}, 2);
    // The inner relu calls belong to voc1 and voc2, and the source joins after the second one, in
    // the same order as in the written graph.
    h = at::relu(lin(v, at::relu(lin(v, features, "voc1")), "voc2")) + lin(v, s0, "src0");
    h = at::relu(lin(v, h, "voc3")) + lin(v, s1, "src1");
    // No rounding here, since the tail stage takes x_pre as fp32.
    const at::Tensor xPre = lin(v, h, "x_pre");
    return at::tanh(lin(s.tail, xPre, "post")).reshape({1, frames * samplesPerFrame});
}

} // namespace

int main(int argc, char** argv) {
    int repeats = 3;
    // Options are read in pairs of name and value, so a last name without a value is passed over,
    // as are unknown pairs.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--repeats") repeats = std::atoi(argv[i + 1]);

    // Declared before the store so that it is destroyed after it; the ensureModels callback also
    // holds a reference to it.
    platform::testing::TemporaryDirectory folder;
    Stages stages;
    writeStages(stages, folder.path());

    // The callbacks answer with the local folder in place of a download, so the run needs no
    // network. The voice af_heart resolves to the af_heart.bin that writeStages wrote.
    korvane::RaruraVavModelStore::Downloads downloads;
    downloads.ensureModels = [&](korvane::RaruraVavVariant, const std::optional<fs::path>&) { return folder.path(); };
    downloads.ensureVoicePack = [](const std::string& voice, const fs::path& repo, korvane::RaruraVavVariant) {
        return repo / (voice + ".bin");
    };
    korvane::RaruraVavModelStore store(folder.path(), korvane::RaruraVavComputeUnits::cpuOnly(),
                                       korvane::RaruraVavVariant::english, korvane::RaruraVavVersion::legacy,
                                       std::move(downloads));
    // Loading happens before the clock starts, so it does not count towards the synthesis time.
    store.loadIfNeeded();

    std::vector<std::int32_t> ids(tokens);
    // Spreads the ids over 1 to 177: token 0 gets 1, token 1 gets 38, and token 5 gets 1 + 185 %
    // 177 = 9. As 37 and 177 share no factor, the 48 ids are all different.
    for (std::int64_t i = 0; i < tokens; ++i) ids[i] = static_cast<std::int32_t>(1 + (i * 37) % (vocabulary - 1));
    const std::vector<float> styleHalf(style, 0.1f);

    // Starts above any real run time, so the first run replaces it. Keeping the fastest run leaves
    // out warm-up and interruptions by other processes.
    double synthBest = 1e30;
    std::vector<float> samples;
    std::int64_t acousticFrames = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        const auto result = korvane::RaruraVavSynthesizer::synthesize(ids, styleHalf, styleHalf, 1.0f, {}, store);
        synthBest = std::min(synthBest, seconds(start));
        // Copied after the clock is read, so the copy is not timed.
        samples = result.samples;
        acousticFrames = result.acousticFrames;
    }

    // Turns off autograd tracking for the libtorch runs, which would otherwise carry a cost that
    // has nothing to do with the graphs. It holds until main ends.
    c10::InferenceMode inference;
    // The ids are widened to 64 bits for libtorch and given the batch dimension of 1 that the
    // stages use.
    const at::Tensor idTensor = at::tensor(std::vector<std::int64_t>(ids.begin(), ids.end())).reshape({1, tokens});
    double torchBest = 1e30;
    at::Tensor audio;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        audio = torchSynthesis(stages, idTensor);
        (void)audio.data_ptr<float>();
        torchBest = std::min(torchBest, seconds(start));
    }
    // Both sides must compute the same thing for the times to compare.
    double largestDifference = 0.0;
    // The sizes are compared first so that the loop never reads past either buffer; different
    // lengths report an infinite difference.
    if (static_cast<std::int64_t>(samples.size()) == audio.numel())
        for (std::size_t i = 0; i < samples.size(); ++i)
            largestDifference =
                std::max(largestDifference, std::abs(double(samples[i]) - double(audio.data_ptr<float>()[i])));
    else
        largestDifference = INFINITY;

    std::printf("Seven-stage synthesis, %lld tokens, %lld frames, %zu samples (%.1f s of audio), largest sample "
                "difference to libtorch %.2g\n",
                static_cast<long long>(tokens), static_cast<long long>(acousticFrames), samples.size(), audioSeconds,
                largestDifference);
    // The real-time factor is run time over audio length: 0.03 s for 3 s of audio would give 0.01,
    // and lower is faster.
    std::printf("  synthesizer      %8.3f s  real-time factor %.4f\n", synthBest, synthBest / audioSeconds);
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    std::printf("  synthesizer / libtorch %.2fx (goal <= 1.1x)\n", synthBest / torchBest);
    // The difference and the ratio are only printed; neither affects the exit status, so they have
    // to be read from the output.
    return 0;
}
