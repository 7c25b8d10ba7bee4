#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

namespace velmora::ipc {

const AutomaticLanguageIDModelDescriptor& AutomaticLanguageIDRuntimeContract::recommendedModel() {
    static const AutomaticLanguageIDModelDescriptor model("whisper-base-q5_1", "ggml-base-q5_1.bin", 59707625,
                                                          std::string(LanguageModelPins::languageIDModelSHA256));
    return model;
}

} // namespace velmora::ipc
