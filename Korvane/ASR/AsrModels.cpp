/*
 * Builds a ready set of speech recognition models from disk or through the model hub. The model
 * version and the encoder precision first select the file names; the presence checks, downloads
 * and loads then work from that one choice. Hub-backed calls go to the parent of the given folder
 * and look there under the version's folder name, while the local load reads the given folder
 * itself. The combined call downloads first and then loads from the folder it got back. The
 * loading and downloading functions are static and return their results, so what links one call to
 * the next is the content of the folders on disk.
 */
#include "Korvane/ASR/AsrModels.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrModelsError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::foundation::JsonValue;
using platform::foundation::localizedDescription;

namespace {

// The logger is created on the first call rather than at program start, so it does not depend on
// the order in which static objects of different source files are built. C++ makes this first
// creation safe across threads.
const AppLogger& logger() {
    static const AppLogger logger("AsrModels");
    return logger;
}

// The files of one version, all entries of the version's folder.
struct VersionFiles {
    std::string preprocessor;
    // Absent for the fused front end.
    std::optional<std::string> encoder;
    std::string decoder;
    std::string joint;
    std::string vocabulary;
    // Tells the hub which encoder to fetch; only v3 has one.
    std::optional<std::string> variant;
};

// Starts from a common set of names with the v3 joint and no variant, then lets the version
// overwrite what differs. Checks, loads and downloads take their names from here, so a change
// reaches them together.
VersionFiles filesOf(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    namespace asr = ModelNames::ASR;
    VersionFiles files{std::string(asr::preprocessorFile), std::string(asr::encoderFile),
                       std::string(asr::decoderFile),      std::string(asr::jointV3File),
                       std::string(asr::vocabularyFile),   std::nullopt};
    // There is no default case: a version added to the enum without a case here falls through with
    // the names set above.
    switch (version) {
    case AsrModelVersion::v2:
        files.joint = asr::jointFile;
        break;
    case AsrModelVersion::v3:
        // This is the one case that reads the precision. Other versions ignore it, which is why
        // callers may pass int8 where the precision does not matter.
        files.encoder = std::string(encoderFileName(precision));
        files.variant = std::string(rawValue(precision));
        break;
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
    case AsrModelVersion::vireon2:
    case AsrModelVersion::vireon25:
    case AsrModelVersion::tamsel3:
    case AsrModelVersion::tamsel3Clean:
        break;
    case AsrModelVersion::tdtCtc110m:
        // An empty encoder is the signal for the fused front end: later code then skips the
        // encoder bundle and gives the preprocessor the compute units of the configuration instead
        // of CPU only.
        files.encoder.reset();
        files.joint = asr::jointFile;
        break;
    case AsrModelVersion::tdtJa:
        files.preprocessor = ModelNames::TDTJa::preprocessorFile;
        files.encoder = std::string(ModelNames::TDTJa::encoderFile);
        files.decoder = ModelNames::TDTJa::decoderFile;
        files.joint = ModelNames::TDTJa::jointFile;
        files.vocabulary = ModelNames::TDTJa::vocabularyFile;
        break;
    }
    return files;
}

// Leaves out the vocabulary, since it is not a model bundle; a completeness check has to add it.
// An absent encoder is not listed either, so a fused set does not count as incomplete for lacking
// one.
std::set<std::string> requiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const VersionFiles files = filesOf(version, precision);
    std::set<std::string> names{files.preprocessor, files.decoder, files.joint};
    if (files.encoder) names.insert(*files.encoder);
    return names;
}

// A folder's path without trailing separators, so "/a/b/" names "b".
fs::path withoutTrailingSeparators(fs::path path) {
    while (!path.empty() && !path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path;
}

// The folder that holds the given model folder: every hub load and the
// vocabulary look there under the version's own folder name.
fs::path parentOf(const fs::path& directory) {
    // Trimming comes first because the standard parent of "/models/a/" is "/models/a", while
    // callers need "/models" for both spellings of the folder.
    return withoutTrailingSeparators(directory).parent_path();
}

// Drops the last component of the given folder, whatever it is, and puts the version's folder name
// in its place: "/models/x" becomes "/models/" plus that name. Passing the parent folder itself
// would therefore look one level too high.
fs::path versionFolder(const fs::path& directory, AsrModelVersion version) {
    return parentOf(directory) / fs::path(folderName(version));
}

bool existsAt(const fs::path& path) {
    // With an error code the check does not throw; a path whose state cannot be read counts as
    // absent.
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// A value outside the listed units can still arrive through a cast, so it is logged by number, for
// example "unknown(7)", instead of being passed on to the name lookup.
std::string computeUnitsLogName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndGPU:
    case MLComputeUnits::all:
    case MLComputeUnits::cpuAndNeuralEngine:
        return std::string(platform::coreml::computeUnitsName(units));
    }
    return "unknown(" + std::to_string(static_cast<std::int32_t>(units)) + ")";
}

