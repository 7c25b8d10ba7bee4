/*
 * Writes small StyleTTS2 model bundles as program text with arithmetic simple enough to follow by
 * hand, and computes the waveform they lead to. Text helpers build values and program lines, a
 * StageWriter method joins them into a stage, and write puts the bundle on disk, applying the
 * options that replace or break a stage. Input names and shapes have to match what the synthesizer
 * sends, and output names have to sort in the order it reads them. expectedStageWaveform repeats
 * the arithmetic in C++, so a changed stage may need a change there too.
 */
#include "Korvane/TTS/StyleTTS2/testing/StyleTTS2TestModels.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace korvane::testing {

namespace fs = std::filesystem;
namespace names = ModelNames::StyleTTS2;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

// Hexadecimal notation writes the double exactly, with no decimal rounding; 0.5 comes out in a
// form such as fp32(0x1p-1).
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "fp32(%a)", value);
    return text;
}

std::string ints(const std::vector<int>& values) {
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + std::to_string(values[i]);
    return "tensor<int32, [" + std::to_string(values.size()) + "]>([" + list + "])";
}

// The name serves twice: later lines and the output list refer to the result by it, and it is the
// operation's name attribute. Names therefore have to differ within one program.
std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "            " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

const std::string toFloat =
    "            string to_float = const()[name = string(\"to_float\"), val = string(\"fp32\")];\n";

class StageWriter {
public:
    StageWriter(const fs::path& folder, const StyleTTS2TestStages& stages) : folder_(folder), stages_(stages) {}

    void write(std::string_view file, std::string inputs, const std::string& body, const std::string& outputs,
               const std::vector<std::pair<std::string, std::vector<double>>>& weights = {}) const {
        // Cuts off the suffix by length without comparing it, so file must end in .mlmodelc. The
        // stage options are matched against the stem that remains.
        const std::string stem(file.substr(0, file.size() - std::string_view(".mlmodelc").size()));
        // Keeps the declared inputs but drops the body, and returns before the trap below, so a
        // stage named by both options is canned.
        if (stages_.cannedStage && stages_.cannedStage->first == stem) {
            TestBundleWriter::canned(inputs, stages_.cannedStage->second).write(folder_, stem);
            return;
        }
        // The synthesizer supplies no input of this name, which is how the prediction of this
        // stage is made to fail.
        if (stages_.trappedStage && *stages_.trappedStage == stem) inputs += ", tensor<fp32, [1]> missing_input";
        TestBundleWriter writer("program(1.3)\n{\n    func main<ios18>(" + inputs + ") {\n" + body + "        } -> (" +
                                outputs + ");\n}\n");
        for (const auto& [name, values] : weights)
            writer.addWeight(name, WeightDataType::fp32, {static_cast<std::int64_t>(values.size())}, values);
        writer.write(folder_, stem);
    }

    // Two channels, id and 10 x id, so id 4 gives 4 and 40. Their sum, 11 x id, is the factor in
    // expectedStageWaveform.
    void textEncoder() const {
        write(names::textEncoderFile,
              "tensor<int32, [1]> input_lengths, tensor<fp32, [1, ?]> text_mask, tensor<int32, [1, ?]> tokens",
              toFloat + op("tensor<fp32, [1, ?]>", "ids", "cast(dtype = to_float, x = tokens)") +
                  op("tensor<fp32, [1, 1, ?]>", "row", "expand_dims(axes = " + ints({1}) + ", x = ids)") +
                  op("tensor<fp32, [1, 1, ?]>", "tens", "mul(x = row, y = " + number(10) + ")") +
                  op("tensor<fp32, [1, 2, ?]>", "t_en",
                     "concat(axis = int32(1), interleave = bool(false), values = (row, tens))"),
              "t_en");
    }

    // bert_dur is the attention mask as a single channel, and d_en holds the masked ids and their
    // doubles: ids 5 and 6 padded to length 4 give the rows 5 6 0 0 and 10 12 0 0.
    void bert(std::string_view file, int tokens) const {
        const std::string t = std::to_string(tokens);
        std::string body =
            toFloat + op("tensor<fp32, [1, " + t + "]>", "mask", "cast(dtype = to_float, x = attention_mask)") +
            op("tensor<fp32, [1, " + t + "]>", "ids", "cast(dtype = to_float, x = tokens)") +
            op("tensor<fp32, [1, " + t + ", 1]>", "bert_dur", "expand_dims(axes = " + ints({2}) + ", x = mask)") +
            op("tensor<fp32, [1, " + t + "]>", "masked", "mul(x = ids, y = mask)") +
            op("tensor<fp32, [1, 1, " + t + "]>", "row", "expand_dims(axes = " + ints({1}) + ", x = masked)") +
            op("tensor<fp32, [1, 1, " + t + "]>", "doubled", "mul(x = row, y = " + number(2) + ")") +
            op("tensor<fp32, [1, 2, " + t + "]>", "d_en",
               "concat(axis = int32(1), interleave = bool(false), values = (row, doubled))");
        std::string outputs = "bert_dur, d_en";
        // The third name sorts last, and the stage then fails the synthesizer's check for exactly
        // two outputs.
        if (stages_.bertWithThirdOutput) {
            body += op("tensor<fp32, [1, " + t + "]>", "extra", "identity(x = mask)");
            outputs += ", extra";
        }
        write(file, "tensor<int32, [1, " + t + "]> attention_mask, tensor<int32, [1, " + t + "]> tokens", body,
              outputs);
    }

