#pragma once

#include "Velmora/LanguageWorker/AutomaticLanguageIDWorkerConfiguration.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageDecision.h"
#include "worker-protocol/AutomaticLanguageIDWorkerResult.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace velmora {

struct AutomaticLanguageIdentification {
    ipc::AutomaticLanguageDecision decision;
    // What the decision was made from.
    ipc::AutomaticLanguageIDWorkerResult evidence;

    bool operator==(const AutomaticLanguageIdentification&) const = default;
};

// What the router holds to learn the language of a recording.
class AutomaticLanguageIdentifying {
public:
    virtual ~AutomaticLanguageIdentifying() = default;
    // Throws AutomaticLanguageIdentificationError (`cancelled` once `stop`
    // is requested).
    virtual AutomaticLanguageIdentification identifyLanguage(const std::filesystem::path& audioURL,
                                                             const std::string& systemLocaleIdentifier,
                                                             std::stop_token stop = {}) = 0;
};

// Identifies the spoken language of one recording with one short-lived
// language worker in a private session folder. Identifications may run on
// several threads at once: each has its own worker and folder, and only the
// proof of the model file is shared. The worker and the folder never outlive
// the call.
class AutomaticLanguageIdentificationService final : public AutomaticLanguageIdentifying {
public:
    explicit AutomaticLanguageIdentificationService(AutomaticLanguageIDWorkerConfiguration configuration);

    AutomaticLanguageIdentification identifyLanguage(const std::filesystem::path& audioURL,
                                                     const std::string& systemLocaleIdentifier,
                                                     std::stop_token stop = {}) override;

    const AutomaticLanguageIDWorkerConfiguration& configuration() const { return configuration_; }

private:
    struct Control;

    AutomaticLanguageIdentification identify(const std::filesystem::path& audioURL,
                                             const std::string& systemLocaleIdentifier, std::stop_token stop,
                                             Control& control);
    std::filesystem::path resolvedExecutable() const;
    void validateModel();
    std::filesystem::path createSessionDirectory(const std::string& sessionFolderName) const;

    const AutomaticLanguageIDWorkerConfiguration configuration_;
    std::mutex modelMutex_;
    // The identity of the model file whose digest last matched; guarded by modelMutex_.
    std::optional<ipc::AudioFileIdentity> validatedModelIdentity_;
};

} // namespace velmora
