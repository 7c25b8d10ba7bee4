/*
 * Works out which output of a Mimi decoder carries the audio and which output feeds each state
 * input on the next frame, using only the model's description. Outputs that share a name with an
 * input are paired directly. The rest are matched by exact shape, so the result depends on two
 * orders agreeing: the canonical order of the inputs and the sorted order of the outputs. A
 * decoder that cannot be paired completely is rejected with a DiscoveryError.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsMimiKeys.h"

#include "Korvane/TTS/PocketTTS/PocketTtsLayerKeys.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace korvane {

using platform::coreml::MLFeatureType;

namespace {

const std::vector<std::int64_t> audioShape = {1, 1, 1920};

// Formats a shape for error messages: {1, 1, 1920} becomes "[1, 1, 1920]" and an empty shape "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

} // namespace

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(
    const std::string& name, const std::vector<std::int64_t>& shape) {
    return DiscoveryError(Kind::unmatchedStateInput, "PocketTTS Mimi decoder: no output of shape " + shapeText(shape) +
                                                         " for state input '" + name + "'");
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return DiscoveryError(Kind::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

// The order matters wherever several inputs share a shape, because each takes the next output from
// that shape's queue. Moving a name here can silently swap two states of equal shape. An input
// whose name is not listed is never paired.
const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateOrder() {
    static const std::vector<std::string> order = {
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
    };
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::coreml::MLModelDescription& description) {
    PocketTtsMimiKeys keys;
    bool haveAudio = false;
    // The audio output is recognised by shape alone, and the first match wins.
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (feature.type == MLFeatureType::multiArray && feature.multiArrayConstraint.shape == audioShape) {
            keys.audioOutput = name;
            haveAudio = true;
            break;
        }
    }
    if (!haveAudio) throw DiscoveryError::missingAudioOutput();

    for (const auto& [name, feature] : description.inputDescriptionsByName)
        if (name != "latent" && feature.type == MLFeatureType::multiArray)
            keys.stateShapes[name] = feature.multiArrayConstraint.shape;

    std::map<std::string, std::string> directPartners;
    std::map<std::vector<std::int64_t>, std::vector<std::string>> groups;
    // Sorts the remaining outputs into those named like an input and those known only by shape.
    // The audio output is left out so that it cannot be handed to a state input.
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (name == keys.audioOutput) continue;
        if (keys.stateShapes.contains(name)) directPartners[name] = name;
        else if (feature.type == MLFeatureType::multiArray) groups[feature.multiArrayConstraint.shape].push_back(name);
    }
    std::map<std::vector<std::int64_t>, std::deque<std::string>> queues;
    constexpr auto none = std::numeric_limits<std::int64_t>::max();
    for (auto& [shape, names] : groups) {
        // Compares trailing numbers as numbers, so an output ending in 9 comes before one ending
        // in 10, which text order would reverse. Names without a number get the largest key and go
        // last, and ties are settled by name, which keeps the order fixed.
        std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            auto ka = PocketTtsLayerKeys::trailingNumber(a).value_or(none);
            auto kb = PocketTtsLayerKeys::trailingNumber(b).value_or(none);
            if (ka != kb) return ka < kb;
            return a < b;
        });
        queues[shape].assign(names.begin(), names.end());
    }

    for (const std::string& name : canonicalStateOrder()) {
        auto input = keys.stateShapes.find(name);
        // A decoder need not have all the canonical states; those it lacks are skipped.
        if (input == keys.stateShapes.end()) continue;
        if (directPartners.contains(name)) {
            keys.stateMapping.push_back({name, name});
            continue;
        }
        // Each output is used at most once. If attn0_offset and attn1_offset share a shape and
        // have no namesakes, the first takes the front of the queue and the second the one after
        // it; a third input of that shape would find the queue empty and throw.
        auto group = queues.find(input->second);
        if (group == queues.end() || group->second.empty())
            throw DiscoveryError::unmatchedStateInput(name, input->second);
        keys.stateMapping.push_back({name, group->second.front()});
        group->second.pop_front();
    }
    return keys;
}

} // namespace korvane
