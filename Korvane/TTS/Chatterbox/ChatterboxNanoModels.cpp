/*
 * Loads the Nano model set for one output capacity from the cache, downloading first when a file
 * is missing. The capacity decides which files are expected, which download variant is requested
 * and which flow and vocoder bundles are opened; prefill and decode are the same for both. The
 * tokenizer, tables and voice are read last, by a step that can be repeated after a re-fetch. The
 * folder's lock is held from the first check until load returns.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxNanoModels.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Chatterbox/ChatterboxAssets.h"
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoTokenizer.h"
#include "platform/coreml/MLModel.h"

namespace korvane {

namespace fs = std::filesystem;
namespace names = ModelNames::ChatterboxNano;

const AppLogger& ChatterboxNanoModels::logger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const DownloadProgressHandler& progressHandler,
                                                const ChatterboxDimensions& dimensions, std::stop_token stopToken) {
    const fs::path cacheRoot = directory ? *directory : ChatterboxAssets::defaultCacheRoot();
    const fs::path repoDir = cacheRoot / std::string(folderName(Repo::chatterboxNano));
    const std::vector<std::string> aux(names::auxFiles.begin(), names::auxFiles.end());
    // The one flag behind the variant, the flow bundle and the vocoder bundle, which must all
    // belong to the same capacity.
    const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;

    // The last argument is false offline, when no lock file may be left in the cache.
    CacheFolderLock lock(repoDir, stopToken, !ModelHub::offlineMode());

    std::vector<std::string> expected;
    // The list depends on the capacity, so a folder complete for standard can still lack files for
    // extended and lead to a download.
    for (const auto& name : names::requiredModels(capacity)) expected.push_back(name);
    expected.insert(expected.end(), aux.begin(), aux.end());
    if (!ChatterboxAssets::firstMissing(repoDir, expected)) {
        logger().info("Chatterbox Nano assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::chatterboxNano, cacheRoot,
                           extended ? std::optional<std::string>("extended") : std::nullopt, {},
                           DownloadConfig::defaultConfig, progressHandler, std::nullopt, stopToken);
        ChatterboxAssets::ensureAuxAssets(Repo::chatterboxNano, repoDir, aux, "chatterbox-nano", logger(), stopToken);
    }

    ChatterboxNanoModels models;
    models.prefill = ChatterboxAssets::loadModel(repoDir / std::string(names::prefillFile));
    models.decode = ChatterboxAssets::loadModel(repoDir / std::string(names::decodeFile));
    // Flow and vocoder have to switch together, because their fixed input lengths both follow from
    // the capacity: 500 tokens and 1000 mel frames, or 1000 and 2000.
    models.flow =
        ChatterboxAssets::loadModel(repoDir / std::string(extended ? names::flowFileExtended : names::flowFile));
    models.vocoder =
        ChatterboxAssets::loadModel(repoDir / std::string(extended ? names::vocoderFileExtended : names::vocoderFile));

    // Can be run a second time by loadAuxWithRefetch, so models is touched only in the last three
    // lines, once every check has passed.
    const auto loadAux = [&] {
        ChatterboxAssets::throwIfCancelled(stopToken);
        auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
            repoDir / std::string(names::vocabFile), repoDir / std::string(names::mergesFile),
            repoDir / std::string(names::addedTokensFile));
        ChatterboxAssets::throwIfCancelled(stopToken);
        // Opened once for both embedding tables, which share a single file.
        const SafetensorsFile file(repoDir / std::string(names::tablesFile));
        ChatterboxTables::Nano tables{file.table("text_emb"), file.table("speech_emb")};
        ChatterboxAssets::throwIfCancelled(stopToken);
        auto voice = ChatterboxTables::loadVoice(repoDir / std::string(names::defaultVoiceFile));
        // Widths must match exactly, while rows may exceed the vocabulary. With hiddenSize 768 and
        // outputVocabSize 6563, a speech table of 6563 x 768 or 7000 x 768 passes; 6562 rows or
        // 769 columns throw. The throw happens inside loadAux, so loadAuxWithRefetch sees it.
        if (tables.textEmb.cols != dimensions.hiddenSize || tables.speechEmb.cols != dimensions.hiddenSize ||
            tables.textEmb.rows < dimensions.textVocabSize || tables.speechEmb.rows < dimensions.outputVocabSize)
            throw ChatterboxError::malformedAsset("tables dimensions mismatch");
        ChatterboxTables::validateVoice(voice, dimensions.hiddenSize);
        // The limit is the table's real row count, which the check above allows to be larger than
        // textVocabSize.
        tokenizer->validate(tables.textEmb.rows);
        models.tokenizer = std::move(tokenizer);
        models.tables = std::move(tables);
        models.voice = std::move(voice);
    };
    ChatterboxAssets::loadAuxWithRefetch(
        loadAux,
        [&] {
            // Removes all the auxiliary files, not just the one that failed, so the second read
            // works on a freshly fetched group. The bundles stay as loaded.
            ChatterboxAssets::deleteAuxAssets(repoDir, aux);
            ChatterboxAssets::ensureAuxAssets(Repo::chatterboxNano, repoDir, aux, "chatterbox-nano", logger(),
                                              stopToken);
        },
        logger());

    // Kept with the set so its holder can tell which flow and vocoder lengths it carries.
    models.capacity = capacity;
    models.repoDir = repoDir;
    models.dimensions = dimensions;
    return models;
}

} // namespace korvane
