#include "Velmora/App/LocalSpeechModel.h"

#include "Velmora/Parakeet/ParakeetTranscriptionService.h"
#include "platform/foundation/FileContents.h"
#include "worker-protocol/ParakeetModelVariant.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

class ParakeetLocalSpeechModel final : public LocalSpeechModel {
public:
    explicit ParakeetLocalSpeechModel(std::shared_ptr<ParakeetTranscriptionService> service)
        : service_(std::move(service)) {}

    bool hasInstalledConfiguredModel() const override { return service_->hasInstalledConfiguredModel(); }
    bool hasUltraService() const override { return static_cast<bool>(service_->ultraService()); }
    bool ultraHasInstalledModel() const override {
        return service_->ultraService() && service_->ultraService()->hasInstalledConfiguredModel();
    }
    // The first setup installs the larger model where the service has one,
    // so either may have been cut short.
    bool hasInterruptedSetup() const override {
        return hasUnfinishedInstallation(*service_) ||
               (service_->ultraService() && hasUnfinishedInstallation(*service_->ultraService()));
    }
    void startBackgroundUpgradeIfNeeded() override { service_->startBackgroundUpgradeIfNeeded(); }
    bool prepareForFirstUse(ProgressHandler progressHandler, std::stop_token stop) override {
        return service_->prepareForFirstUse(std::move(progressHandler), std::move(stop));
    }
    bool prepareIfInstalled(std::stop_token stop) override { return service_->prepareIfInstalled(std::move(stop)); }
    bool releaseWorkerIfIdle() override { return service_->releaseWorkerIfIdle(); }
    void shutdownWorker() override { service_->shutdownWorker(); }

private:
    static bool hasUnfinishedInstallation(const ParakeetTranscriptionService& service) {
        const ParakeetWorkerConfiguration& configuration = service.configuration();
        const fs::path installation =
            configuration.modelDirectoryURL.parent_path() / ipc::installationFolderName(configuration.modelVariant);
        // Whatever is there counts, a link too: the worker checks it and
        // puts a folder of its own in place of anything else.
        return platform::foundation::itemExists(installation);
    }

    std::shared_ptr<ParakeetTranscriptionService> service_;
};

} // namespace

std::shared_ptr<LocalSpeechModel> LocalSpeechModel::parakeet(std::shared_ptr<ParakeetTranscriptionService> service) {
    return std::make_shared<ParakeetLocalSpeechModel>(std::move(service));
}

} // namespace velmora
