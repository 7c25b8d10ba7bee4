#include "Velmora/App/LocalSpeechModel.h"

#include "Velmora/Parakeet/ParakeetTranscriptionService.h"

namespace velmora {

namespace {

class ParakeetLocalSpeechModel final : public LocalSpeechModel {
public:
    explicit ParakeetLocalSpeechModel(std::shared_ptr<ParakeetTranscriptionService> service)
        : service_(std::move(service)) {}

    bool hasInstalledConfiguredModel() const override { return service_->hasInstalledConfiguredModel(); }
    bool hasUltraService() const override { return static_cast<bool>(service_->ultraService()); }
    bool ultraHasInstalledModel() const override {
        return service_->ultraService() && service_->ultraService()->hasInstalledConfiguredModel();
    }
    void startBackgroundUpgradeIfNeeded() override { service_->startBackgroundUpgradeIfNeeded(); }
    bool prepareForFirstUse(ProgressHandler progressHandler, std::stop_token stop) override {
        return service_->prepareForFirstUse(std::move(progressHandler), std::move(stop));
    }
    bool prepareIfInstalled(std::stop_token stop) override { return service_->prepareIfInstalled(std::move(stop)); }
    bool releaseWorkerIfIdle() override { return service_->releaseWorkerIfIdle(); }
    void shutdownWorker() override { service_->shutdownWorker(); }

private:
    std::shared_ptr<ParakeetTranscriptionService> service_;
};

} // namespace

std::shared_ptr<LocalSpeechModel> LocalSpeechModel::parakeet(std::shared_ptr<ParakeetTranscriptionService> service) {
    return std::make_shared<ParakeetLocalSpeechModel>(std::move(service));
}

} // namespace velmora