    void refEncoder() const {
        const int count = stages_.referenceStyleValues;
        const std::string values = std::to_string(count);
        // Value i of the style is i plus the mean of mel, so a position can be recognized by its
        // value: with a mean of 0.5, position 128 holds 128.5.
        std::vector<double> ramp(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) ramp[static_cast<std::size_t>(i)] = i;
        write(names::refEncoderFile, "tensor<fp32, [1, 1, 80, ?]> mel",
              op("tensor<fp32, [1]>", "level",
                 "reduce_mean(axes = " + ints({1, 2, 3}) + ", keep_dims = bool(false), x = mel)") +
                  "            tensor<fp32, [" + values +
                  "]> ramp = const()[name = string(\"ramp\"), val = {{ramp}}];\n" +
                  op("tensor<fp32, [" + values + "]>", "flat", "add(x = ramp, y = level)") +
                  op("tensor<fp32, [1, " + values + "]>", "ref_s", "expand_dims(axes = " + ints({0}) + ", x = flat)"),
              "ref_s", {{"ramp", ramp}});
    }

    void sampler(std::string_view file, int tokens) const {
        const std::string inputs = "tensor<fp32, [1, " + std::to_string(tokens) +
                                   ", ?]> embedding, tensor<fp32, [1, 256]> features, tensor<fp32, [1, 1, 256]> "
                                   "noise_init, tensor<fp32, [4, 1, 1, 256]> noises_aux";
        // Without the echo option the style is the initial noise unchanged. With it the stage
        // returns 256 + 1024 = 1280 values in the order the noise was drawn, a length for direct
        // runFusedSampler calls, as synthesize accepts only 256.
        std::string body = op("tensor<fp32, [1, 256]>", stages_.echoNoiseSampler ? "head" : "s_pred",
                              "reshape(shape = " + ints({1, 256}) + ", x = noise_init)");
        if (stages_.echoNoiseSampler)
            body += op("tensor<fp32, [1, 1024]>", "tail", "reshape(shape = " + ints({1, 1024}) + ", x = noises_aux)") +
                    op("tensor<fp32, [1, 1280]>", "s_pred",
                       "concat(axis = int32(1), interleave = bool(false), values = (head, tail))");
        write(file, inputs, body, "s_pred");
    }

    // d is d_en turned to token-major, and each logit is durationLogit plus the mask, which the
    // synthesizer sends as zeros. Hence every token gets the same logits.
    void durationPredictor() const {
        write(names::durationPredictorFile,
              "tensor<fp32, [1, ?, ?]> d_en, tensor<fp32, [1, 128]> s, tensor<fp32, [1, ?]> text_mask",
              op("tensor<fp32, [1, ?, ?]>", "d", "transpose(perm = " + ints({0, 2, 1}) + ", x = d_en)") +
                  op("tensor<fp32, [1, ?, 1]>", "base", "expand_dims(axes = " + ints({2}) + ", x = text_mask)") +
                  op("tensor<fp32, [1, ?, 1]>", "logit", "add(x = base, y = " + number(stages_.durationLogit) + ")") +
                  op("tensor<fp32, [1, ?, " + std::to_string(stages_.logitsPerToken) + "]>", "duration_logits",
                     "tile(reps = " + ints({1, 1, stages_.logitsPerToken}) + ", x = logit)"),
              "d, duration_logits");
    }

    // Sums en over its channels. With the rows id and 2 x id that come from BERT, id 4 gives an f0
    // of 12 and an n of 6.
    void source() const {
        write(names::fusedF0nHarSourceFile, "tensor<fp32, [1, ?, ?]> en, tensor<fp32, [1, 128]> s",
              op("tensor<fp32, [1, ?]>", "f0_pred",
                 "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(false), x = en)") +
                  op("tensor<fp32, [1, ?]>", "n_pred", "mul(x = f0_pred, y = " + number(0.5) + ")") +
                  op("tensor<fp32, [1, 1, ?]>", "source_har", "expand_dims(axes = " + ints({1}) + ", x = f0_pred)"),
              "f0_pred, n_pred, source_har");
    }

