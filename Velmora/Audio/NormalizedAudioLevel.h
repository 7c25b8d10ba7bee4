#pragma once

#include "platform/audio/PcmBuffer.h"

namespace velmora {

// The level shown while recording, 0…1: the first channel's RMS in decibels,
// -60 dBFS and below as 0, full scale as 1, linear in between. 0 for a
// buffer without 32-bit float samples or without frames.
float normalizedAudioLevel(const platform::audio::PcmBuffer& buffer);

} // namespace velmora
