// Speed of one LuxTTS span at the models' real shapes: a 5 s prompt (469
// mel frames) with 100 prompt tokens and 118 text tokens in the 256 token
// slots, 554 generated frames in the 1024-frame decoder, four Euler steps,
// and the 555-frame vocoder giving 5.9 s of 48 kHz speech. The bundles have
// random weights and realistic widths: a 384-wide text encoder, a decoder of
// six 512-wide feed-forward blocks over x and both conditions (run twice per
// step, with and without the text, for the guidance), and a vocoder of two
// 1024-wide layers giving 512 samples per frame. The same graphs and the
// same Euler arithmetic run directly in libtorch in this process for
// comparison.
//
// Prints the median real-time factor (run time / seconds of speech) of the
// synthesizer and of the libtorch graphs over the runs, with their spread
// (min–max), the two alternated run by run, and the ratio of the medians
// (the synthesizer aims at no more than 1.1x).
//
//   korvane_luxtts_synthesizer_benchmark [--repeats N]

#include "BenchmarkProgram.h"
#include "Korvane/TTS/LuxTTS/LuxTtsMelExtractor.h"
#include "Korvane/TTS/LuxTTS/LuxTtsModelStore.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSolver.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSynthesizer.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/IntraOpThreads.h"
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

using bench::Spread;
using bench::spreadOf;

namespace fs = std::filesystem;
using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;

// The encoder's token input in writeBundles spells this size out as a literal 256, so the two have
// to change together.
constexpr std::int64_t slots = 256;
constexpr std::int64_t frames = 1024;
constexpr std::int64_t bins = 100;
constexpr std::int64_t vocabulary = 64;
constexpr std::int64_t encoderWidth = 384;
constexpr std::int64_t decoderWidth = 512;
constexpr std::int64_t decoderInner = 1024;
constexpr int decoderBlocks = 6;
// The vocoder bundle's name, Vocoder555, repeats this number as text. It also bounds torchSpan,
// which copies the generated frames into a mel of this many columns and fails if there are more.
constexpr std::int64_t bucket = 555;
constexpr std::int64_t vocoderWidth = 1024;
constexpr std::int64_t hop = 512;
// Prompt and text tokens share the slots, so their sum, here 218, has to stay within 256.
constexpr std::int64_t promptTokens = 100;
constexpr std::int64_t textTokens = 118;


