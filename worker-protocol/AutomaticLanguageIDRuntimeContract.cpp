/*
 * Fills in the contract's library version and digest from build macros and holds the recommended
 * model's pin.
 */
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include "worker-protocol/WhisperLibraryIdentity.h"

namespace velmora::ipc {

const std::string_view AutomaticLanguageIDRuntimeContract::whisperCPPVersion = VELMORA_WHISPER_LIBRARY_VERSION;
const std::string_view AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256 =
    VELMORA_WHISPER_LIBRARY_SHA256;

const AutomaticLanguageIDModelDescriptor& AutomaticLanguageIDRuntimeContract::recommendedModel() {
    // Name, byte count and digest describe one file and must change together. Initialisation of a
    // local static is thread-safe.
    static const AutomaticLanguageIDModelDescriptor model("whisper-base-q5_1", "ggml-base-q5_1.bin", 59707625,
                                                          std::string(LanguageModelPins::languageIDModelSHA256));
    return model;
}

} // namespace velmora::ipc
