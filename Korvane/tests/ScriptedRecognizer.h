#pragma once

// Model sets of scripted bundles for the recognizer's tests: a preprocessor
// and encoder that tell the joint what they were given (ScriptedFrontEnd),
// the counting prediction network, and a joint whose answer the test
// scripts per encoder frame.

#include "Korvane/ASR/AsrModels.h"
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/testing/ScriptedFrontEnd.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Shared/ProgressEmitter.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLModel.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/AudioSignals.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

// Journal captures fork the test process after models have run in it; with
// one kernel thread there is no thread pool the child could miss.
inline const bool singleKernelThread = [] {
    platform::coreml::setIntraOpThreadCount(1);
    return true;
}();

inline const std::string wordMark = "\xE2\x96\x81"; // U+2581

// ▁hel lo ▁world, and an unknown-token piece.
inline TokenVocabulary helloWorldVocabulary() {
    return {{1, wordMark + "hel"}, {2, "lo"}, {3, wordMark + "world"}, {4, "<unk>"}, {5, wordMark + "again"}};
}

using FrameScript = std::function<ScriptedJointAnswer(const FrontEndFrame& frame)>;

inline ScriptedJointAnswer blankAnswer(AsrModelVersion version) {
    return {blankId(version), 1.0f, 1};
}

// A token lasting one frame.
inline ScriptedJointAnswer tokenAnswer(std::int64_t token, float probability = 1.0f) {
    return {token, probability, 1};
}

// hello world at frames 5, 8 and 20 of a window whose audio holds sound;
// blanks everywhere else, so silent audio decodes to nothing.
inline FrameScript helloWorldScript(AsrModelVersion version = AsrModelVersion::v3) {
    return [version](const FrontEndFrame& frame) {
        if (!frame.sound) return blankAnswer(version);
        switch (frame.t) {
        case 5:
            return tokenAnswer(1, 0.9f);
        case 8:
            return tokenAnswer(2, 0.8f);
        case 20:
            return tokenAnswer(3, 0.7f);
        default:
            return blankAnswer(version);
        }
    };
}

struct LadderRung {
    double seconds = 0;
    std::int64_t melFrames = 0;
};

struct ScriptedSetSpec {
    AsrModelVersion version = AsrModelVersion::v3;
    // Blanks everywhere when empty.
    FrameScript script;
    std::int64_t windowSamples = 240000;
    std::int64_t trimmedAudioLength = -1;
    std::vector<LadderRung> ladder;
    TokenVocabulary vocabulary = helloWorldVocabulary();
    // Extra inputs of the full encoder.
    std::vector<std::string> encoderExtraInputs;
    bool omitEncoderOutput = false;
    bool omitEncoderLength = false;
    // The encoder's frames leave through an int8 product
    // (ScriptedEncoder::throughInt8Product), loaded with this handling.
    std::optional<platform::coreml::CompressedWeightHandling> encoderInt8Product;
    // The decoder's output and the joint's steps pass through one-row
    // products with single-precision identity weights
    // (CountingDecoder::throughOneRowProduct,
    // ScriptedJoint::throughOneRowProducts), loaded with this setting.
    std::optional<platform::coreml::VectorProductWeights> loopWeights;
};

inline AsrModels::Model loadModel(const std::filesystem::path& bundle,
                                  platform::coreml::MLModelConfiguration configuration = {}) {
    return std::make_shared<const platform::coreml::MLModel>(bundle, configuration);
}

// Writes the set's bundles into `folder` and loads them. The tdtCtc110m set
// has a fused preprocessor and no encoder.
inline AsrModels writeScriptedSet(const std::filesystem::path& folder, const ScriptedSetSpec& spec) {
    const bool fused = spec.version == AsrModelVersion::tdtCtc110m;
    const std::int64_t hidden = encoderHiddenSize(spec.version);
    ScriptedPreprocessor preprocessor;
    preprocessor.windowSamples = spec.windowSamples;
    preprocessor.fused = fused;
    preprocessor.encoderHiddenSize = hidden;
    preprocessor.trimmedAudioLength = spec.trimmedAudioLength;
    const auto preprocessorModel = loadModel(preprocessor.write(folder));

    AsrModels::Model encoderModel;
    std::vector<EncoderLadderFunction> ladder;
    if (!fused) {
        ScriptedEncoder encoder;
        encoder.melFrames = spec.windowSamples / 160 + 1;
        encoder.hiddenSize = hidden;
        encoder.windowSamples = spec.windowSamples;
        encoder.trimmedAudioLength = spec.trimmedAudioLength;
        encoder.extraInputs = spec.encoderExtraInputs;
        encoder.omitEncoderOutput = spec.omitEncoderOutput;
        encoder.omitEncoderLength = spec.omitEncoderLength;
        platform::coreml::MLModelConfiguration configuration;
        if (spec.encoderInt8Product) {
            encoder.throughInt8Product = true;
            configuration.compressedWeightHandling = *spec.encoderInt8Product;
        }
        encoderModel = loadModel(encoder.write(folder), configuration);
        for (const LadderRung& rung : spec.ladder) {
            ScriptedEncoder function = encoder;
            function.melFrames = rung.melFrames;
            function.isLadderFunction = true;
            function.extraInputs.clear();
            function.throughInt8Product = false;
            ladder.push_back({rung.seconds, static_cast<int>(rung.melFrames),
                              loadModel(function.write(folder, "Ladder" + std::to_string(rung.melFrames)))});
        }
    }

    CountingDecoder decoder;
    decoder.layers = decoderLayers(spec.version);
    ScriptedJoint joint;
    platform::coreml::MLModelConfiguration loopConfiguration;
    if (spec.loopWeights) {
        decoder.throughOneRowProduct = true;
        joint.throughOneRowProducts = true;
        loopConfiguration.vectorProductWeights = *spec.loopWeights;
    }
    joint.encoderHiddenSize = hidden;
    joint.frames = frontEndFrameValues;
    const FrameScript script = spec.script;
    const AsrModelVersion version = spec.version;
    joint.answer = [script, version](std::int64_t frame, std::int64_t) {
        return script ? script(frontEndFrame(frame)) : blankAnswer(version);
    };
    return AsrModels(encoderModel, preprocessorModel, loadModel(decoder.write(folder), loopConfiguration),
                     loadModel(joint.write(folder), loopConfiguration), nullptr, std::move(ladder), {}, spec.vocabulary,
                     spec.version);
}

// The messages one category wrote to the journal.
inline std::vector<std::string> journalMessages(const platform::log::testing::JournalCapture& capture,
                                                const std::string& category) {
    std::vector<std::string> messages;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == category) messages.push_back(entry["MESSAGE"]);
    return messages;
}

// A 440 Hz tone of `seconds`.
inline std::vector<float> tone(double seconds, double sampleRate = 16000) {
    return platform::testing::sine(440, sampleRate, static_cast<std::size_t>(seconds * sampleRate), 0.3f);
}

// The stream's values until it ends.
inline std::vector<double> valuesToEnd(const ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream.next()) values.push_back(*value);
    return values;
}

// Samples per encoder frame.
inline constexpr std::int64_t frame = 1280;

// A processor over the whole source with a 2 s overlap.
inline ChunkProcessor processorFor(const AudioSampleSource& source) {
    return ChunkProcessor(source, source.sampleCount(), AppLogger("ChunkProcessor"), 2.0, 1280, 0);
}

} // namespace korvane::testing
