/*
 * Turns a cache folder into a complete, checked multilingual model set. Under the folder's lock,
 * load looks for the expected files, downloads if one is missing, opens the four bundles and then
 * reads the tokenizer, tables and voice. Those last three are checked against each other and the
 * given dimensions before they enter the result. A failure leaves load as an exception, so the
 * caller never gets a half-filled set.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxModels.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Chatterbox/ChatterboxAssets.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTokenizer.h"
#include "platform/coreml/MLModel.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// The same list drives the presence check, the fetch and the delete before a re-fetch, so the
// three cannot drift apart.
std::vector<std::string> auxPaths() {
    return {ModelNames::Chatterbox::auxFiles.begin(), ModelNames::Chatterbox::auxFiles.end()};
}

} // namespace

const AppLogger& ChatterboxModels::logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const DownloadProgressHandler& progressHandler,
                                        const ChatterboxDimensions& dimensions, std::stop_token stopToken) {
    const fs::path cacheRoot = directory ? *directory : ChatterboxAssets::defaultCacheRoot();
    const fs::path repoDir = cacheRoot / std::string(folderName(Repo::chatterbox));
    const std::vector<std::string> aux = auxPaths();

    // The test, the fetches, the loads and any re-fetch happen under the
    // folder's lock, so overlapping loads never fetch or delete the same
    // files at once; offline nothing may be left behind, not even a lock file.
    CacheFolderLock lock(repoDir, stopToken, !ModelHub::offlineMode());

    std::vector<std::string> expected;
    for (const auto& name : ModelNames::Chatterbox::requiredModels()) expected.push_back(name);
    expected.insert(expected.end(), aux.begin(), aux.end());
    // An empty result means nothing is missing. One absent file is enough to take the download
    // branch.
    if (!ChatterboxAssets::firstMissing(repoDir, expected)) {
        logger().info("Chatterbox assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::chatterbox, cacheRoot, std::nullopt, {}, DownloadConfig::defaultConfig,
                           progressHandler, std::nullopt, stopToken);
        ChatterboxAssets::ensureAuxAssets(Repo::chatterbox, repoDir, aux, "chatterbox", logger(), stopToken);
    }

    ChatterboxModels models;
    // loadModel is given no stop token, so a stop requested while the bundles load is noticed at
    // the first check in loadAux.
    models.prefill = ChatterboxAssets::loadModel(repoDir / std::string(ModelNames::Chatterbox::prefillFile));
    models.decode = ChatterboxAssets::loadModel(repoDir / std::string(ModelNames::Chatterbox::decodeFile));
    models.flow = ChatterboxAssets::loadModel(repoDir / std::string(ModelNames::Chatterbox::flowFile));
    models.vocoder = ChatterboxAssets::loadModel(repoDir / std::string(ModelNames::Chatterbox::vocoderFile));

    // May run twice. Everything is read into locals and moved into models only after both
    // validations pass, so a failed first run leaves nothing behind for the second. It captures by
    // reference and must run before load returns.
    const auto loadAux = [&] {
        ChatterboxAssets::throwIfCancelled(stopToken);
        auto tokenizer =
            std::make_shared<const ChatterboxTokenizer>(repoDir / std::string(ModelNames::Chatterbox::tokenizerFile));
        ChatterboxAssets::throwIfCancelled(stopToken);
        auto tables = ChatterboxTables::load(repoDir / std::string(ModelNames::Chatterbox::tablesFile));
        ChatterboxAssets::throwIfCancelled(stopToken);
        auto voice = ChatterboxTables::loadVoice(repoDir / std::string(ModelNames::Chatterbox::defaultVoiceFile));
        ChatterboxTables::validate(tables, voice, dimensions);
        // Needs the tables first: the tokenizer is held against the row count the text embedding
        // really has.
        tokenizer->validate(tables.textEmb.rows);
        models.tokenizer = std::move(tokenizer);
        models.tables = std::move(tables);
        models.voice = std::move(voice);
    };
    // Covers the auxiliary files only; a bundle that fails to load above throws straight out of
    // load without a re-fetch.
    ChatterboxAssets::loadAuxWithRefetch(
        loadAux,
        [&] {
            // Deletes first because ensureAuxAssets fetches what is missing, and a damaged file
            // still in place would count as present.
            ChatterboxAssets::deleteAuxAssets(repoDir, aux);
            ChatterboxAssets::ensureAuxAssets(Repo::chatterbox, repoDir, aux, "chatterbox", logger(), stopToken);
        },
        logger());

    models.repoDir = repoDir;
    models.dimensions = dimensions;
    return models;
}

} // namespace korvane
