#pragma once

#include "Velmora/App/LocalSpeechSetupPhase.h"
#include "Velmora/Localization/L10n.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"

#include <optional>
#include <string>

namespace velmora {

// The one-time local speech model setup as the onboarding sees it.
class OnboardingSpeechSetupClient {
public:
    virtual ~OnboardingSpeechSetupClient() = default;
    virtual LocalSpeechSetupPhase localSpeechSetupPhase() const = 0;
    virtual std::optional<ipc::ParakeetModelSetupProgress> localSpeechSetupProgress() const = 0;
    virtual void prepareLocalSpeechRecognition() = 0;
    // The sentence a failed setup shows, naming its cause where it is
    // known; the general one by default.
    virtual std::string localSpeechSetupFailureMessage(InterfaceLanguage language) const {
        return L10n::string("local_speech.setup.failed", language);
    }
};

// Stands still: keeps what it was given and prepares nothing.
class NoOpOnboardingSpeechSetupClient final : public OnboardingSpeechSetupClient {
public:
    explicit NoOpOnboardingSpeechSetupClient(LocalSpeechSetupPhase phase = LocalSpeechSetupPhase::needsDownload,
                                             std::optional<ipc::ParakeetModelSetupProgress> progress = std::nullopt)
        : phase_(phase), progress_(std::move(progress)) {}

    LocalSpeechSetupPhase localSpeechSetupPhase() const override { return phase_; }
    std::optional<ipc::ParakeetModelSetupProgress> localSpeechSetupProgress() const override { return progress_; }
    void prepareLocalSpeechRecognition() override {}

private:
    LocalSpeechSetupPhase phase_;
    std::optional<ipc::ParakeetModelSetupProgress> progress_;
};

} // namespace velmora
