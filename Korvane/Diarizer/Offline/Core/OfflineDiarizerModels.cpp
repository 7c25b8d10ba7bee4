/*
 * Loads the four models of the offline diarizer and the PLDA psi vector, and hands them over as
 * one set with the time this took. Loading runs in two stages because each hub call applies one
 * choice of compute units to its files. The psi values come from a JSON file under the same root,
 * stored as base64 text of 32-bit floats. A missing model or unusable parameter file throws, so a
 * caller never receives a partly filled set.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerModels.h"

#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/ModelFileContents.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace korvane {

namespace fs = std::filesystem;
namespace names = ModelNames::OfflineDiarizer;
using platform::coreml::MLComputeUnits;

namespace {

// Built on first use, which avoids depending on the order of static initialization.
const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

std::string_view unitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return ".cpuAndGPU";
    case MLComputeUnits::all:
        return ".all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return ".cpuAndNeuralEngine";
    }
    // Reached only for a value outside the cases above.
    return ".unknown";
}

// Gives the 6-bit value of a character in the standard base64 alphabet: 'b' is 1 + 26 = 27.
// Anything else gives -1, including the padding sign and line breaks.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

// Looks the model up by file name but reports the short name on failure. An entry holding a null
// pointer counts as missing, so the returned pointer is never null.
std::shared_ptr<const platform::coreml::MLModel>
OfflineDiarizerModels::requireModel(const ModelHub::LoadedModels& loaded, std::string_view fileName,
                                    std::string_view name) {
    const auto found = loaded.find(std::string(fileName));
    if (found == loaded.end() || found->second == nullptr)
        throw OfflineDiarizationError::modelNotLoaded(std::string(name));
    return found->second;
}

OfflineDiarizerModels
OfflineDiarizerModels::load(const std::optional<fs::path>& from,
                            const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                            const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    const fs::path root = from.value_or(defaultModelsDirectory());
    logger().info("Loading offline diarization models from " + root.string());
    const auto start = std::chrono::steady_clock::now();
    // Only the compute units are taken from the configuration; its other settings have no effect
    // here.
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    const std::string variant = "offline";

    const ModelHub::LoadedModels stageOne = ModelHub::loadModels(
        Repo::diarizer,
        {std::string(names::segmentationFile), std::string(names::embeddingFile), std::string(names::pldaRhoFile)},
        root, units, variant, DownloadConfig::defaultConfig, progressHandler, stopToken);
    OfflineDiarizerModels models;
    models.segmentationModel = requireModel(stageOne, names::segmentationFile, names::segmentation);
    models.embeddingModel = requireModel(stageOne, names::embeddingFile, names::embedding);
    models.pldaRhoModel = requireModel(stageOne, names::pldaRhoFile, names::pldaRho);

    // The filterbank front end is numerically fragile at reduced precision,
    // so it stays on the CPU whatever the caller chose.
    const ModelHub::LoadedModels stageTwo =
        ModelHub::loadModels(Repo::diarizer, {std::string(names::fbankFile)}, root, MLComputeUnits::cpuOnly, variant,
                             DownloadConfig::defaultConfig, progressHandler, stopToken);
    models.fbankModel = requireModel(stageTwo, names::fbankFile, names::fbank);

    models.pldaPsi = loadPLDAPsi(root);
    // Measured from before the first hub call, so it spans both loading stages and the reading of
    // psi.
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::array<char, 64> seconds{};
    std::snprintf(seconds.data(), seconds.size(), "%.3f", models.compilationDuration);
    logger().info("Offline diarization models ready (compile: " + std::string(seconds.data()) +
                  "s, computeUnits: segmentation/embedding/plda=" + std::string(unitsName(units)) +
                  ", fbank=.cpuOnly)");
    return models;
}

// Collects four characters into 24 bits and emits them as three bytes, highest first. The rest at
// the end gives one byte for two characters and two bytes for three; empty text gives an empty
// result.
std::optional<std::string> OfflineDiarizerModels::decodeBase64(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t buffer = 0;
    int pending = 0;
    for (const char c : text) {
        const int value = sextet(c);
        // Characters outside the alphabet are passed over, so wrapped or padded text decodes like
        // plain text.
        if (value < 0) continue;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        if (++pending == 4) {
            bytes.push_back(static_cast<char>((buffer >> 16) & 0xFF));
            bytes.push_back(static_cast<char>((buffer >> 8) & 0xFF));
            bytes.push_back(static_cast<char>(buffer & 0xFF));
            buffer = 0;
            pending = 0;
        }
    }
    // A lone trailing character carries too few bits for a byte.
    if (pending == 1) return std::nullopt;
    // Two characters hold 12 bits, of which the lowest 4 are filler.
    if (pending == 2) bytes.push_back(static_cast<char>((buffer >> 4) & 0xFF));
    // Three characters hold 18 bits, with 2 of filler. For "AQI=" the values 0, 16 and 8 make
    // 1032; shifted by 10 that is 1, and shifted by 2 it is 258, whose low byte is 2.
    if (pending == 3) {
        bytes.push_back(static_cast<char>((buffer >> 10) & 0xFF));
        bytes.push_back(static_cast<char>((buffer >> 2) & 0xFF));
    }
    return bytes;
}

// Takes the first existing candidate in the order listed, so a file in an earlier folder hides
// those in later ones.
std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& root) {
    const std::string parameters(names::pldaParameters);
    std::optional<fs::path> file;
    for (const char* folder :
         {"", "speaker-diarization", "speaker-diarization-coreml", "speaker-diarization-offline"}) {
        const fs::path candidate = *folder == '\0' ? root / parameters : root / folder / parameters;
        if (fs::exists(candidate)) {
            file = candidate;
            break;
        }
    }
    if (!file) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + root.string());

    // Text that is not valid JSON throws the parser's own exception here, not the error built
    // below.
    const nlohmann::json document = nlohmann::json::parse(readModelFile(*file, ModelFileLimits::vocabularyBytes));
    const auto failed = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    // Each level's type is checked before it is searched, and data must be a string before get_ref
    // may bind to it.
    if (!document.is_object()) throw failed();
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object()) throw failed();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw failed();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string()) throw failed();
    const std::optional<std::string> bytes = decodeBase64(data->get_ref<const std::string&>());
    if (!bytes) throw failed();
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

    std::vector<double> values;
    values.reserve(bytes->size() / 4);
    // Reads whole groups of four bytes only: 10 bytes give 2 values, and the last 2 bytes are
    // ignored.
    for (std::size_t offset = 0; offset + 4 <= bytes->size(); offset += 4) {
        const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data() + offset);
        // Assembles the bytes lowest first, whatever the host's byte order: 00 00 80 3F becomes
        // 0x3F800000, which is 1.0. Reading them as unsigned char prevents sign extension, and
        // memcpy reinterprets the bits without breaking aliasing rules.
        const std::uint32_t bits = static_cast<std::uint32_t>(raw[0]) | (static_cast<std::uint32_t>(raw[1]) << 8) |
                                   (static_cast<std::uint32_t>(raw[2]) << 16) |
                                   (static_cast<std::uint32_t>(raw[3]) << 24);
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(static_cast<double>(value));
    }
    return values;
}

} // namespace korvane