// A signed decimal integer: an optional "+" or "-", then digits only,
// within the 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    // Takes off one sign at most. In "+-5" the minus stays among the digits and fails the test
    // below.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // The emptiness test rejects both "" and a lone sign. It also makes the later look at the
    // first character valid, because digits can only be left over from a text that is not empty.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The standard parser accepts a leading minus but no plus, so the text is rebuilt: "+12" is
    // parsed as "12" and "-12" stays as it is.
    const std::string signedDigits = (text.front() == '-' ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const char* end = signedDigits.data() + signedDigits.size();
    const auto [stop, error] = std::from_chars(signedDigits.data(), end, value);
    // Digits that pass the test can still be too large: 9223372036854775808 is one above the
    // 64-bit maximum and gives no value rather than a wrapped one.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Reads the model's declared input length without running it. No value means that the model has no
// "mel" input, or that the input is not a multi-array with a shape; callers then fall back on a
// computed length.
std::optional<std::int64_t> lastMelDimension(const MLModel& model) {
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    const auto mel = inputs.find("mel");
    if (mel == inputs.end()) return std::nullopt;
    const auto& shape = mel->second.multiArrayConstraint.shape;
    if (mel->second.type != platform::coreml::MLFeatureType::multiArray || shape.empty()) return std::nullopt;
    // The last dimension is taken as the frame count, so a shape of 1, 80, 501 gives 501.
    return shape.back();
}

// Sets no function name, so a caller that wants one particular function of a bundle has to add it
// to the result afterwards, as the encoder ladder does.
MLModelConfiguration configurationWith(MLComputeUnits units, bool allowLowPrecisionAccumulationOnGPU) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = allowLowPrecisionAccumulationOnGPU;
    return configuration;
}

// One bundle through the hub; null when the hub returns without it.
AsrModels::Model loadThroughHub(Repo repository, const std::string& fileName, const fs::path& parent,
                                MLComputeUnits units, const std::optional<std::string>& variant,
                                const DownloadProgressHandler& progressHandler, const std::stop_token& stopToken) {
    // Asks for a single bundle per call, which lets the caller give each one its own compute
    // units. The variant has to go along with every bundle of a set, since it tells the hub which
    // files belong to it.
    ModelHub::LoadedModels loaded = ModelHub::loadModels(repository, {fileName}, parent, units, variant,
                                                         DownloadConfig::defaultConfig, progressHandler, stopToken);
    const auto model = loaded.find(fileName);
    return model == loaded.end() ? nullptr : model->second;
}

} // namespace

AsrModels::AsrModels(Model encoder, Model preprocessor, Model decoder, Model joint, Model ctcHead,
                     std::vector<EncoderLadderFunction> encoderLadder, MLModelConfiguration configuration,
                     TokenVocabulary vocabulary, AsrModelVersion version)
    : encoder_(std::move(encoder)), preprocessor_(std::move(preprocessor)), decoder_(std::move(decoder)),
      joint_(std::move(joint)), ctcHead_(std::move(ctcHead)), encoderLadder_(std::move(encoderLadder)),
      configuration_(std::move(configuration)), vocabulary_(std::move(vocabulary)), version_(version) {
    // Tests the members, not the parameters: the parameters have already been moved from and are
    // empty here. A missing encoder or CTC head is accepted, because the fused front end has no
    // encoder and the head is optional.
    if (!preprocessor_ || !decoder_ || !joint_)
        throw std::invalid_argument("A model set needs its preprocessor, decoder and joint models");
}

bool AsrModels::usesSplitFrontend() const {
    // Decided by the version alone, not by whether an encoder is held. It has to stay in step with
    // the case that clears the encoder name when the files are chosen.
    return version_ != AsrModelVersion::tdtCtc110m;
}

