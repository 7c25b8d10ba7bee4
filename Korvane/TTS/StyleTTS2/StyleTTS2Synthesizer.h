#pragma once

#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace korvane {

class StyleTTS2ModelStore;

// Turns phoneme token ids and a reference mel spectrogram into 24 kHz
// samples by running the eight StyleTTS2 stages with the CPU glue between
// them: the text encoder, the BERT and the diffusion sampler at the token
// length of the fitting bucket, the reference encoder, the duration
// predictor, the F0/energy/harmonic source and the two decoder parts.
// Reads its models from the store; keeps nothing between calls, so calls
// may run on several threads at once.
//
// Stage outputs are checked against the shapes the next stage needs: one
// that does not fit is StyleTTS2Error::invalidTensorShape naming the stage,
// a prediction that fails is StyleTTS2Error::inferenceFailed.
class StyleTTS2Synthesizer {
public:
    struct BertOutput {
        // The whole first output, padded positions included.
        std::vector<float> bertDur;
        // [C, realN]: the first realN time steps of every channel.
        std::vector<float> dEn;
    };
    struct DurationOutput {
        // [realN, Cd], token-major.
        std::vector<float> d;
        std::shared_ptr<platform::coreml::MLMultiArray> logits;
    };
    struct SourceOutput {
        std::vector<float> f0;
        std::vector<float> n;
        std::vector<float> har;
    };

    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // `referenceMel` is 80 x `referenceMelFrames`, mel-major. The ids are
    // used as given (any leading pad is the caller's). The last 50 samples
    // of the waveform are dropped.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  int referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed);

    std::vector<float> runTextEncoder(const std::vector<std::int32_t>& tokenIds, int realN);
    BertOutput runBert(const std::vector<std::int32_t>& tokenIds, int realN, int paddedT);
    std::vector<float> runRefEncoder(const std::vector<float>& mel, int frames);
    // The noise: 256 values of the seeded source for "noise_init", the next
    // 1024 for "noises_aux".
    std::vector<float> runFusedSampler(const std::vector<float>& bertDur, int bertDurChannels, int paddedT,
                                       const std::vector<float>& refS, std::uint64_t noiseSeed, int tokenCount);
    DurationOutput runDurationPredictor(const std::vector<float>& dEn, int dEnChannels, int realN,
                                        const std::vector<float>& s);
    SourceOutput runFusedF0nHarSource(const std::vector<float>& en, int enChannels, int totalFrames,
                                      const std::vector<float>& s);
    std::vector<float> runDecoderPre(const std::vector<float>& asr, int asrChannels, int totalFrames,
                                     const std::vector<float>& f0Pred, const std::vector<float>& nPred,
                                     const std::vector<float>& ref);
    std::vector<float> runDecoderUpsample(const std::vector<float>& xPre, int xPreChannels, int xPreFrames,
                                          const std::vector<float>& ref, const std::vector<float>& harSource);

    // One prediction with fresh options; a failure is inferenceFailed for
    // the stage.
    std::unique_ptr<platform::coreml::MLFeatureProvider> predict(const platform::coreml::MLModel& model,
                                                                 const platform::coreml::MLFeatureProvider& provider,
                                                                 std::string_view stage);
    // The model's output names, ascending: the order that tells the outputs
    // of a multi-output stage apart.
    static std::vector<std::string> orderedOutputs(const platform::coreml::MLModel& model);

    const std::shared_ptr<StyleTTS2ModelStore>& store() const { return store_; }

private:
    AppLogger logger_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

} // namespace korvane
