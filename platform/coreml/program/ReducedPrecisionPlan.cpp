#include "platform/coreml/program/ReducedPrecisionPlan.h"

#include "platform/coreml/program/MilParser.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform::coreml::program {
namespace {

struct Use {
    const MilOperation* operation = nullptr; // nothing: a block or function output
    std::string argument;
};

// Who reads what, the declared types, and the text of string constants.
class Readers {
public:
    explicit Readers(const MilFunction& function) {
        for (const auto& input : function.inputs) types_[input.name] = input.type;
        visit(function.body);
        for (const auto& name : function.body.outputs) uses_[name].push_back({});
    }

    std::vector<const MilOperation*> constants;

    const std::vector<Use>& usesOf(const std::string& name) const {
        static const std::vector<Use> none;
        const auto found = uses_.find(name);
        return found == uses_.end() ? none : found->second;
    }

    std::optional<MilType> typeOf(const MilOperation& operation, std::string_view argument) const {
        const MilArgument* found = operation.argument(argument);
        if (found == nullptr || found->items.size() != 1) return std::nullopt;
        if (const auto* literal = std::get_if<MilLiteral>(&found->items[0])) return literal->type;
        const auto type = types_.find(std::get<std::string>(found->items[0]));
        if (type == types_.end()) return std::nullopt;
        return type->second;
    }

    // A string argument's text, `fallback` when absent, nothing when it is
    // not a known constant.
    std::optional<std::string> text(const MilOperation& operation, std::string_view argument,
                                    const std::string& fallback) const {
        const MilArgument* found = operation.argument(argument);
        if (found == nullptr) return fallback;
        if (found->items.size() != 1) return std::nullopt;
        if (const auto* literal = std::get_if<MilLiteral>(&found->items[0])) {
            if (const auto* value = std::get_if<std::string>(&literal->value.scalar)) return *value;
            return std::nullopt;
        }
        const auto value = texts_.find(std::get<std::string>(found->items[0]));
        if (value == texts_.end()) return std::nullopt;
        return value->second;
    }

private:
    void visit(const MilBlock& block) {
        for (const auto& input : block.inputs) types_[input.name] = input.type;
        for (const auto& operation : block.operations) {
            for (const auto& output : operation.outputs) types_[output.name] = output.type;
            if (operation.type == "const" && operation.outputs.size() == 1) {
                constants.push_back(&operation);
                if (const MilAttribute* value = operation.attribute("val"))
                    if (const auto* text = std::get_if<std::string>(&value->value.value.scalar);
                        text != nullptr && value->value.value.kind == MilValue::Kind::scalar)
                        texts_[operation.outputs[0].name] = *text;
            }
            for (const auto& argument : operation.arguments)
                for (const auto& item : argument.items)
                    if (const auto* name = std::get_if<std::string>(&item))
                        uses_[*name].push_back({&operation, argument.name});
            for (const auto& inner : operation.blocks) visit(inner);
        }
        for (const auto& name : block.outputs) uses_[name].push_back({});
    }

    std::map<std::string, MilType, std::less<>> types_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, std::vector<Use>, std::less<>> uses_;
};

// A tensor type of known shape whose dimensions before the last are all 1.
bool isOneRow(const std::optional<MilType>& type) {
    if (!type || !type->isTensor() || type->rank() < 1) return false;
    for (std::size_t i = 0; i + 1 < type->rank(); ++i)
        if (type->shape[i] != 1) return false;
    return type->shape.back() != unknownDimension;
}

// Whether a reader multiplies one row at a time by the weight.
bool multipliesOneRow(const Readers& readers, const Use& use) {
    if (use.operation == nullptr) return false;
    const MilOperation& operation = *use.operation;
    const auto x = readers.typeOf(operation, "x");
    if (operation.type == "linear")
        return use.argument == "weight" && isOneRow(x);
    if (operation.type != "lstm" || (use.argument != "weight_ih" && use.argument != "weight_hh")) return false;
    for (const char* absent : {"peephole", "clip", "weight_ih_back", "weight_hh_back", "bias_back", "peephole_back"})
        if (operation.argument(absent) != nullptr) return false;
    const auto direction = readers.text(operation, "direction", "forward");
    const auto recurrent = readers.text(operation, "recurrent_activation", "sigmoid");
    const auto cell = readers.text(operation, "cell_activation", "tanh");
    const auto output = readers.text(operation, "activation", "tanh");
    return isOneRow(x) && x->rank() == 3 && direction && *direction != "bidirectional" && recurrent == "sigmoid" &&
           cell == "tanh" && output == "tanh";
}

std::string reducedMegabytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

const char* formName(ReducedPrecisionWeight::Form form) {
    return form == ReducedPrecisionWeight::Form::int8 ? "int8" : "bf16";
}

} // namespace

