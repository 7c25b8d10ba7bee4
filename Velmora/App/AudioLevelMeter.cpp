/*
 * Stores the level before signalling, so directly connected slots read the new value.
 */
#include "Velmora/App/AudioLevelMeter.h"

namespace velmora {

void AudioLevelMeter::setLevel(float level) {
    level_ = level;
    emit levelChanged();
}

} // namespace velmora
