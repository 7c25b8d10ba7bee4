#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "platform/audio/AudioFileReader.h"

#include <string>

namespace korvane {

// Once a file has been read through: one warning where its header's length
// was not borne out by its audio, one where samples beyond full scale were
// clipped. Both roads from a file into the recognizers say the same.
void warnOfAudioFileRepairs(const platform::audio::AudioFileReader& file, const std::string& source,
                            const AppLogger& logger);

// Where reading failed after some audio (damage in the middle, a file
// shortened while it was read): the audio before it is kept, and the one
// warning both roads give says where reading stopped and why.
void warnOfReadFailureAfterAudio(const platform::audio::AudioFileReader& file, const std::string& source,
                                 const std::string& failure, const AppLogger& logger);

} // namespace korvane