const std::set<std::string>& AsrModels::requiredModelNames() {
    // Built once and then shared by reference. The precision passed here has no effect, since v2
    // has a single encoder file.
    static const std::set<std::string> names = requiredModels(AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
    return names;
}

// Compares twice, first with the last component and then with the whole path. A folder that is
// itself named after a version therefore wins over another version's name higher up in the path.
std::optional<AsrModelVersion> AsrModels::inferredVersion(const fs::path& location) {
    const fs::path path = withoutTrailingSeparators(location);
    const std::string whole = platform::unicode::lowercased(path.string());
    const std::string last = platform::unicode::lowercased(path.filename().string());
    // Longer folder names come before the names that are their prefixes.
    static constexpr std::array<AsrModelVersion, 10> candidates = {
        AsrModelVersion::tdtCtc110m, AsrModelVersion::v2,       AsrModelVersion::v3,      AsrModelVersion::redux,
        AsrModelVersion::ultra,      AsrModelVersion::vireon25, AsrModelVersion::vireon2, AsrModelVersion::tamsel3Clean,
        AsrModelVersion::tamsel3,    AsrModelVersion::tdtJa};
    for (AsrModelVersion candidate : candidates)
        if (platform::unicode::lowercased(folderName(candidate)) == last) return candidate;
    // In this looser pass the order of the candidates decides. If a new version's folder name
    // contains that of another version, it has to stand before it in the list, or the shorter name
    // will match first.
    for (AsrModelVersion candidate : candidates)
        if (whole.find(platform::unicode::lowercased(folderName(candidate))) != std::string::npos) return candidate;
    return std::nullopt;
}

platform::coreml::MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    return {};
}

// Checks the parent's folder for the version, not the given folder as such. The vocabulary is
// added to the bundle names, so a set with complete models but no vocabulary counts as missing.
bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
    std::set<std::string> required = requiredModels(version, encoderPrecision);
    required.insert(filesOf(version, encoderPrecision).vocabulary);
    return ModelCache::incompleteFiles(versionFolder(directory, version), required).empty();
}

bool AsrModels::modelsExist(const fs::path& directory) {
    // A folder that names no version is still looked up under the v3 folder name in its parent, so
    // the answer then concerns that sibling folder.
    return modelsExist(directory, inferredVersion(directory).value_or(AsrModelVersion::v3),
                       ParakeetEncoderPrecision::int8);
}

void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    const std::optional<std::string_view> name = displayName(version);
    // A version without a display name passes on every host; having a name is what marks a version
    // as needing the newer runtime. The name also opens the error message.
    if (!name || PlatformSupport::hasIOS18Runtime()) return;
    throw AsrModelsError::loadingFailed(std::string(*name) +
                                        " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML "
                                        "ops). Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
}

// For vireon25 an unsuitable configuration is quietly replaced, but an unsuitable request is
// refused. With cpuAndNeuralEngine configured and nothing requested the result is cpuAndGPU; with
// cpuAndNeuralEngine requested the call throws. Other versions take the request, or else the
// configuration, unchanged.
MLComputeUnits AsrModels::resolvedEncoderComputeUnits(AsrModelVersion version, MLComputeUnits configuration,
                                                      std::optional<MLComputeUnits> requested) {
    if (version != AsrModelVersion::vireon25) return requested.value_or(configuration);
    const MLComputeUnits units = requested.value_or(
        configuration == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU);
    // Relies on the numeric order of the units: CPU only and CPU with GPU are the two lowest, and
    // both settings that include the neural engine lie above them.
    if (static_cast<std::int32_t>(units) > static_cast<std::int32_t>(MLComputeUnits::cpuAndGPU))
        throw AsrModelsError::loadingFailed("Vireon-2.5 supports the GPU encoder or CPU-only diagnostics; ANE encoder "
                                            "parity is not validated. Use encoderComputeUnits: .cpuAndGPU.");
    return units;
}

MLModelConfiguration AsrModels::defaultConfiguration() {
    return configurationWith(MLComputeUnits::cpuAndNeuralEngine, true);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    // Only the presence of the variable counts, so a value such as "false" selects the CPU as
    // well.
    const bool onCI = std::getenv("CI") != nullptr;
    return configurationWith(onCI ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine, enableFP16);
}

