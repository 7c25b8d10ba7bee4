#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/NeuTTS/NeuTtsModels.h"
#include "Korvane/TTS/NeuTTS/NeuTtsSynthesizer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The public entry of NeuTTS synthesis: text, one of four built-in speakers
// and one of seven emotions to 24 kHz speech. Loads the models once (at
// `initialize` or the first `synthesize`), keeps them for its whole life and
// logs one timing line per call; calls run one at a time.
class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;
        // Always 24000.
        int sampleRate = 24000;
    };

    explicit NeuTtsManager(NeuTtsModels::StateLayout layout = {});
    ~NeuTtsManager();
    NeuTtsManager(const NeuTtsManager&) = delete;
    NeuTtsManager& operator=(const NeuTtsManager&) = delete;

    void initialize(const DownloadProgressHandler& progressHandler = {}, std::stop_token stopToken = {});
    // NeuTtsConstants holds the defaults (speaker "emily", emotion
    // "neutral", temperature 1.0, top-k 50).
    Audio synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                     std::int64_t topK, std::uint64_t seed);

    // "Synthesized 2.50s (125 codes): prefill 140ms, decode 12.3ms/token,
    // codec 80ms".
    static std::string timingLine(const NeuTtsSynthesizer::Result& result);

    // Category "NeuTtsManager".
    static const AppLogger& logger();

private:
    void initializeLocked(const DownloadProgressHandler& progressHandler, std::stop_token stopToken);

    const NeuTtsModels::StateLayout layout_;
    std::mutex mutex_;
    std::shared_ptr<const NeuTtsModels> models_;
};

} // namespace korvane
