/*
 * Computes a window's length in seconds.
 */
#include "worker-protocol/AutomaticLanguageIDAudioWindow.h"

namespace velmora::ipc {

double AutomaticLanguageIDAudioWindow::durationSeconds() const {
    // Widened before subtracting: INT64_MAX - (-1) overflows 64 bits.
    const __int128 difference = static_cast<__int128>(endMilliseconds) - static_cast<__int128>(startMilliseconds);
    return static_cast<double>(difference) / 1000.0;
}

} // namespace velmora::ipc
