// ModelHub's loading of compiled bundles from the model cache. Apart from
// the rest of ModelHub because it alone needs the ML runtime (and so
// libtorch); the hub client and the cache work without it.
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubSupport.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/Shared/SystemInfo.h"
#include "Korvane/Shared/SystemInfoReporter.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/DomainError.h"

#include <chrono>
#include <cstdio>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::localizedDescription;
using namespace modelhub_support;

// Makes at most two load attempts. A first failure is held while keepsCacheAfterFailure decides:
// either it is rethrown with the cache untouched, or the requested files are purged and
// loadModelsOnce runs again with the same arguments. A failure of the second attempt always
// reaches the caller.
ModelHub::LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                            const fs::path& directory, platform::coreml::MLComputeUnits computeUnits,
                                            const std::optional<std::string>& variant, const DownloadConfig& config,
                                            const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    SystemInfoReporter::shared().logIfNeeded(logger());
    // Held until the function returns or throws, so one lock spans both attempts and the purge
    // between them. With a lock per attempt, another holder could enter the folder just after its
    // files were deleted.
    const CacheFolderLock lock(cacheFolderOf(repo, directory), stopToken, !offlineMode());
    // Keeping the exception outside the catch block lets the recovery run after the handler has
    // ended, while a later rethrow still has the original type.
    std::exception_ptr firstFailure;
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stopToken);
    } catch (...) {
        firstFailure = std::current_exception();
    }

    const std::string description = localizedDescription(firstFailure);
    const std::set<std::string> loadedNames(modelNames.begin(), modelNames.end());
    // The digest check goes in as a callable, so it costs nothing unless the decision asks for it.
    // It covers just the names the caller requested, not the repository's whole required set.
    if (keepsCacheAfterFailure(firstFailure, description,
                               [&] { return cachedFilesMatchPinnedDigests(repo, directory, loadedNames); }))
        std::rethrow_exception(firstFailure);
    logger().warning("First load failed: " + description);
    logger().info("Deleting " + joined(modelNames, ", ") + " and re-downloading\u2026");
    // Must come before the second attempt, which would otherwise find the same files in the cache.
    // Other files of the repository are not named for deletion.
    ModelCache::purgeCorruptedFiles(modelNames, cacheFolderOf(repo, directory));

    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stopToken);
    } catch (...) {
        std::exception_ptr secondFailure = std::current_exception();
        // A cancelled load says nothing about the files, so the size diagnosis is skipped for it.
        if (!RetryPolicy::isCancellation(secondFailure)) {
            // The same union that loadModelsOnce requires, so the diagnosis looks at the set of
            // files the load asked for.
            std::set<std::string> requiredNames = ModelNames::getRequiredModelNames(repo, asView(variant));
            requiredNames.insert(modelNames.begin(), modelNames.end());
            logLoadFailureSizeDiagnosis(repo, directory, requiredNames);
        }
        std::rethrow_exception(secondFailure);
    }
}

// One attempt without recovery: create the folder, ensure the files, then load the models in the
// order given. An exception drops the models loaded so far, so a caller gets either the full map
// or none. loadModels calls this with the folder lock held.
ModelHub::LoadedModels ModelHub::loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                const fs::path& directory,
                                                platform::coreml::MLComputeUnits computeUnits,
                                                const std::optional<std::string>& variant, const DownloadConfig& config,
                                                const DownloadProgressHandler& progressHandler,
                                                std::stop_token stopToken) {
    SystemInfoReporter::shared().logIfNeeded(logger());
    const fs::path cacheFolder = cacheFolderOf(repo, directory);
    ModelCache::createDirectoryRobustly(directory, cacheFolder);

    const std::set<std::string> standardNames = ModelNames::getRequiredModelNames(repo, asView(variant));
    std::set<std::string> requiredNames = standardNames;
    requiredNames.insert(modelNames.begin(), modelNames.end());
    // Requested names that the catalogue lacks for this variant. They are passed separately as
    // well as inside requiredNames; a name the catalogue already has appears in requiredNames
    // alone.
    std::set<std::string> additionalNames;
    for (const std::string& name : modelNames)
        if (standardNames.count(name) == 0) additionalNames.insert(name);

    const bool downloaded = ensureCachedFiles(repo, directory, requiredNames, additionalNames, variant, config,
                                              progressHandler, std::move(stopToken));
    // Compiling owns the upper half of the progress range. When nothing was downloaded, this
    // report brings the handler to its start.
    if (!downloaded) report(progressHandler, 0.5, DownloadPhaseDownloading{0, 0});

    const platform::coreml::MLModelConfiguration configuration =
        MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    LoadedModels models;
    const double count = static_cast<double>(modelNames.size());
    for (std::size_t index = 0; index < modelNames.size(); ++index) {
        const std::string& name = modelNames[index];
        const fs::path bundle = cacheFolder / fs::path(name);
        ModelCache::validateCompiledModelLayout(bundle, name);
        // Reported before each model is loaded: with four models the values are 0.5, 0.625, 0.75
        // and 0.875, and 1.0 follows after the loop. An empty list never gets to this division by
        // zero; it reports 1.0 and returns an empty map.
        report(progressHandler, 0.5 + 0.5 * static_cast<double>(index) / count, DownloadPhaseCompiling{name});

        const auto started = std::chrono::steady_clock::now();
        auto model = std::make_shared<const platform::coreml::MLModel>(bundle, configuration);
        const double milliseconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 1000;
        // Keyed by name, so a name listed twice is loaded twice and the later model replaces the
        // earlier one.
        models[name] = std::move(model);

        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "%.2f", milliseconds);
        logger().info("Compiled model " + name + " in " + elapsed + " ms :: " + SystemInfo::summary());
    }
    report(progressHandler, 1.0, DownloadPhaseCompiling{""});
    return models;
}

} // namespace korvane