    // Sums asr over its channels, then copies the row to 512 channels and twice along time. The
    // whole sequence repeats: frames a b become a b a b, not a a b b.
    void decoderPre() const {
        write(names::decoderPreFile,
              "tensor<fp32, [1, ?, ?]> asr, tensor<fp32, [1, ?]> f0_pred, tensor<fp32, [1, ?]> n_pred, "
              "tensor<fp32, [1, 128]> ref",
              op("tensor<fp32, [1, 1, ?]>", "summed",
                 "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = asr)") +
                  op("tensor<fp32, [1, 512, ?]>", "x_pre", "tile(reps = " + ints({1, 512, 2}) + ", x = summed)"),
              "x_pre");
    }

    void decoderUpsample() const {
        const std::string inputs =
            "tensor<fp32, [1, 1, ?]> har_source, tensor<fp32, [1, 128]> ref, tensor<fp32, [1, 512, ?]> x_pre";
        // Ignores the inputs and answers 0, 1, 2 and so on. After the synthesizer drops 50
        // samples, a count of 60 leaves 0 to 9.
        if (stages_.fixedWaveformSamples) {
            const int count = *stages_.fixedWaveformSamples;
            std::vector<double> samples(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = i;
            write(names::decoderUpsampleFile, inputs,
                  "            tensor<fp32, [" + std::to_string(count) +
                      "]> waveform = const()[name = string(\"waveform\"), val = {{waveform}}];\n",
                  "waveform", {{"waveform", samples}});
            return;
        }
        // The mean over 512 equal channels gives the frame value back, ref's first value is added,
        // and the row is repeated 150 times, so 4 columns make 600 samples.
        write(names::decoderUpsampleFile, inputs,
              op("tensor<fp32, [1, ?]>", "level",
                 "reduce_mean(axes = " + ints({1}) + ", keep_dims = bool(false), x = x_pre)") +
                  op("tensor<fp32, [1, 1]>", "first",
                     "slice_by_size(begin = " + ints({0, 0}) + ", size = " + ints({1, 1}) + ", x = ref)") +
                  op("tensor<fp32, [1, ?]>", "voiced", "add(x = level, y = first)") +
                  op("tensor<fp32, [1, ?]>", "waveform", "tile(reps = " + ints({1, 150}) + ", x = voiced)"),
              "waveform");
    }

private:
    fs::path folder_;
    StyleTTS2TestStages stages_;
};

} // namespace

// Ids 1 and 2 with one frame each and ref0 of 0: 11 22 becomes 11 11 after the shift, four columns
// after doubling, 600 samples after 150 copies and 550 after the trim. framesPerToken has to agree
// with the duration the written logits round to.
std::vector<float> expectedStageWaveform(const std::vector<std::int32_t>& ids, int framesPerToken, float ref0) {
    std::vector<float> frames;
    for (std::int32_t id : ids)
        for (int k = 0; k < framesPerToken; ++k) frames.push_back(11.0f * static_cast<float>(id));
    // Reading the front of an empty vector is undefined, so no ids or no frames per token end
    // here.
    if (frames.empty()) return {};
    // One frame later, the first repeated, as the decoder receives asr.
    frames.insert(frames.begin(), frames.front());
    frames.pop_back();
    std::vector<float> columns;
    for (int copy = 0; copy < 2; ++copy)
        for (float value : frames) columns.push_back(value + ref0);
    std::vector<float> samples;
    for (int copy = 0; copy < 150; ++copy) samples.insert(samples.end(), columns.begin(), columns.end());
    samples.resize(samples.size() > 50 ? samples.size() - 50 : 0);
    return samples;
}

void writeStyleTTS2Stages(const fs::path& folder, const StyleTTS2TestStages& stages) {
    const StageWriter writer(folder, stages);
    writer.textEncoder();
    // The token dimension is fixed in the program, so 57 must equal the synthesizer's default
    // padded length, just as 64, 128 and 256 below must equal its buckets.
    writer.bert(names::bertFile, 57);
    writer.bert(names::bertT64File, 64);
    writer.bert(names::bertT128File, 128);
    writer.bert(names::bertT256File, 256);
    writer.refEncoder();
    writer.sampler(names::fusedDiffusionSamplerFile, 57);
    writer.sampler(names::fusedDiffusionSamplerT64File, 64);
    writer.sampler(names::fusedDiffusionSamplerT128File, 128);
    writer.sampler(names::fusedDiffusionSamplerT256File, 256);
    writer.durationPredictor();
    writer.source();
    writer.decoderPre();
    writer.decoderUpsample();
}

} // namespace korvane::testing
