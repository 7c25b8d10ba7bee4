#pragma once

#include "Korvane/Diarizer/LSEEND/LSEENDInput.h"
#include "Korvane/Diarizer/LSEEND/LSEENDMetadata.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

// One loaded LS-EEND bundle with the geometry it declares. Immutable after
// loading; the model may be shared by several diarizers.
class LSEENDModel {
public:
    // Loads the compiled bundle at `modelURL` and decodes its "config"
    // metadata.
    LSEENDModel(const std::filesystem::path& modelURL, platform::coreml::MLComputeUnits computeUnits);

    // Finds the variant's bundle for the step in
    // `<base>/<folder of the variant's repository>/<sub-path>/<bundle>`,
    // fetching that folder from the hub unless the cache holds it complete,
    // then loads it. A load failure the cache may be to blame for costs the
    // cached bundle and one more fetch. The progress handler is not called.
    static std::shared_ptr<LSEENDModel>
    loadFromHuggingFace(ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::Variant::dihard3,
                        ModelNames::LSEEND::StepSize stepSize = ModelNames::LSEEND::StepSize::step100ms,
                        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
                        const DownloadProgressHandler& progressHandler = {}, std::stop_token stopToken = {});

    // Category "LS-EEND Model".
    static const AppLogger& logger();

    const LSEENDMetadata& metadata() const { return metadata_; }
    // Runs one chunk: the new state lands in the input's state arrays and
    // the probabilities in its `outputProbs`. Returns the rows after the
    // input's warm-up, frame after frame of maxSpeakers values.
    std::vector<float> predict(LSEENDInput& input) const;
    const platform::coreml::MLModel& model() const { return *model_; }

private:
    LSEENDMetadata metadata_;
    std::shared_ptr<const platform::coreml::MLModel> model_;
    // Predictions on one model never overlap.
    mutable std::mutex lock_;
};

} // namespace korvane
