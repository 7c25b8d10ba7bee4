#pragma once

#include "Korvane/ModelHub/Repo.h"

#include <concepts>
#include <optional>
#include <string_view>

namespace korvane {

// The static description of one per-language Parakeet model set: a type
// with these eleven static members and nothing else expected of it. File
// names are complete names (with extensions) inside the set's folder.
//
//   blankId          the blank token id the loaded set reports
//   repo             the model-hub repository holding the set
//   displayName      the set's name in log lines and error messages
//   loggerCategory   the category of the set's logger
//   preprocessorFile, encoderFile, decoderFile, vocabularyFile
//   jointFile        absent when the set has no joint network
//   hasInt8Encoder   `encoderFile` is then the 8-bit encoder and
//                    `fp32EncoderFile` the 32-bit float one
//   fp32EncoderFile
template <class Config>
concept ParakeetLanguageModelConfig = requires {
    { Config::blankId } -> std::convertible_to<int>;
    { Config::repo } -> std::convertible_to<Repo>;
    { Config::displayName } -> std::convertible_to<std::string_view>;
    { Config::loggerCategory } -> std::convertible_to<std::string_view>;
    { Config::preprocessorFile } -> std::convertible_to<std::string_view>;
    { Config::encoderFile } -> std::convertible_to<std::string_view>;
    { Config::decoderFile } -> std::convertible_to<std::string_view>;
    { Config::vocabularyFile } -> std::convertible_to<std::string_view>;
    { Config::jointFile } -> std::convertible_to<std::optional<std::string_view>>;
    { Config::hasInt8Encoder } -> std::convertible_to<bool>;
    { Config::fp32EncoderFile } -> std::convertible_to<std::optional<std::string_view>>;
};

} // namespace korvane
