/*
 * Resolves one repository folder, fills it from the model hub when a required file is absent, and
 * loads two CoreML models and a vocabulary from it. `loadIfNeeded()` holds `mutex_` from its first
 * test to its last assignment, download included, so the accessors and `unload()` wait until a
 * running load ends. The private helpers take no lock on `mutex_`, which is not recursive: they
 * must not call the public operations that do. Readers get copies of the shared pointers and use
 * them outside the lock.
 */
#include "Korvane/TTS/Quillet/QuilletModelStore.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Quillet/QuilletError.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVocab.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"

#include <algorithm>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::itemExists;
namespace names = ModelNames::Quillet;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

// The GPU is refused by its label: the runtime here runs everything on the
// CPU, but a caller asking for the GPU asks for what these models cannot do.
void checkComputeUnits(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndNeuralEngine:
        return;
    case MLComputeUnits::cpuAndGPU:
        throw QuilletError::unsupportedComputeUnits("cpuAndGPU");
    case MLComputeUnits::all:
        throw QuilletError::unsupportedComputeUnits("all");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. The
    // switch has no default label, so a compiler can warn when an enumerator is added and not
    // handled.
    throw QuilletError::unsupportedComputeUnits("unknown");
}

} // namespace

QuilletModelStore::QuilletModelStore(QuilletVersion version, QuilletVariant variant, std::optional<fs::path> directory,
                                     MLComputeUnits computeUnits)
    : version_(version), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

QuilletModelStore::~QuilletModelStore() = default;

const AppLogger& QuilletModelStore::logger() {
    static const AppLogger instance("QuilletModelStore");
    return instance;
}

// For log lines only: version 1.2 with int8 weights gives "1.2 int8".
std::string QuilletModelStore::label() const {
    return std::string(QuilletVersions::rawValue(version_)) + " " + std::string(QuilletVariants::rawValue(variant_));
}

// Builds the path the same way as `ensureModels()`; the two must change together, or callers would
// look in a folder that the load does not use.
fs::path QuilletModelStore::repositoryFolder(const fs::path& root, QuilletVersion version, QuilletVariant variant) {
    return root / std::string(folderName(QuilletVariants::repo(variant, version)));
}

void QuilletModelStore::loadIfNeeded(std::stop_token stopToken) {
    std::lock_guard guard(mutex_);
    // All three are tested because a failed load can leave some of them set. If the vocabulary
    // fails, both models stay and `models()` works while `vocabulary()` throws; the next call then
    // gets past this line and loads all three again.
    if (textModel_ && acousticModel_ && vocab_) return;
    checkComputeUnits(computeUnits_);
    const fs::path folder = ensureModels(stopToken);

    textModel_ = loadModel(folder, std::string(names::textFile));
    acousticModel_ = loadModel(folder, std::string(names::acousticFile));
    try {
        vocab_ = std::make_shared<const RaruraVavVocab>(RaruraVavVocab::load(folder / std::string(names::vocabFile)));
    } catch (...) {
        // Whatever `load` throws takes this one error kind, so the appended reason is what tells
        // the causes apart.
        throw QuilletError::modelFileNotFound(std::string(names::vocabFile) + ": " +
                                              platform::foundation::localizedDescription(std::current_exception()));
    }
    logger().info("Quillet " + label() + " loaded from " + folder.string() + " (" +
                  std::string(platform::coreml::computeUnitsName(computeUnits_)) + ")");
}

fs::path QuilletModelStore::ensureModels(const std::stop_token& stopToken) const {
    const fs::path root = directory_ ? *directory_ : defaultCacheRoot();
    const Repo repo = QuilletVariants::repo(variant_, version_);
    const fs::path folder = root / std::string(folderName(repo));

    // The test and the download run under the folder's lock (which the hub
    // client takes again while it writes), so a second load of the same
    // folder, here or in another process, waits and then finds the files.
    // Offline, a reader leaves no lock file behind.
    CacheFolderLock lock(folder, stopToken, !ModelHub::offlineMode());
    // Tests presence, not content. One absent name out of the list is enough to start the
    // download; a damaged bundle passes here and fails later in `loadModel()`.
    const auto& required = names::requiredModels();
    if (std::all_of(required.begin(), required.end(),
                    [&](const std::string& name) { return itemExists(folder / name); }))
        return folder;

    logger().info("Downloading Quillet " + label() + " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig, {}, std::nullopt, stopToken);
    } catch (...) {
        // A cancellation is no download failure and stays what it is.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        throw QuilletError::downloadFailed(platform::foundation::localizedDescription(std::current_exception()));
    }
    // The files are not tested again here: `loadModel()` throws modelFileNotFound for a bundle
    // that the download did not bring.
    return folder;
}

fs::path QuilletModelStore::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!itemExists(root)) fs::create_directories(root);
    return root;
}

QuilletModelStore::Model QuilletModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    const fs::path bundle = repoDir / fileName;
    // Tested before the load so that an absent bundle is reported as modelFileNotFound and not as
    // corruptedModel.
    if (!itemExists(bundle)) throw QuilletError::modelFileNotFound(fileName);
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return std::make_shared<const MLModel>(bundle, configuration);
    } catch (const std::exception& failure) {
        throw QuilletError::corruptedModel(fileName, failure.what());
    }
}

// Copies both pointers under one lock, so an `unload()` cannot come between them. It can come
// between this call and `vocabulary()`, which then throws.
QuilletModelStore::Models QuilletModelStore::models() const {
    std::lock_guard guard(mutex_);
    if (!textModel_ || !acousticModel_) throw QuilletError::notInitialized();
    return {textModel_, acousticModel_};
}

std::shared_ptr<const RaruraVavVocab> QuilletModelStore::vocabulary() const {
    std::lock_guard guard(mutex_);
    if (!vocab_) throw QuilletError::notInitialized();
    return vocab_;
}

bool QuilletModelStore::hasModels() const {
    std::lock_guard guard(mutex_);
    return textModel_ && acousticModel_;
}

// Releases only the store's own references. A synthesis that already holds the pair from
// `models()` keeps the models alive until it lets go of them.
void QuilletModelStore::unload() {
    std::lock_guard guard(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

} // namespace korvane