VectorProductWeights ReducedPrecisionPlan::resolved(VectorProductWeights setting) {
    if (setting != VectorProductWeights::automatic) return setting;
    const char* value = std::getenv(std::string(environmentVariable).c_str());
    if (value == nullptr) return setting;
    return vectorProductWeightsNamed(value).value_or(setting);
}

ReducedPrecisionPlan::ReducedPrecisionPlan(const MilFunction& function, VectorProductWeights setting) {
    const Readers readers(function);
    std::vector<const MilOperation*> candidates;
    std::int64_t bytes = 0;
    for (const MilOperation* constant : readers.constants) {
        const MilType& type = constant->outputs[0].type;
        if (!type.isTensor() || type.rank() != 2 ||
            (type.dataType != MilDataType::fp32 && type.dataType != MilDataType::fp16))
            continue;
        const auto count = elementCount(type.shape);
        const auto& uses = readers.usesOf(constant->outputs[0].name);
        bool all = count && *count > 0 && !uses.empty();
        for (const Use& use : uses) all = all && multipliesOneRow(readers, use);
        if (!all) continue;
        candidates.push_back(constant);
        bytes += *count * 4;
    }
    if (candidates.empty()) {
        report_ = "no one-row products";
        return;
    }
    const std::string what = std::to_string(candidates.size()) + (candidates.size() == 1 ? " weight" : " weights") +
                             " of one-row products (" + reducedMegabytes(bytes) + " in single precision)";
    setting = resolved(setting);
    using Form = ReducedPrecisionWeight::Form;
    std::optional<Form> form;
    std::string reason;
    switch (setting) {
    case VectorProductWeights::singlePrecision:
        reason = "kept in single precision as configured";
        break;
    case VectorProductWeights::int8:
        form = ReducedPrecisionWeight::available(Form::int8) ? Form::int8 : Form::bf16;
        reason = form == Form::int8 ? "as asked" : "as asked, bf16 for want of VNNI";
        break;
    case VectorProductWeights::bf16:
        form = Form::bf16;
        reason = "as asked";
        break;
    case VectorProductWeights::automatic:
        // Not by default: on the recognizer benchmark's random weights, whose
        // joint has no clear winner at most steps, the reduced loop chose the
        // single-precision loop's token and duration at only 92 % (int8) and
        // 97 to 98 % (bf16) of the steps.
        reason = "kept in single precision, the automatic choice (int8 or bf16 on request)";
        break;
    }
    if (form) {
        for (const MilOperation* constant : candidates) forms_.emplace(constant, *form);
        const std::int64_t held = *form == Form::int8 ? bytes / 4 : bytes / 2;
        report_ = what + " held in " + formName(*form) + " (" + reducedMegabytes(held) + "), " + reason;
    } else {
        report_ = what + " " + reason;
    }
}

std::optional<ReducedPrecisionWeight::Form> ReducedPrecisionPlan::formOf(const MilOperation& operation) const {
    const auto found = forms_.find(&operation);
    if (found == forms_.end()) return std::nullopt;
    return found->second;
}

} // namespace platform::coreml::program
