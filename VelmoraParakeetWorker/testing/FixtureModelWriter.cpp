// Writes the fixture model folders of the worker's test flavour:
//
//   FixtureModelWriter <folder>
//
// creates <folder>/parakeet-tdt-0.6b-v3 and <folder>/parakeet-ultra with
// exactly the files the real manifests name (same relative paths, so every
// walk over a manifest is exercised), built from tiny scripted bundles the
// ML-program runtime loads in milliseconds. The test flavour's manifests are
// computed from these folders at build time. One file of each folder is a
// little over 8 MiB, so a transfer of it needs more than one range.
//
// Both models hear "hello world" in any recording that
// holds sound, and nothing in silence.

#include "Korvane/ASR/AsrModelVersion.h"
#include "Korvane/ASR/testing/ScriptedFrontEnd.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::testing::FrontEndFrame;
using korvane::testing::ScriptedJointAnswer;

namespace {

constexpr std::int64_t windowSamples = 240000;
const std::string wordMark = "\xE2\x96\x81"; // U+2581
constexpr std::uintmax_t largeFileByteCount = 8388608 + 1234;

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot write " + path.string());
}

// A weight file with its header alone, for a bundle whose program has no
// weights (the manifests name a weight file in every bundle): valid, and
// never read.
void ensureWeightFile(const fs::path& bundle) {
    if (fs::exists(bundle / "weights" / "weight.bin")) return;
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

void writePreprocessor(const fs::path& folder) {
    korvane::testing::ScriptedPreprocessor preprocessor;
    preprocessor.windowSamples = windowSamples;
    ensureWeightFile(preprocessor.write(folder, "Preprocessor"));
}

void writeEncoder(const fs::path& folder, korvane::AsrModelVersion version) {
    korvane::testing::ScriptedEncoder encoder;
    encoder.windowSamples = windowSamples;
    encoder.melFrames = windowSamples / 160 + 1;
    encoder.hiddenSize = korvane::encoderHiddenSize(version);
    const fs::path bundle = encoder.write(folder, "Encoder");
    ensureWeightFile(bundle);
    padTo(bundle / "weights" / "weight.bin", largeFileByteCount);
}

void writeDecoderAndJoint(const fs::path& folder, korvane::AsrModelVersion version) {
    const fs::path decoder =
        korvane::testing::CountingDecoder{korvane::decoderLayers(version)}.write(folder, "Decoder");
    ensureWeightFile(decoder);
    const std::int64_t blank = korvane::blankId(version);
    korvane::testing::ScriptedJoint joint;
    joint.encoderHiddenSize = korvane::encoderHiddenSize(version);
    joint.frames = korvane::testing::frontEndFrameValues;
    // ▁hel lo ▁world at frames 5, 8 and 20 of a window that holds sound.
    joint.answer = [blank](std::int64_t frameValue, std::int64_t) {
        const FrontEndFrame frame = korvane::testing::frontEndFrame(frameValue);
        const std::int64_t token = !frame.sound    ? blank
                                   : frame.t == 5  ? 1
                                   : frame.t == 8  ? 2
                                   : frame.t == 20 ? 3
                                                   : blank;
        return ScriptedJointAnswer{token, 1.0f, 1};
    };
    ensureWeightFile(joint.write(folder, "JointDecisionv3"));
}

void writeVocabulary(const fs::path& folder, korvane::AsrModelVersion version) {
    const std::vector<std::string> scripted{wordMark + "hel", "lo", wordMark + "world"};
    std::string json = "[";
    for (int id = 0; id < korvane::blankId(version); ++id) {
        const std::string piece = id >= 1 && id <= 3 ? scripted[id - 1] : wordMark + "t" + std::to_string(id);
        json += (id > 0 ? ",\"" : "\"") + piece + "\"";
    }
    writeFile(folder / "parakeet_vocab.json", json + "]");
}

fs::path writeModelFolder(const fs::path& parent, korvane::AsrModelVersion version) {
    const fs::path folder = parent / fs::path(korvane::folderName(version));
    fs::remove_all(folder);
    fs::create_directories(folder);
    writePreprocessor(folder);
    writeEncoder(folder, version);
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