AsrModels AsrModels::load(const fs::path& directory, const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    // Runs before any hub call, so an unsupported host fails at once instead of after a long
    // download.
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + directory.string());
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const fs::path parent = parentOf(directory);
    const Repo repository = repo(version);
    const VersionFiles files = filesOf(version, encoderPrecision);

    struct ModelSpec {
        std::string fileName;
        MLComputeUnits computeUnits;
    };
    // The order matters: the encoder, when there is one, goes in last, and the ladder below takes
    // its compute units from the last entry.
    std::vector<ModelSpec> frontEnd;
    if (files.encoder) {
        frontEnd.push_back({files.preprocessor, MLComputeUnits::cpuOnly});
        frontEnd.push_back(
            {*files.encoder, resolvedEncoderComputeUnits(version, config.computeUnits, encoderComputeUnits)});
    } else {
        // Here the preprocessor also does the encoder's work, so it gets the configured units
        // instead of being held to the CPU.
        frontEnd.push_back({files.preprocessor, config.computeUnits});
    }

    Model preprocessor;
    Model encoder;
    for (const ModelSpec& spec : frontEnd) {
        Model model = loadThroughHub(repository, spec.fileName, parent, spec.computeUnits, files.variant,
                                     progressHandler, stopToken);
        // A bundle the hub did not return leaves its slot empty; the checks after the loop turn
        // that into an error naming the part that is missing.
        if (!model) continue;
        (spec.fileName == files.preprocessor ? preprocessor : encoder) = std::move(model);
        logger().info("Loaded " + spec.fileName + " with compute units: " + computeUnitsLogName(spec.computeUnits));
    }
    if (!preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (files.encoder && !encoder)
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

    std::vector<EncoderLadderFunction> ladder;
    if (encoder) {
        // The default encoder is handed in so that a function of the same length can share it
        // instead of being loaded a second time.
        ladder = loadEncoderLadder(directory / fs::path(*files.encoder), frontEnd.back().computeUnits, encoder);
        if (!ladder.empty()) {
            std::string lengths;
            for (const EncoderLadderFunction& function : ladder)
                lengths += (lengths.empty() ? "" : ", ") + decimalText(function.seconds) + " s";
            logger().info("Encoder ladder: " + lengths);
        }
    }

    Model decoder = loadThroughHub(repository, files.decoder, parent, config.computeUnits, files.variant,
                                   progressHandler, stopToken);
    if (!decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    Model joint =
        loadThroughHub(repository, files.joint, parent, config.computeUnits, files.variant, progressHandler, stopToken);
    if (!joint) {
        std::string message = "Failed to load joint model " + files.joint;
        if (isV3Family(version)) message += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError::loadingFailed(message);
    }
    logger().info("Loaded " + files.joint);

    // The head is optional, so failures in this block are logged and loading goes on. A copy in
    // the version's folder is tried first, and the hub only when that gave nothing; if both fail,
    // the set is returned with an empty head.
    Model ctcHead;
    if (version == AsrModelVersion::tdtCtc110m) {
        const std::string ctcHeadFile(ModelNames::ASR::ctcHeadFile);
        const fs::path localHead = versionFolder(directory, version) / ctcHeadFile;
        if (existsAt(localHead)) {
            try {
                ctcHead = std::make_shared<const MLModel>(localHead, configurationWith(config.computeUnits, false));
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (...) {
                logger().warning("CTC head model found but failed to load: " + localHead.string());
            }
        }
        if (!ctcHead) {
            try {
                // The head comes from a repository of its own, so the variant of the main set is
                // not passed.
                ctcHead = loadThroughHub(Repo::parakeetCtc110m, ctcHeadFile, parent, config.computeUnits, std::nullopt,
                                         progressHandler, stopToken);
                if (ctcHead) logger().info("[Beta] Loaded CTC head model from HF repo");
            } catch (...) {
                logger().warning("CTC head model not available: " + localizedDescription(std::current_exception()));
            }
        }
    }

    // Read after the hub calls, because they may have just put the file in place. If it is still
    // missing, the whole load fails with modelNotFound.
    TokenVocabulary vocabulary = loadVocabulary(directory, version);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return AsrModels(std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                     std::move(ctcHead), std::move(ladder), config, std::move(vocabulary), version);
}

std::vector<EncoderLadderFunction>
AsrModels::loadEncoderLadder(const fs::path& encoderBundle, MLComputeUnits computeUnits, const Model& defaultEncoder) {
    if (!PlatformSupport::hasIOS18Runtime()) return {};
    std::vector<std::string> functionNames;
    // A bundle whose functions cannot be listed is treated as one without a ladder; the caller
    // still has its default encoder.
    try {
        functionNames = MLModel::functionNames(encoderBundle);
    } catch (...) {
        return {};
    }
    std::optional<std::int64_t> defaultMelFrames;
    if (defaultEncoder) defaultMelFrames = lastMelDimension(*defaultEncoder);
    const bool knowsDefaultLength = defaultMelFrames.has_value();
    const std::int64_t defaultLength = defaultMelFrames.value_or(0);

    constexpr std::string_view prefix = "enc_";
    constexpr std::string_view suffix = "ms";
    std::vector<EncoderLadderFunction> ladder;
    for (const std::string& name : functionNames) {
        const std::string_view text = name;
        if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix))
            continue;
        // The text between prefix and suffix must be a whole number: "enc_5000ms" gives 5000,
        // while "enc_ms" and "enc_5sms" give nothing and are skipped.
        const std::optional<std::int64_t> milliseconds =
            decimalInteger(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
        if (!milliseconds) continue;
        const double seconds = static_cast<double>(*milliseconds) / 1000;
        // Counts 100 frames per second plus one: 5000 ms is 5 s, which gives 501 frames.
        const auto expectedMelFrames = static_cast<std::int64_t>(seconds * 100) + 1;
        // If the default encoder already takes 501 frames, the 5 s entry reuses it and saves
        // loading the same length twice. When the default length is unknown, every function is
        // loaded separately.
        if (knowsDefaultLength && defaultLength == expectedMelFrames) {
            ladder.push_back({seconds, static_cast<int>(defaultLength), defaultEncoder});
            continue;
        }

        MLModelConfiguration configuration = configurationWith(computeUnits, true);
        // Selects the function inside the shared bundle; without it each pass would open the
        // bundle's default function.
        configuration.functionName = name;
        try {
            const auto started = std::chrono::steady_clock::now();
            auto model = std::make_shared<const MLModel>(encoderBundle, configuration);
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 1000;
            // The length the model declares takes precedence; the computed one serves only when
            // the declaration cannot be read.
            const std::int64_t melFrames = lastMelDimension(*model).value_or(expectedMelFrames);
            ladder.push_back({seconds, static_cast<int>(melFrames), std::move(model)});
            char milliText[64];
            std::snprintf(milliText, sizeof milliText, "%.0f", elapsed);
            // The entry is already stored by now, so this only reports it. If loading throws, the
            // handler below drops this one length and the loop goes on with the others.
            logger().info("Loaded encoder function " + name + " in " + milliText + " ms");
        } catch (...) {
            logger().warning("Encoder function " + name +
                             " failed to load: " + localizedDescription(std::current_exception()));
        }
    }
    // Functions come in the order the bundle lists them, but users of the ladder expect ascending
    // lengths. Entries of equal length keep their listed order.
    std::stable_sort(ladder.begin(), ladder.end(), [](const EncoderLadderFunction& a, const EncoderLadderFunction& b) {
        return a.seconds < b.seconds;
    });
    return ladder;
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision,
                             std::optional<MLComputeUnits> encoderComputeUnits,
                             const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    checkPlatformSupport(version);
    const fs::path target = to.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + target.string());
    const Repo repository = repo(version);
    const VersionFiles files = filesOf(version, encoderPrecision);
    // The revision is mapped through the registry before it is compared, and the vocabulary fetch
    // maps it in the same way, so both refer to the same revision.
    const std::string expectedRevision =
        ModelRegistry::mapRevision(remotePath(repository), korvane::revision(repository));
    const bool markerMatches = ModelCache::revisionMarkerMatches(versionFolder(target, version), expectedRevision);

    if (force) {
        if (existsAt(target)) fs::remove_all(target);
    } else if (markerMatches && modelsExist(target, version, encoderPrecision)) {
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    struct DownloadSpec {
        std::string fileName;
        MLComputeUnits computeUnits;
    };
    std::vector<DownloadSpec> specs;
    if (files.encoder) {
        // No configuration is passed to a download, so the default one fills in for units that
        // were not requested. The call may throw for vireon25, and does so before the hub is asked
        // for a bundle.
        const MLComputeUnits encoderUnits =
            resolvedEncoderComputeUnits(version, defaultConfiguration().computeUnits, encoderComputeUnits);
        specs = {{files.preprocessor, MLComputeUnits::cpuOnly},
                 {*files.encoder, encoderUnits},
                 {files.decoder, MLComputeUnits::cpuAndNeuralEngine},
                 {files.joint, MLComputeUnits::cpuAndNeuralEngine}};
    } else {
        specs = {{files.preprocessor, MLComputeUnits::cpuAndNeuralEngine},
                 {files.decoder, MLComputeUnits::cpuAndNeuralEngine},
                 {files.joint, MLComputeUnits::cpuAndNeuralEngine}};
    }
    // The returned models are dropped; the loads are made for their effect on disk, since the hub
    // fetches what is missing. Each bundle is asked for with its own compute units.
    for (const DownloadSpec& spec : specs)
        ModelHub::loadModels(repository, {spec.fileName}, parentOf(target), spec.computeUnits, files.variant,
                             DownloadConfig::defaultConfig, progressHandler, stopToken);

    ensureVocabularyDownloaded(version, encoderPrecision, target, stopToken);
    logger().info("Successfully downloaded ASR models");
    return target;
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const fs::path& targetDir, std::stop_token stopToken) {
    // Returns early when the file is there, so an existing vocabulary is never overwritten. It has
    // to run after the bundle downloads, which may have brought the file along and which the write
    // below counts on for the folder.
    const std::string fileName = filesOf(version, encoderPrecision).vocabulary;
    const fs::path path = versionFolder(targetDir, version) / fileName;
    if (existsAt(path)) return;
    logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");

    const Repo repository = repo(version);
    const std::string hubPath(remotePath(repository));
    const std::string expectedRevision = ModelRegistry::mapRevision(hubPath, korvane::revision(repository));
    const platform::net::URL address = ModelRegistry::resolveModel(hubPath, fileName, expectedRevision);
    const std::string bytes = ModelHub::fetchFile(address, fileName, 4, 1.0, std::move(stopToken));
    platform::foundation::writeFileAtomically(bytes, path);
    // Whole kilobytes, rounded down: 2047 bytes are logged as 1 KB.
    logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    checkPlatformSupport(version);
    // Resolved once from the caller's configuration and then passed on as an explicit request.
    // Otherwise the download, which sees no configuration, would fall back on the default units
    // and could differ from the load. Resolving again inside both calls gives the same result.
    const MLComputeUnits units = resolvedEncoderComputeUnits(
        version, configuration.value_or(defaultConfiguration()).computeUnits, encoderComputeUnits);
    const fs::path folder = download(to, false, version, encoderPrecision, units, progressHandler, stopToken);
    return load(folder, configuration, version, encoderPrecision, units, progressHandler, stopToken);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler, std::move(stopToken));
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    // A given folder has to be the v3 folder itself, not the one that contains it, because the
    // load starts from its parent.
    const fs::path folder = from.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits,
                progressHandler, std::move(stopToken));
}