// Adds one linear layer to the graph and returns the name of its output. With no weightName the
// layer makes tensors under its own name; with one, the first caller makes them and later callers
// reuse them, which lets two ops run on the same weights.
std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t rows, std::int64_t in,
                   std::int64_t out, const std::string& weightName = "") {
    const std::string base = weightName.empty() ? name : weightName;
    if (weightName.empty() || !p.hasTensor(base + "_w")) {
        // Dividing by the root of the input width keeps the outputs at a similar size whether a
        // layer sums 100 or 1024 products.
        p.weight(base + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
        p.weight(base + "_b", {out}, 0.02f);
    }
    return p.op(name, {1, rows, out}, "linear(bias = " + base + "_b, weight = " + base + "_w, x = " + x + ")");
}

// Outlives writeBundles because torchSpan reads its weights from the same programs, by name. One
// program per graph also keeps their tensor names apart.
struct Bundles {
    Program encoder{21}, decoder{22}, vocoder{23};
};

// The decoder's network on one set of inputs; `tag` keeps the names of its
// two uses apart while they share weights.
std::string decoderNetwork(Program& p, const std::string& tag, const std::string& x, const std::string& text,
                           const std::string& speech) {
    p.op(tag + "_in", {1, frames, 3 * bins}, "concat(axis = int32(2), values = (" + x + ", " + text + ", " + speech + "))");
    // The op name carries the tag but the weight name does not, so "cond_proj" and "free_proj" are
    // two ops over the one tensor "proj_w".
    std::string h = linear(p, tag + "_in", tag + "_proj", frames, 3 * bins, decoderWidth, "proj");
    for (int b = 0; b < decoderBlocks; ++b) {
        const std::string n = tag + "_block" + std::to_string(b);
        const std::string w = "block" + std::to_string(b);
        const std::string up = linear(p, h, n + "_up", frames, decoderWidth, decoderInner, w + "_up");
        const std::string act = p.op(n + "_act", {1, frames, decoderInner}, "silu(x = " + up + ")");
        const std::string down = linear(p, act, n + "_down", frames, decoderInner, decoderWidth, w + "_down");
        // Residual sum: the block's output is added to its input, so both have to be decoderWidth
        // wide. torchDecoderNetwork repeats this block by block.
        h = p.op(n + "_out", {1, frames, decoderWidth}, "add(x = " + h + ", y = " + down + ")");
    }
    return linear(p, h, tag + "_v", frames, decoderWidth, bins, "out");
}

// Lays out the folder that the model store loads, with the encoder and decoder under "gpu" and the
// vocoder in its own folder. The op and weight names used here are a contract with torchSpan,
// which looks the tensors up by the same strings.
void writeBundles(Bundles& s, const fs::path& repo) {
    fs::create_directories(repo / "gpu");
    fs::create_directories(repo / "vocoder");
    {
        Program& p = s.encoder;
        const std::string table = p.weight("embedding", {vocabulary, encoderWidth}, 0.1f);
        // Picks one table row per token id. Index validation is off, so ids have to stay below the
        // vocabulary of 64; main makes ids from 1 to 63 and pads with 0.
        p.op("embedded", {1, slots, encoderWidth},
             "gather(axis = int32(0), batch_dims = int32(0), indices = tokens, validate_indices = bool(false), x = " +
                 table + ")");
        std::string h = "embedded";
        for (int layer = 0; layer < 3; ++layer) {
            const std::string n = "enc" + std::to_string(layer);
            h = p.op(n + "_act", {1, slots, encoderWidth},
                     "relu(x = " + linear(p, h, n, slots, encoderWidth, encoderWidth) + ")");
        }
        // The returned name is dropped because the write below names "token_embeds" as the
        // bundle's output.
        linear(p, h, "token_embeds", slots, encoderWidth, bins);
        p.write(repo / "gpu", "TextEncoder",
                "tensor<int32, [1, 256]> tokens, " + type({1, slots}) + " padding_mask",
                "token_embeds");
    }
    {
        Program& p = s.decoder;
        const std::string conditioned = decoderNetwork(p, "cond", "x", "text_condition", "speech_condition");
        // An all-zero text condition stored as a constant; the second pass reads it in place of
        // the real one, which makes it the pass without text.
        p.weight("zeros", at::zeros({1, frames, bins}));
        const std::string free = decoderNetwork(p, "free", "x", "zeros", "speech_condition");
        // Guidance: v = conditioned + scale * (conditioned - free). With values 2 and 1.5 and a
        // scale of 3, v is 2 + 3 * 0.5 = 3.5.
        p.op("guide", {1, frames, bins}, "sub(x = " + conditioned + ", y = " + free + ")");
        p.op("guided", {1, frames, bins}, "mul(x = guide, y = guidance_scale)");
        p.op("v", {1, frames, bins}, "add(x = " + conditioned + ", y = guided)");
        const std::string frameType = type({1, frames, bins});
        p.write(repo / "gpu", "FmDecoder",
                type({1}) + " t, " + frameType + " x, " + frameType + " text_condition, " + frameType +
                    " speech_condition, " + type({1}) + " guidance_scale, " + type({1, frames}) + " padding_mask",
                "v");
    }
    {
        Program& p = s.vocoder;
        // The mel arrives as bins by frames, while a linear layer works on the last axis, so the
        // axes are swapped first.
        p.constant("to_frames", "tensor<int32, [3]>", ints({0, 2, 1}));
        p.op("columns", {1, bucket, bins}, "transpose(perm = to_frames, x = mel)");
        std::string h = p.op("voc1_act", {1, bucket, vocoderWidth},
                             "relu(x = " + linear(p, "columns", "voc1", bucket, bins, vocoderWidth) + ")");
        h = p.op("voc2_act", {1, bucket, vocoderWidth},
                 "relu(x = " + linear(p, h, "voc2", bucket, vocoderWidth, vocoderWidth) + ")");
        const std::string wave = p.op("wave", {1, bucket, hop}, "tanh(x = " + linear(p, h, "voc3", bucket, vocoderWidth, hop) + ")");
        // Flattening joins the frames end to end: frame f fills samples f * 512 to f * 512 + 511,
        // and 555 frames give 284160 samples.
        p.constant("audio_shape", "tensor<int32, [2]>", ints({1, bucket * hop}));
        p.op("audio", {1, bucket * hop}, "reshape(shape = audio_shape, x = " + wave + ")");
        p.write(repo / "vocoder", "Vocoder555", type({1, bins, bucket}) + " mel", "audio");
        // The smaller vocoder is never used here, but the store's file check
        // wants the whole set.
        fs::create_directories(repo / "vocoder" / "Vocoder282.mlmodelc");
    }
    // One line per id, 0 to 63, matching the rows of the embedding table. The stream is flushed
    // and closed when the function returns, before main loads the store.
    std::ofstream tokens(repo / "tokens.txt");
    tokens << "_\t0\n";
    for (int id = 1; id < vocabulary; ++id) tokens << "t" << id << "\t" << id << "\n";
    std::ofstream(repo / "config.json") << "{}";
}

// Takes the layer's weight name without its suffix. For the decoder that is the shared name, such
// as "block0_up", not the tagged op name.
at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

at::Tensor torchDecoderNetwork(const Program& p, const at::Tensor& x, const at::Tensor& text, const at::Tensor& speech) {
    at::Tensor h = torchLinear(p, at::cat({x, text, speech}, 2), "proj");
    for (int b = 0; b < decoderBlocks; ++b) {
        const std::string w = "block" + std::to_string(b);
        h = h + torchLinear(p, at::silu(torchLinear(p, h, w + "_up")), w + "_down");
    }
    return torchLinear(p, h, "out");
}

// The three graphs with the synthesizer's glue: token slots, the frame map,
// four anchored Euler steps and the generated frames into the vocoder.
at::Tensor torchSpan(const Bundles& s, const at::Tensor& ids, const at::Tensor& slotOfFrame, const at::Tensor& speech,
                     const at::Tensor& noise, std::int64_t promptFrames, std::int64_t generated) {
    at::Tensor h = at::embedding(s.encoder.tensor("embedding"), ids);
    for (int layer = 0; layer < 3; ++layer) h = at::relu(torchLinear(s.encoder, h, "enc" + std::to_string(layer)));
    const at::Tensor embeds = torchLinear(s.encoder, h, "token_embeds");
    const std::int64_t used = slotOfFrame.size(0);
    at::Tensor text = at::zeros({1, frames, bins});
    // Gives each used frame the embedding of its token slot. Frames past the used length keep a
    // zero condition.
    text.narrow(1, 0, used).copy_(embeds.index_select(1, slotOfFrame));
    const at::Tensor free = at::zeros({1, frames, bins});
    at::Tensor x = noise.clone();
    // The loop reads times[i + 1] on its last step too, so four steps need five time values.
    const std::vector<double> times = korvane::LuxTtsSolver::timeSteps(4, 0.5);
    at::Tensor x1;
    for (int i = 0; i < 4; ++i) {
        const auto t = static_cast<float>(times[i]);
        const auto tNext = static_cast<float>(times[i + 1]);
        const at::Tensor conditioned = torchDecoderNetwork(s.decoder, x, text, speech);
        // The 3.0 takes the place of the written graph's guidance_scale input; the two sides agree
        // only while the synthesizer feeds the same value.
        const at::Tensor v = conditioned + (conditioned - torchDecoderNetwork(s.decoder, x, free, speech)) * 3.0f;
        // Estimates the end point at time 1 from the current x. Together with x0, the estimate at
        // time 0, it is mixed for the next time, which equals x + (tNext - t) * v. For t = 0.25
        // and tNext = 0.5, x0 = x - 0.25v and x1 = x + 0.75v, and their even mix is x + 0.25v.
        x1 = x + (1.0f - t) * v;
        // The last step's end point is the result, so no further x is needed.
        if (i == 3) break;
        const at::Tensor x0 = x - t * v;
        x = (1.0f - tNext) * x0 + tNext * x1;
        // The layers' biases give the padding frames a velocity as well; clearing them keeps the
        // padding at zero going into the next step.
        x.narrow(1, used, frames - used).zero_();
    }
    // Columns past the generated frames keep this fill value; with 554 generated frames that is
    // one column of the 555.
    at::Tensor mel = at::full({1, bins, bucket}, -16.11809539794922f);
    // Drops the prompt's frames and keeps the generated ones. The factor 10 undoes the 0.1 that
    // main applies to the prompt's mel.
    mel.narrow(2, 0, generated).copy_(x1.narrow(1, promptFrames, generated).transpose(1, 2) * 10.0f);
    const Program& v = s.vocoder;
    at::Tensor wave = at::relu(torchLinear(v, mel.transpose(1, 2), "voc1"));
    wave = at::relu(torchLinear(v, wave, "voc2"));
    // Keeps one hop fewer than the generated frames: 553 * 512 = 283136 samples, or 5.9 s at 48
    // kHz.
    return at::tanh(torchLinear(v, wave, "voc3")).reshape({1, bucket * hop}).narrow(1, 0, (generated - 1) * hop);
}

} // namespace

