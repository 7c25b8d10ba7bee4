#pragma once

#include "Korvane/Streaming/NemotronMultilingualStreamingConfig.h"
#include "Korvane/Streaming/NemotronMultilingualTokenizer.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <memory>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

// One loaded multilingual streaming variant. Copies share the model
// objects and the tokenizer, so every recognizer wired to a set runs the
// same models; loaded models never change, so they need no lock.
struct SharedNemotronMultilingualModels {
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    Model encoder;
    Model decoder;
    Model joint;
    Model decoderJoint;
    Model decoderJointArgmax;
    Model decoderJointNoEncProj;
    Model jointNoEncProjBatched;
    // The encoder keeps its caches in a model state object.
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    platform::coreml::MLModelConfiguration mlConfiguration;
};

} // namespace korvane
