/*
 * Turns the text of a metadata.json into a BundleMetadata and answers which schemas belong to a
 * function. parseBundleMetadata reads the top-level object into the default schemas and each entry
 * of "functions" into schemas of its own, both by way of parseSchemas; schemasOf later searches
 * the named ones before falling back to the default. Structural errors go through malformed(), so
 * they leave as BundleMetadataError with the same prefix.
 */
#include "platform/coreml/program/BundleMetadata.h"

#include "platform/foundation/JsonReader.h"

#include <charconv>

namespace platform::coreml::program {
namespace {

using platform::foundation::JsonValue;

[[noreturn]] void malformed(const std::string& reason) {
    throw BundleMetadataError("metadata.json: " + reason);
}

// An absent key and a JSON null both give a null pointer, so callers need one test for "not
// given"; any other value that is not a string throws.
const std::string* optionalString(const JsonValue& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr || value->isNull()) return nullptr;
    const std::string* text = value->asString();
    if (text == nullptr) malformed("\"" + std::string(key) + "\" must be a string");
    return text;
}

// "[1, 3, 250]" → {1, 3, 250}
std::vector<std::int64_t> parseShape(const std::string& text, const std::string& feature) {
    std::vector<std::int64_t> shape;
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < text.size() && text[i] == ' ') ++i;
    };
    skipSpaces();
    if (i >= text.size() || text[i] != '[') malformed("shape of \"" + feature + "\" is not a list");
    ++i;
    skipSpaces();
    // An empty list is accepted here, before the loop, because the loop demands a number after
    // each bracket or comma: "[]" gives no dimensions, while "[1, ]" is malformed.
    if (i < text.size() && text[i] == ']') return shape;
    for (;;) {
        skipSpaces();
        std::int64_t dim = 0;
        // from_chars does not skip leading spaces, hence the call before it, and reports a number
        // too large for 64 bits as an error. It stops at the first character that is no digit, so
        // "3.5" yields 3 and then fails on the point below. A dimension of 0 passes, a negative
        // one does not.
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), dim);
        if (error != std::errc() || dim < 0) malformed("shape of \"" + feature + "\" is malformed");
        shape.push_back(dim);
        i = static_cast<std::size_t>(end - text.data());
        skipSpaces();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] == ']') break;
        malformed("shape of \"" + feature + "\" is malformed");
    }
    return shape;
}

std::vector<BundleFeature> parseSchema(const JsonValue& container, std::string_view key, bool states) {
    std::vector<BundleFeature> features;
    const JsonValue* schema = container.find(key);
    if (schema == nullptr || schema->isNull()) return features;
    const auto* entries = schema->asArray();
    if (entries == nullptr) malformed("\"" + std::string(key) + "\" must be an array");
    for (const JsonValue& entry : *entries) {
        if (entry.asObject() == nullptr) malformed("entries of \"" + std::string(key) + "\" must be objects");
        BundleFeature feature;
        const std::string* name = optionalString(entry, "name");
        if (name == nullptr || name->empty()) malformed("an entry of \"" + std::string(key) + "\" has no name");
        feature.name = *name;
        // The section sets the starting value and the type can only raise it: a "State" entry
        // among the inputs becomes a state, and a "MultiArray" entry in "stateSchema" stays one. A
        // missing type is accepted.
        feature.isState = states;
        if (const std::string* type = optionalString(entry, "type")) {
            if (*type == "State") {
                feature.isState = true;
            } else if (*type != "MultiArray") {
                malformed("feature \"" + feature.name + "\" has unsupported type \"" + *type + "\"");
            }
        }
        if (const std::string* dataType = optionalString(entry, "dataType")) {
            feature.dataType = dataTypeFromName(*dataType);
            if (!feature.dataType)
                malformed("feature \"" + feature.name + "\" has unknown data type \"" + *dataType + "\"");
        }
        if (const std::string* shape = optionalString(entry, "shape")) feature.shape = parseShape(*shape, feature.name);
        // The flag is text in this format: "1" means optional and any other string does not, while
        // a bare JSON number or boolean throws in optionalString.
        if (const std::string* optional = optionalString(entry, "isOptional")) feature.isOptional = *optional == "1";
        features.push_back(std::move(feature));
    }
    return features;
}

// The three lists are matched to BundleSchemas by position, so their order here has to follow that
// type. A section that is absent or null gives an empty list.
BundleSchemas parseSchemas(const JsonValue& container) {
    return {parseSchema(container, "inputSchema", false), parseSchema(container, "outputSchema", false),
            parseSchema(container, "stateSchema", true)};
}

} // namespace

// A named entry wins over the top-level schemas, even for the default function, and the first wins
// among duplicates. Null means the function is unknown. The pointer refers into this object, so it
// must not outlive it.
const BundleSchemas* BundleMetadata::schemasOf(std::string_view functionName) const {
    for (const auto& [name, functionSchemas] : functions)
        if (name == functionName) return &functionSchemas;
    // Without a "defaultFunctionName" the top-level schemas answer to "main"; with one set to
    // "encode", say, they answer to "encode" and "main" gives null unless it is listed.
    const std::string_view defaultName = defaultFunctionName ? std::string_view(*defaultFunctionName) : "main";
    if (functionName == defaultName) return &schemas;
    return nullptr;
}

BundleMetadata parseBundleMetadata(std::string_view text) {
    JsonValue document;
    try {
        // The parser's exceptions are turned into BundleMetadataError, with their text kept, so a
        // caller has one type to catch for bad JSON and bad structure.
        document = platform::foundation::parseJson(text, 64);
    } catch (const std::exception& error) {
        malformed(std::string("not valid JSON: ") + error.what());
    }
    // The object may stand alone or as the sole element of an array. top points into document,
    // which therefore has to stay alive and unchanged until the end of the function.
    const JsonValue* top = &document;
    if (const auto* array = document.asArray()) {
        if (array->size() != 1) malformed("expected an array with one object");
        top = &(*array)[0];
    }
    if (top->asObject() == nullptr) malformed("expected an object describing the model");
    BundleMetadata metadata;
    metadata.schemas = parseSchemas(*top);
    if (const std::string* name = optionalString(*top, "defaultFunctionName")) metadata.defaultFunctionName = *name;
    // Free-form by nature, so an odd entry makes it absent instead of failing
    // the whole load.
    if (const JsonValue* user = top->find("userDefinedMetadata"); user != nullptr && user->asObject() != nullptr) {
        // Gathered aside and moved in only once every value has proved to be text: {"a": "1", "b":
        // 2} leaves userDefined unset, not holding "a" alone.
        std::map<std::string, std::string> entries;
        bool allText = true;
        for (const auto& [key, value] : *user->asObject()) {
            const std::string* text = value.asString();
            if (text == nullptr) {
                allText = false;
                break;
            }
            entries.emplace(key, *text);
        }
        if (allText) metadata.userDefined = std::move(entries);
    }
    if (const JsonValue* functions = top->find("functions"); functions != nullptr && !functions->isNull()) {
        const auto* entries = functions->asArray();
        if (entries == nullptr) malformed("\"functions\" must be an array");
        for (const JsonValue& entry : *entries) {
            if (entry.asObject() == nullptr) malformed("entries of \"functions\" must be objects");
            const std::string* name = optionalString(entry, "name");
            if (name == nullptr || name->empty()) malformed("a function entry has no name");
            // Entries keep the file's order and duplicates are not refused, which is why the
            // search order in schemasOf matters.
            metadata.functions.emplace_back(*name, parseSchemas(entry));
        }
    }
    return metadata;
}

} // namespace platform::coreml::program