// An unsupported host is reported by an exception rather than by false, so callers can tell it
// from a set that is merely incomplete.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    if (!PlatformSupport::canRunModelsOnThisHost())
        throw ASRError::unsupportedPlatform("Parakeet models require Apple Silicon");
    return modelsExist(defaultCacheDirectory(version), version, encoderPrecision);
}

// File names are joined to the given folder directly, so it may have any name. The vocabulary is
// read and checked before the first model is opened, which makes a bad folder fail early.
AsrModels AsrModels::loadLocal(const fs::path& directory, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const MLComputeUnits encoderUnits = resolvedEncoderComputeUnits(version, config.computeUnits, encoderComputeUnits);
    const VersionFiles files = filesOf(version, encoderPrecision);

    TokenVocabulary vocabulary = parseVocabulary(directory / files.vocabulary);
    // Ids must be complete from 0 up to, but not including, the blank: with a blank ID of 3,
    // tokens 0, 1 and 2 are required. Further entries are allowed.
    for (int id = 0; id < blankId(version); ++id)
        if (vocabulary.count(id) == 0)
            throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");

    auto loadBundle = [&](const std::string& name, MLComputeUnits units) -> Model {
        const fs::path path = directory / name;
        // Checked first so that the error names the missing file and its path, instead of leaving
        // it to the model's own loading error.
        if (!existsAt(path)) throw AsrModelsError::modelNotFound(name, path);
        return std::make_shared<const MLModel>(path,
                                               configurationWith(units, config.allowLowPrecisionAccumulationOnGPU));
    };
    Model encoder;
    if (files.encoder) encoder = loadBundle(*files.encoder, encoderUnits);
    Model ctcHead;
    const std::string ctcHeadFile(ModelNames::ASR::ctcHeadFile);
    // A missing head is passed over, but one that is present is loaded without a guard: an
    // exception from it ends the whole call, whereas the hub-backed load logs it and continues.
    if (existsAt(directory / ctcHeadFile)) ctcHead = loadBundle(ctcHeadFile, config.computeUnits);
    Model preprocessor = loadBundle(files.preprocessor, files.encoder ? MLComputeUnits::cpuOnly : config.computeUnits);
    Model decoder = loadBundle(files.decoder, config.computeUnits);
    Model joint = loadBundle(files.joint, config.computeUnits);
    return AsrModels(std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                     std::move(ctcHead), {}, config, std::move(vocabulary), version);
}