int main(int argc, char** argv) {
    // Models run in the worker under this thread policy; both roads share it.
    platform::coreml::restartWithThreadPolicy(argv);
    // Stays at least 1, even when the option's value is not a number, so the spreads below have a
    // run to summarise.
    int repeats = 5;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));

    platform::testing::TemporaryDirectory folder;
    Bundles bundles;
    writeBundles(bundles, folder.path() / "luxtts");
    // The store gets the parent of the "luxtts" folder written above, and "gpu" has to match the
    // subfolder that holds the encoder and decoder.
    auto store = std::make_shared<korvane::LuxTtsModelStore>(folder.path(), "gpu");
    store->loadIfNeeded();
    const korvane::LuxTtsSynthesizer synthesizer{korvane::AppLogger("LuxTtsSynthesizer"), store};

    // Five seconds at 24 kHz of a 220 Hz tone, the same on every run.
    std::vector<float> prompt(120000);
    for (std::size_t i = 0; i < prompt.size(); ++i)
        prompt[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 * double(i) / 24000.0));
    std::vector<std::int64_t> promptIds(promptTokens), textIds(textTokens);
    // Ids run from 1 to 63 and so never take 0, which fills the empty slots. For i = 10, 70 % 63 =
    // 7 gives id 8.
    for (std::int64_t i = 0; i < promptTokens; ++i) promptIds[i] = 1 + (i * 7) % (vocabulary - 1);
    for (std::int64_t i = 0; i < textTokens; ++i) textIds[i] = 1 + (i * 11) % (vocabulary - 1);
    constexpr std::uint64_t seed = 42;

    // The libtorch side's inputs, made as the synthesizer makes them.
    const auto first = synthesizer.synthesize(promptIds, textIds, prompt, 1.0f, seed);
    const std::int64_t promptFrames = first.promptFrames;
    const std::int64_t generated = first.generatedFrames;
    const std::int64_t used = first.featuresLength;
    const double speechSeconds = static_cast<double>(first.samples.size()) / 48000.0;
    // 100 prompt ids, then 118 text ids, then 38 zeros.
    std::vector<std::int64_t> allIds(slots, 0);
    std::copy(promptIds.begin(), promptIds.end(), allIds.begin());
    std::copy(textIds.begin(), textIds.end(), allIds.begin() + promptTokens);
    const at::Tensor ids = at::tensor(allIds).reshape({1, slots});
    const at::Tensor slotOfFrame =
        at::tensor(korvane::LuxTtsSolver::tokensIndex(promptTokens + textTokens, used));
    const auto mel = korvane::LuxTtsMelExtractor().extract(prompt);
    at::Tensor speech = at::zeros({1, frames, bins});
    // Only the prompt's frames carry speech features; the frames to be generated stay zero.
    for (std::int64_t f = 0; f < promptFrames; ++f)
        for (std::int64_t b = 0; b < bins; ++b) speech[0][f][b] = mel[f][b] * 0.1f;
    // The seed is the one given to synthesize, so both sides start from the same noise. from_blob
    // only borrows the vector's memory, and copy_ takes the values while it is still alive.
    const std::vector<float> drawn = korvane::LuxTtsSynthesizer::initialNoise(used * bins, seed);
    at::Tensor noise = at::zeros({1, frames, bins});
    noise.narrow(1, 0, used).copy_(at::from_blob(const_cast<float*>(drawn.data()), {1, used, bins}, at::kFloat));

    // Switched on after the inputs are built; it spares the libtorch calls in the timed loop the
    // autograd bookkeeping.
    c10::InferenceMode inference;
    std::vector<double> synthTimes, torchTimes;
    std::vector<float> samples;
    at::Tensor audio;
    for (int r = 0; r < repeats; ++r) {
        auto start = Clock::now();
        samples = synthesizer.synthesize(promptIds, textIds, prompt, 1.0f, seed).samples;
        synthTimes.push_back(seconds(start));
        start = Clock::now();
        // The comparison below walks this tensor through a raw pointer, which needs its samples in
        // one unbroken run.
        audio = torchSpan(bundles, ids, slotOfFrame, speech, noise, promptFrames, generated).contiguous();
        (void)audio.data_ptr<float>();
        torchTimes.push_back(seconds(start));
    }
    // Both sides must compute the same thing for the times to compare.
    double largestDifference = INFINITY;
    if (static_cast<std::int64_t>(samples.size()) == audio.numel()) {
        largestDifference = 0.0;
        const float* reference = audio.data_ptr<float>();
        for (std::size_t i = 0; i < samples.size(); ++i)
            largestDifference = std::max(largestDifference, std::abs(double(samples[i]) - double(reference[i])));
    }

    // The level is printed because two silent outputs would also agree perfectly.
    double squares = 0.0;
    for (float sample : samples) squares += double(sample) * sample;
    const double rms = samples.empty() ? 0.0 : std::sqrt(squares / double(samples.size()));

    // Times are divided by the seconds of speech below, so a factor under 1 is faster than real
    // time: 0.59 s for 5.9 s of speech gives 0.1.
    const Spread synth = spreadOf(synthTimes), torch = spreadOf(torchTimes);
    std::printf("LuxTTS span: %lld prompt + %lld text tokens, %lld prompt + %lld generated frames, %zu samples "
                "(%.2f s of speech, rms %.3f), %d runs, largest sample difference to libtorch %.2g\n",
                static_cast<long long>(promptTokens), static_cast<long long>(textTokens),
                static_cast<long long>(promptFrames), static_cast<long long>(generated), samples.size(), speechSeconds, rms,
                repeats, largestDifference);
    std::printf("  synthesizer      median %7.3f s (%.3f-%.3f)  real-time factor %.4f (%.4f-%.4f)\n", synth.median,
                synth.low, synth.high, synth.median / speechSeconds, synth.low / speechSeconds,
                synth.high / speechSeconds);
    std::printf("  libtorch graphs  median %7.3f s (%.3f-%.3f)  real-time factor %.4f (%.4f-%.4f)\n", torch.median,
                torch.low, torch.high, torch.median / speechSeconds, torch.low / speechSeconds,
                torch.high / speechSeconds);
    std::printf("  synthesizer / libtorch %.2fx (goal <= 1.1x)\n", synth.median / torch.median);
    return 0;
}
