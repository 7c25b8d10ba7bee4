/*
 * Turns what an AudioFileReader knows about its file into warnings in the caller's log. Both
 * functions only query the reader, so whether reading goes on is left to the caller, and `source`
 * is just the name shown in the message.
 */
#include "Korvane/Audio/AudioFileWarnings.h"

namespace korvane {

void warnOfAudioFileRepairs(const platform::audio::AudioFileReader& file, const std::string& source,
                            const AppLogger& logger) {
    if (const auto claimed = file.headerLengthOverruled()) {
        logger.warning(source + " says it holds " + std::to_string(*claimed) + " frames, but its audio holds " +
                       std::to_string(file.length()) + "; the audio is read as it is");
    }
    // Independent of the length check, so one file can give both warnings; a count of zero gives
    // none.
    if (const int64_t clipped = file.outOfRangeSamplesClipped(); clipped > 0) {
        logger.warning(source + " held " + std::to_string(clipped) +
                       " samples beyond full scale; they are clipped to -1 and 1");
    }
}

void warnOfReadFailureAfterAudio(const platform::audio::AudioFileReader& file, const std::string& source,
                                 const std::string& failure, const AppLogger& logger) {
    logger.warning("Reading " + source + " failed at frame " + std::to_string(file.framePosition()) + " of " +
                   std::to_string(file.length()) + " (" + failure + "); keeping the audio before it");
}

} // namespace korvane
