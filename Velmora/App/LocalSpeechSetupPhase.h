#pragma once

namespace velmora {

// Where the one-time installation of the local speech model stands; a
// dictation can start only once it is `ready`.
enum class LocalSpeechSetupPhase {
    needsDownload,
    preparing,
    ready,
    failed,
};

} // namespace velmora
