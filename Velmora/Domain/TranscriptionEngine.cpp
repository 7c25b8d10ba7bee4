/*
 * Maps engines to their stored names and back through the shared JSON helpers, and separately to
 * the names people read.
 */
#include "Velmora/Domain/TranscriptionEngine.h"

#include "platform/foundation/JsonCoding.h"

namespace velmora {

std::string_view rawValue(TranscriptionEngine engine) {
    return platform::foundation::jsonRawValue(engine);
}

std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<TranscriptionEngine>(rawValue);
}

// These texts are independent of the raw values, so changing one leaves stored records readable.
std::string_view displayName(TranscriptionEngine engine) {
    switch (engine) {
    case TranscriptionEngine::parakeetV3:
        return "Parakeet v3";
    case TranscriptionEngine::parakeetUltra:
        return "Parakeet Ultra";
    case TranscriptionEngine::appleSpeech:
        return "Offline-Spracherkennung";
    }
    // Reached only by a value outside the enumerators, which gives an empty name.
    return {};
}

} // namespace velmora
