/*
 * Rounds up through the rising buckets: 129 gives 256, 1801 gives 1800.
 */
#include "Korvane/ASR/SenseVoice/SenseVoiceConfig.h"

namespace korvane {

int SenseVoiceConfig::pickBucket(int frames) {
    for (int bucket : buckets)
        if (bucket >= frames) return bucket;
    return maxFrames;
}

} // namespace korvane
