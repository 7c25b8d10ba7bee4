/*
 * Flattens the tables of the operation families into one map from name to definitions, and picks
 * among same-named definitions by opset. The map is filled once, on the first call to shared(),
 * and is only read afterwards, so the pointers find returns stay valid for the registry's
 * lifetime.
 */
#include "platform/coreml/program/OperationRegistry.h"

#include "platform/coreml/program/OperationTables.h"

namespace platform::coreml::program {

const OperationRegistry& OperationRegistry::shared() {
    static const OperationRegistry registry;
    return registry;
}

OperationRegistry::OperationRegistry() {
    const std::vector<std::vector<OperationDefinition>> families{
        elementwiseOperations(), activationOperations(),     linearAlgebraOperations(), shapeOperations(),
        indexingOperations(),    reductionOperations(),      normalizationOperations(), convolutionOperations(),
        poolingOperations(),     tensorBuildingOperations(), scatterOperations(),       resamplingOperations(),
        recurrentOperations(),   attentionOperations(),      quantizationOperations(),  randomOperations(),
        compressedConstantOperations(), stateOperations(),
    };
    // Definitions that share a name are appended, not replaced, so one operation can change from
    // opset to opset.
    for (const auto& family : families)
        for (const auto& definition : family) definitions_[std::string(definition.name)].push_back(definition);
}

const OperationDefinition* OperationRegistry::find(std::string_view name, int opset) const {
    const auto found = definitions_.find(name);
    if (found == definitions_.end()) return nullptr;
    const OperationDefinition* best = nullptr;
    // With definitions since 15 and 17, opset 16 gets the first, 18 the second and 14 nullptr.
    // Table order matters only for equal opsets, where the strict comparison keeps the earlier
    // one.
    for (const auto& definition : found->second)
        if (definition.sinceOpset <= opset && (best == nullptr || definition.sinceOpset > best->sinceOpset))
            best = &definition;
    return best;
}

std::vector<std::string> OperationRegistry::names() const {
    std::vector<std::string> result;
    for (const auto& entry : definitions_) result.push_back(entry.first);
    return result;
}

} // namespace platform::coreml::program
