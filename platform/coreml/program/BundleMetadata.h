#pragma once

#include "platform/coreml/MLMultiArrayDataType.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml::program {

class BundleMetadataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of an input, output or state schema.
struct BundleFeature {
    std::string name;
    bool isState = false;
    std::optional<MLMultiArrayDataType> dataType;
    std::optional<std::vector<std::int64_t>> shape;
    bool isOptional = false;
};

struct BundleSchemas {
    std::vector<BundleFeature> inputs;
    std::vector<BundleFeature> outputs;
    std::vector<BundleFeature> states;
};

// What `metadata.json` says about a bundle's functions and their features.
struct BundleMetadata {
    // The schemas of the default function.
    BundleSchemas schemas;
    // Multifunction bundles: every function by name with its schemas.
    std::vector<std::pair<std::string, BundleSchemas>> functions;
    std::optional<std::string> defaultFunctionName;
    // The creator's own "userDefinedMetadata" entries; absent when the entry
    // is missing or is not an object whose values are all strings.
    std::optional<std::map<std::string, std::string>> userDefined;

    // The schemas of a named function; the top-level ones for the default.
    const BundleSchemas* schemasOf(std::string_view functionName) const;
};

// Reads the JSON text of `metadata.json`. Throws BundleMetadataError when it
// is not the expected array of one object or a schema entry is malformed.
BundleMetadata parseBundleMetadata(std::string_view text);

} // namespace platform::coreml::program
