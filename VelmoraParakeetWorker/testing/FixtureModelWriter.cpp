// Writes the fixture model folders of the worker's test flavour:
//
//   FixtureModelWriter <folder>
//
// creates <folder>/parakeet-tdt-0.6b-v3 and <folder>/parakeet-ultra with
// exactly the files the real manifests name (same relative paths, so every
// walk over a manifest is exercised), built from tiny bundles the ML-program
// runtime loads in milliseconds. The test flavour's manifests are computed
// from these folders at build time. One file of each folder is a little over
// 8 MiB, so a transfer of it needs more than one range.

#include "Korvane/ASR/AsrModelVersion.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

constexpr std::int64_t windowSamples = 240000;
constexpr std::uintmax_t largeFileByteCount = 8388608 + 1234;

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot write " + path.string());
}

// A weight file with its header alone: valid, and never read by a program
// without weights.
void writeEmptyWeightFile(const fs::path& bundle) {
    std::string header(64, '\0');
    header[4] = 2; // format version
    writeFile(bundle / "weights" / "weight.bin", header);
}

// Grows the file to `byteCount` with bytes that differ from offset to
// offset, so a range placed at the wrong offset changes the digest.
void padTo(const fs::path& file, std::uintmax_t byteCount) {
    const std::uintmax_t size = fs::file_size(file);
    std::string tail;
    tail.reserve(byteCount - size);
    std::uint32_t state = 0x2545f491;
    for (std::uintmax_t offset = size; offset < byteCount; ++offset) {
        state = state * 1664525u + 1013904223u;
        tail.push_back(static_cast<char>(state >> 24));
    }
    std::ofstream stream(file, std::ios::binary | std::ios::app);
    stream.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!stream) throw std::runtime_error("cannot pad " + file.string());
}

std::string program(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

std::string window() {
    return "tensor<fp32, [1, " + std::to_string(windowSamples) + "]>";
}

void writePreprocessor(const fs::path& folder) {
    TestBundleWriter(program(window() + " audio_signal, tensor<int32, [1]> audio_length",
                             "            tensor<fp32, [1]> gain = const()[name = string(\"gain\"), val = {{gain}}];\n"
                             "            tensor<int32, [1]> one = const()[name = string(\"one\"), val = {{one}}];\n"
                             "            " +
                                 window() +
                                 " mel = mul(x = audio_signal, y = gain)[name = string(\"mel\")];\n"
                                 "            tensor<int32, [1]> mel_length = mul(x = audio_length, y = "
                                 "one)[name = string(\"mel_length\")];\n",
                             "mel, mel_length"))
        .addWeight("gain", WeightDataType::fp32, {1}, {1.0})
        .addWeight("one", WeightDataType::int32, {1}, {1.0})
        .write(folder, "Preprocessor");
}

void writeEncoder(const fs::path& folder) {
    const fs::path bundle =
        TestBundleWriter(
            program(window() + " mel, tensor<int32, [1]> mel_length",
                    "            tensor<fp32, [1]> scale = const()[name = string(\"scale\"), val = {{scale}}];\n"
                    "            tensor<int32, [1]> one = const()[name = string(\"one\"), val = {{one}}];\n"
                    "            " +
                        window() +
                        " encoder = mul(x = mel, y = scale)[name = string(\"encoder\")];\n"
                        "            tensor<int32, [1]> encoder_length = mul(x = mel_length, y = "
                        "one)[name = string(\"encoder_length\")];\n",
                    "encoder, encoder_length"))
            .addWeight("scale", WeightDataType::fp32, {1}, {1.0})
            .addWeight("one", WeightDataType::int32, {1}, {1.0})
            .write(folder, "Encoder");
    padTo(bundle / "weights" / "weight.bin", largeFileByteCount);
}

void writeDecoderAndJoint(const fs::path& folder, korvane::AsrModelVersion version) {
    const fs::path decoder =
        korvane::testing::CountingDecoder{korvane::decoderLayers(version)}.write(folder, "Decoder");
    writeEmptyWeightFile(decoder);
    const std::int64_t blank = korvane::blankId(version);
    korvane::testing::ScriptedJoint joint;
    joint.encoderHiddenSize = korvane::encoderHiddenSize(version);
    joint.answer = [blank](std::int64_t, std::int64_t) { return korvane::testing::ScriptedJointAnswer{blank, 1, 1}; };
    joint.write(folder, "JointDecisionv3");
}

void writeVocabulary(const fs::path& folder, korvane::AsrModelVersion version) {
    std::string json = "[";
    for (int id = 0; id < korvane::blankId(version); ++id)
        json += (id > 0 ? ",\"\xE2\x96\x81t" : "\"\xE2\x96\x81t") + std::to_string(id) + "\"";
    writeFile(folder / "parakeet_vocab.json", json + "]");
}

fs::path writeModelFolder(const fs::path& parent, korvane::AsrModelVersion version) {
    const fs::path folder = parent / fs::path(korvane::folderName(version));
    fs::remove_all(folder);
    fs::create_directories(folder);
    writePreprocessor(folder);
    writeEncoder(folder);
    writeDecoderAndJoint(folder, version);
    writeVocabulary(folder, version);
    return folder;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 64;
    }
    try {
        const fs::path parent = argv[1];
        writeModelFolder(parent, korvane::AsrModelVersion::v3);
        // The larger model's repository has no metadata beside three of its bundles.
        const fs::path ultra = writeModelFolder(parent, korvane::AsrModelVersion::ultra);
        for (const char* bundle : {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc"})
            fs::remove(ultra / bundle / "metadata.json");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