// Accepts two layouts: an array, where the position is the token id, or an object, where the key
// is the id and the value the text. Failures leave as AsrModelsError in both cases, and other
// exceptions are logged before being replaced.
TokenVocabulary AsrModels::parseVocabulary(const fs::path& path) {
    if (!existsAt(path)) {
        logger().warning("Vocabulary file not found at " + path.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(path.filename().string(), path);
    }
    try {
        // The parsed document has to outlive both branches below, since they read through pointers
        // into it. The read is given a size limit meant for vocabularies.
        const JsonValue document = platform::foundation::parseJson(readModelFile(path, ModelFileLimits::vocabularyBytes));
        TokenVocabulary vocabulary;
        auto unexpected = [] { return AsrModelsError::loadingFailed("Vocabulary file has unexpected format"); };
        if (const JsonValue::Array* pieces = document.asArray()) {
            for (std::size_t index = 0; index < pieces->size(); ++index) {
                const std::string* piece = (*pieces)[index].asString();
                if (piece == nullptr) throw unexpected();
                // The first element becomes id 0, the second id 1, and so on, so the array form
                // cannot have gaps.
                vocabulary.emplace(static_cast<int>(index), *piece);
            }
        } else if (const JsonValue::Object* entries = document.asObject()) {
            // The values are checked in a pass of their own, before keys are looked at. One value
            // that is not text rejects the file, even under a key that would have been skipped.
            for (const auto& [key, value] : *entries)
                if (value.asString() == nullptr) throw unexpected();
            for (const auto& [key, value] : *entries) {
                // Ids are ints throughout the recognizer; a key beyond that
                // range names no token and is skipped like any other
                // non-numeric key.
                const std::optional<std::int64_t> id = decimalInteger(key);
                if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
                // Different spellings can mean the same id: "5", "+5" and "05" all become 5, and
                // the entry visited last replaces the earlier ones.
                vocabulary[static_cast<int>(*id)] = *value.asString();
            }
        } else {
            throw std::runtime_error("The document's top level is " + std::string(document.typeName()) +
                                     ", not an array or an object.");
        }
        logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path.string());
        return vocabulary;
    } catch (const AsrModelsError&) {
        // Errors that already have the right type pass through unchanged; without this handler the
        // general one below would replace the message about the unexpected format.
        throw;
    } catch (...) {
        logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " +
                       localizedDescription(std::current_exception()));
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

TokenVocabulary AsrModels::loadVocabulary(const fs::path& directory, AsrModelVersion version) {
    // The vocabulary's name does not depend on the precision, so int8 serves here for every
    // encoder.
    return parseVocabulary(versionFolder(directory, version) /
                           filesOf(version, ParakeetEncoderPrecision::int8).vocabulary);
}

} // namespace korvane
