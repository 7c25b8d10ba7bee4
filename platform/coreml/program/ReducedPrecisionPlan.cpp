/*
 * Decides, for one function, which matrix constants can be held in a reduced form and writes a
 * one-line report of why. The constructor first builds a Readers index over the whole function,
 * nested blocks included, so that every later question (who reads a value, what type it has, which
 * text or integers a constant holds) is a lookup by name. Constants whose readers all multiply a
 * single row become candidates, and a candidate read by one linear layer is also traced forward to
 * see whether its result only feeds choices. The setting, after the environment has had its say,
 * then maps candidates to forms in reductions_. reductionOf answers from that map, which is keyed
 * by the address of the operation.
 */
#include "platform/coreml/program/ReducedPrecisionPlan.h"

#include "platform/coreml/program/MilParser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform::coreml::program {
namespace {

// One place where a value is read. The pointer refers into the MilFunction being indexed, and
// `argument` stays empty when there is no operation.
struct Use {
    const MilOperation* operation = nullptr; // nothing: a block or function output
    std::string argument;
};

// Who reads what, the declared types, and the text of string constants.
class Readers {
public:
    // Types of the function's inputs go in before the walk, which adds those of block inputs and
    // operation outputs. Lookups go by name alone, without regard to the block, so they rely on
    // names being unique within the function.
    explicit Readers(const MilFunction& function) {
        for (const auto& input : function.inputs) types_[input.name] = input.type;
        visit(function.body);
        for (const auto& name : function.body.outputs) uses_[name].push_back({});
    }

    // In the order of the walk, those of inner blocks included; the pointers are into the function
    // given to the constructor.
    std::vector<const MilOperation*> constants;

    // A name nobody reads yields the shared empty list, so callers can take a reference without
    // testing for presence. The reference lasts no longer than this object, apart from that shared
    // one.
    const std::vector<Use>& usesOf(const std::string& name) const {
        static const std::vector<Use> none;
        const auto found = uses_.find(name);
        return found == uses_.end() ? none : found->second;
    }

    // A literal carries its own type; a name is looked up among the declarations. An absent
    // argument, one with several items and an undeclared name all give nothing, which the callers
    // treat as not qualifying.
    std::optional<MilType> typeOf(const MilOperation& operation, std::string_view argument) const {
        const MilArgument* found = operation.argument(argument);
        if (found == nullptr || found->items.size() != 1) return std::nullopt;
        if (const auto* literal = std::get_if<MilLiteral>(&found->items[0])) return literal->type;
        const auto type = types_.find(std::get<std::string>(found->items[0]));
        if (type == types_.end()) return std::nullopt;
        return type->second;
    }

    // An integer argument's values (one for a scalar), `fallback` when
    // absent, nothing when they are not known at load.
    std::optional<std::vector<std::int64_t>> integers(const MilOperation& operation, std::string_view argument,
                                                      std::optional<std::vector<std::int64_t>> fallback) const {
        const MilArgument* found = operation.argument(argument);
        if (found == nullptr) return fallback;
        if (found->items.size() != 1) return std::nullopt;
        // Literals and named constants go through the same conversion, so axis = -1 written in
        // place and a const holding -1 both give {-1}.
        if (const auto* literal = std::get_if<MilLiteral>(&found->items[0])) return integersOf(literal->value);
        const auto values = integers_.find(std::get<std::string>(found->items[0]));
        if (values == integers_.end()) return std::nullopt;
        return values->second;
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
    // Depth first, in program order. Only the value of a `const` is recorded; a value computed by
    // another operation has a type and uses but no known content, so a decision that depends on it
    // fails.
    void visit(const MilBlock& block) {
        for (const auto& input : block.inputs) types_[input.name] = input.type;
        for (const auto& operation : block.operations) {
            for (const auto& output : operation.outputs) types_[output.name] = output.type;
            if (operation.type == "const" && operation.outputs.size() == 1) {
                constants.push_back(&operation);
                if (const MilAttribute* value = operation.attribute("val")) {
                    // The scalar member is trusted only when the value's kind is scalar, so a list
                    // or other kind is not mistaken for a text.
                    if (const auto* text = std::get_if<std::string>(&value->value.value.scalar);
                        text != nullptr && value->value.value.kind == MilValue::Kind::scalar)
                        texts_[operation.outputs[0].name] = *text;
                    if (auto values = integersOf(value->value.value)) integers_[operation.outputs[0].name] = *values;
                }
            }
            // One use per item, so an operation that reads the same value through two arguments
            // counts as two uses, each with its own argument name.
            for (const auto& argument : operation.arguments)
                for (const auto& item : argument.items)
                    if (const auto* name = std::get_if<std::string>(&item))
                        uses_[*name].push_back({&operation, argument.name});
            for (const auto& inner : operation.blocks) visit(inner);
        }
        // A value that leaves a block is recorded as a use without an operation. Its further
        // readers are not followed, so such a use makes every test below answer no.
        for (const auto& name : block.outputs) uses_[name].push_back({});
    }

    std::map<std::string, MilType, std::less<>> types_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, std::vector<std::int64_t>, std::less<>> integers_;
    std::map<std::string, std::vector<Use>, std::less<>> uses_;

    // A scalar or a list of integers written in the program.
    static std::optional<std::vector<std::int64_t>> integersOf(const MilValue& value) {
        std::vector<std::int64_t> values;
        // Appends one integer, or reports failure for anything else; a single bad element makes
        // the whole list unknown instead of leaving a shortened one.
        const auto add = [&values](const MilValue& item) {
            const auto* integer = std::get_if<std::int64_t>(&item.scalar);
            if (item.kind != MilValue::Kind::scalar || integer == nullptr) return false;
            values.push_back(*integer);
            return true;
        };
        if (value.kind == MilValue::Kind::scalar) {
            if (!add(value)) return std::nullopt;
        } else if (value.kind == MilValue::Kind::list) {
            // An empty list gives an empty vector, not nothing, which is why callers test the size
            // before they take the front.
            for (const auto& element : value.elements)
                if (!add(element)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        return values;
    }
};

// A tensor type of known shape whose dimensions before the last are all 1.
bool isOneRow(const std::optional<MilType>& type) {
    // [640] and [1, 1, 640] qualify, [1, 4, 640] does not. With a single dimension the loop has
    // nothing to test, and a scalar is turned away by the rank.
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
    // The constant has to be the weight itself: the same matrix read as `x` or any other argument
    // of a linear layer is not a product this form can stand in for.
    if (operation.type == "linear") return use.argument == "weight" && isOneRow(x);
    if (operation.type != "lstm" || (use.argument != "weight_ih" && use.argument != "weight_hh")) return false;
    // Presence alone disqualifies, whatever the value, because the reduced path covers just the
    // plain cell.
    for (const char* absent : {"peephole", "clip", "weight_ih_back", "weight_hh_back", "bias_back", "peephole_back"})
        if (operation.argument(absent) != nullptr) return false;
    const auto direction = readers.text(operation, "direction", "forward");
    const auto recurrent = readers.text(operation, "recurrent_activation", "sigmoid");
    const auto cell = readers.text(operation, "cell_activation", "tanh");
    const auto output = readers.text(operation, "activation", "tanh");
    // An activation whose text is unknown compares unequal to the expected one and fails by
    // itself. The direction is compared with `!=`, which an unknown text would pass, so it is
    // tested for presence first. Rank 3 with leading ones means one step of one sequence.
    return isOneRow(x) && x->rank() == 3 && direction && *direction != "bidirectional" && recurrent == "sigmoid" &&
           cell == "tanh" && output == "tanh";
}

// Whether `axis` (negative from the end) names the last axis of a tensor
// of `rank` dimensions.
bool isLastAxis(std::int64_t axis, std::size_t rank) {
    // Signed, so that it compares with a negative axis: for rank 3 both -1 and 2 name the last
    // axis.
    const auto r = static_cast<std::int64_t>(rank);
    return rank > 0 && (axis == -1 || axis == r - 1);
}

// Requires exactly one axis whose value is known at load. A `fallback` of nothing makes an absent
// argument fail; callers pass {-1} where leaving it out means the last axis.
bool hasLastAxis(const Readers& readers, const MilOperation& operation, std::string_view argument,
                 std::optional<std::vector<std::int64_t>> fallback, std::size_t rank) {
    const auto axes = readers.integers(operation, argument, std::move(fallback));
    return axes && axes->size() == 1 && isLastAxis(axes->front(), rank);
}

// Whether `name`, a tensor of `rank` dimensions, only decides choices over
// its last axis: every reader takes its largest value's place
// (reduce_argmax) or, through a softmax, its largest probability (the
// choice's confidence). Adds the choice, `range`, to `choices` when some
// reader takes its place.
bool onlyChooses(const Readers& readers, const std::string& name, std::size_t rank,
                 ReducedPrecisionWeight::Choice range, std::vector<ReducedPrecisionWeight::Choice>& choices) {
    // Set by reduce_argmax alone. A value read just through softmax, or not read at all, still
    // returns true but adds no range, as there is no place of a largest value to protect. Several
    // argmax readers add the range once.
    bool chosen = false;
    for (const Use& use : readers.usesOf(name)) {
        if (use.operation == nullptr || use.argument != "x") return false;
        const MilOperation& reader = *use.operation;
        if (reader.type == "reduce_argmax") {
            if (!hasLastAxis(readers, reader, "axis", std::vector<std::int64_t>{-1}, rank)) return false;
            chosen = true;
        } else if (reader.type == "softmax") {
            if (!hasLastAxis(readers, reader, "axis", std::vector<std::int64_t>{-1}, rank) ||
                reader.outputs.size() != 1)
                return false;
            // The probabilities may go to reduce_max and nowhere else; any other reader would see
            // the rounding of every output, not just the largest.
            for (const Use& confidence : readers.usesOf(reader.outputs[0].name)) {
                if (confidence.operation == nullptr || confidence.argument != "x" ||
                    confidence.operation->type != "reduce_max")
                    return false;
                // Without `axes` the maximum runs over all dimensions. That is the same value
                // here, since the linear layer takes one row and the dimensions before the last
                // are 1.
                const MilArgument* axes = confidence.operation->argument("axes");
                if (axes != nullptr && !hasLastAxis(readers, *confidence.operation, "axes", std::nullopt, rank))
                    return false;
            }
        } else {
            return false;
        }
    }
    if (chosen) choices.push_back(range);
    return true;
}

// The choices a linear layer's outputs decide, when they decide nothing
// else: its result, or the pieces of a split of it along the last axis, is
// read only to take the largest value's place. Empty otherwise.
std::vector<ReducedPrecisionWeight::Choice> choicesOf(const Readers& readers, const MilOperation& linear) {
    std::vector<ReducedPrecisionWeight::Choice> choices;
    if (linear.outputs.size() != 1) return {};
    const MilType& type = linear.outputs[0].type;
    // The ranges are counted in outputs along the last dimension, so its width must be known.
    if (!type.isTensor() || type.rank() < 1 || type.shape.back() == unknownDimension) return {};
    const std::int64_t width = type.shape.back();
    const std::size_t rank = type.rank();
    const auto& uses = readers.usesOf(linear.outputs[0].name);
    if (uses.empty()) return {};
    // Either every reader is a split or none may be: with a split beside an argmax this is false,
    // and onlyChooses then rejects the split, so the result is empty.
    const bool split = std::all_of(uses.begin(), uses.end(), [](const Use& use) {
        return use.operation != nullptr && use.argument == "x" && use.operation->type == "split";
    });
    if (!split) {
        if (!onlyChooses(readers, linear.outputs[0].name, rank, {0, width}, choices)) return {};
        return choices;
    }
    // Several splits of the same result are checked independently and their ranges gathered in one
    // list. Any failure returns an empty list, dropping ranges already added, because a single
    // other reader means the weight's rounding is visible.
    for (const Use& use : uses) {
        const MilOperation& reader = *use.operation;
        if (!hasLastAxis(readers, reader, "axis", std::nullopt, rank)) return {};
        std::vector<std::int64_t> sizes;
        // Explicit sizes win over a count. With width 12 and num_splits 3 the sizes become 4, 4,
        // 4; a count that does not divide the width leaves them empty.
        if (const auto given = readers.integers(reader, "split_sizes", std::nullopt)) {
            sizes = *given;
        } else if (const auto count = readers.integers(reader, "num_splits", std::nullopt);
                   count && count->size() == 1 && count->front() > 0 && width % count->front() == 0) {
            sizes.assign(static_cast<std::size_t>(count->front()), width / count->front());
        }
        // Also catches the case where neither argument was known, since the sizes are then empty
        // while the split has outputs.
        if (sizes.size() != reader.outputs.size()) return {};
        std::int64_t begin = 0;
        // Turns sizes into half-open ranges of outputs: sizes {10, 2} of width 12 give [0, 10) and
        // [10, 12). The bound is tested before the range is used, so no range reaches past the
        // weight's rows.
        for (std::size_t piece = 0; piece < sizes.size(); ++piece) {
            if (sizes[piece] < 0 || begin + sizes[piece] > width) return {};
            if (!onlyChooses(readers, reader.outputs[piece].name, rank, {begin, begin + sizes[piece]}, choices))
                return {};
            begin += sizes[piece];
        }
        if (begin != width) return {};
    }
    return choices;
}

// Megabytes of 2^20 bytes: 5242880 gives "5.0 MB".
std::string reducedMegabytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// The switch has no default, so that a compiler can warn about a form added without a name; the
// last return serves values outside the enumeration.
const char* formName(ReducedPrecisionWeight::Form form) {
    switch (form) {
    case ReducedPrecisionWeight::Form::int8:
        return "int8";
    case ReducedPrecisionWeight::Form::bf16:
        return "bf16";
    case ReducedPrecisionWeight::Form::fp16:
        return "fp16";
    case ReducedPrecisionWeight::Form::int8x16:
        return "int8 with 16-bit activations";
    }
    return "unknown";
}

// What `bytes` of single-precision weights take in `form`.
std::int64_t heldBytes(ReducedPrecisionWeight::Form form, std::int64_t bytes) {
    using Form = ReducedPrecisionWeight::Form;
    // A single-precision value has four bytes, so 8 MB become 2 MB in either int8 form and 4 MB in
    // a 16-bit one. This is for the report: ReducedPrecisionWeight also holds row padding and,
    // depending on the form, scales and sums.
    return form == Form::int8 || form == Form::int8x16 ? bytes / 4 : bytes / 2;
}

} // namespace

// An explicit setting wins over the environment. A name that is not recognised falls back to
// `setting`, which at that point is automatic.
VectorProductWeights ReducedPrecisionPlan::resolved(VectorProductWeights setting) {
    if (setting != VectorProductWeights::automatic) return setting;
    const char* value = std::getenv(std::string(environmentVariable).c_str());
    if (value == nullptr) return setting;
    return vectorProductWeightsNamed(value).value_or(setting);
}

// The index lives only during construction, but the keys of reductions_ are addresses of
// operations in `function`, so those operations must stay where they are for as long as
// reductionOf is asked about them.
ReducedPrecisionPlan::ReducedPrecisionPlan(const MilFunction& function, VectorProductWeights setting) {
    const Readers readers(function);
    // `bytes` is the size in single precision, also for a constant stored as fp16, so that sizes
    // and the threshold below compare alike.
    struct Candidate {
        const MilOperation* constant;
        std::int64_t bytes;
        std::vector<ReducedPrecisionWeight::Choice> choices;
    };
    std::vector<Candidate> candidates;
    std::int64_t bytes = 0;
    for (const MilOperation* constant : readers.constants) {
        const MilType& type = constant->outputs[0].type;
        if (!type.isTensor() || type.rank() != 2 ||
            (type.dataType != MilDataType::fp32 && type.dataType != MilDataType::fp16))
            continue;
        const auto count = elementCount(type.shape);
        const auto& uses = readers.usesOf(constant->outputs[0].name);
        // The test for uses matters: a constant nobody reads would otherwise pass the loop below
        // untouched.
        bool all = count && *count > 0 && !uses.empty();
        for (const Use& use : uses) all = all && multipliesOneRow(readers, use);
        if (!all) continue;
        std::vector<ReducedPrecisionWeight::Choice> choices;
        // Ranges refer to the outputs of one product, so a weight shared by several readers gets
        // none and counts as unchecked. The operation cannot be null here, since multipliesOneRow
        // has accepted the use.
        if (uses.size() == 1 && uses[0].operation->type == "linear") choices = choicesOf(readers, *uses[0].operation);
        candidates.push_back({constant, *count * 4, std::move(choices)});
        bytes += *count * 4;
    }
    if (candidates.empty()) {
        report_ = "no one-row products";
        return;
    }
    const auto weights = [](std::size_t count) {
        return std::to_string(count) + (count == 1 ? " weight" : " weights");
    };
    const std::string what =
        weights(candidates.size()) + " of one-row products (" + reducedMegabytes(bytes) + " in single precision)";
    // Resolved before the switch, so a form named by the environment takes the same path as one
    // configured and is reported "as asked".
    setting = resolved(setting);
    using Form = ReducedPrecisionWeight::Form;
    // Stays empty when the weights are to be left in single precision; the automatic case does not
    // use it.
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
    case VectorProductWeights::int8x16:
        form = ReducedPrecisionWeight::available(Form::int8x16) ? Form::int8x16 : Form::bf16;
        reason = form == Form::int8x16 ? "as asked" : "as asked, bf16 for want of the kernels";
        break;
    case VectorProductWeights::bf16:
        // Taken without asking whether vector kernels are available, as is fp16 below:
        // ReducedPrecisionWeight has plain loops for both.
        form = Form::bf16;
        reason = "as asked";
        break;
    case VectorProductWeights::fp16:
        form = Form::fp16;
        reason = "as asked";
        break;
    case VectorProductWeights::automatic: {
        // Products whose results decide nothing but choices in the smallest
        // form, each choice checked; the others, whose rounding changes
        // what every later step sees, in the finest, fp16 (int8 weights,
        // with 8- or with 16-bit activations, read half its bytes, but their
        // coarser weights changed near choices of a decoder where fp16 did
        // not), and only where they read more than the caches keep close
        // between calls: below that a reduced form gains little, and single
        // precision is exact.
        std::optional<Form> checked;
        // Stays empty when neither is available, and the choosing weights are then left in single
        // precision.
        if (ReducedPrecisionWeight::available(Form::int8))
            checked = Form::int8;
        else if (ReducedPrecisionWeight::available(Form::bf16))
            checked = Form::bf16;
        // The threshold applies to the sum, not to each weight: two unchecked weights of 9 MB both
        // go to fp16, one alone stays. Exactly 16 MB is enough, as the comparison is strict.
        std::int64_t unchecked = 0;
        for (const Candidate& candidate : candidates)
            if (candidate.choices.empty()) unchecked += candidate.bytes;
        constexpr std::int64_t smallestUncheckedBytes = std::int64_t{16} << 20;
        const bool fewBytes = unchecked < smallestUncheckedBytes;
        std::optional<Form> other;
        if (ReducedPrecisionWeight::available(Form::fp16) && !fewBytes) other = Form::fp16;
        // The parenthesis appears only when size is the reason; otherwise the weights were kept
        // because fp16 is not available.
        const std::string kept =
            std::string(" kept in single precision") +
            (fewBytes ? " (less than " + reducedMegabytes(smallestUncheckedBytes) + ", which the caches hold)" : "");
        std::size_t checkedCount = 0, otherCount = 0;
        std::int64_t checkedBytes = 0, otherBytes = 0;
        for (const Candidate& candidate : candidates) {
            const bool choosing = !candidate.choices.empty();
            const std::optional<Form> chosen = choosing ? checked : other;
            if (!chosen) continue;
            // Weights without a form get no entry, and reductionOf then answers nothing for them.
            reductions_.emplace(candidate.constant, Reduction{*chosen, candidate.choices});
            (choosing ? checkedCount : otherCount) += 1;
            (choosing ? checkedBytes : otherBytes) += candidate.bytes;
        }
        const std::string onRequest = ", the automatic choice (int8, int8x16, bf16 or fp16 for all on request)";
        if (checkedCount + otherCount == 0) {
            report_ = what + kept + onRequest;
            return;
        }
        std::vector<std::string> parts;
        if (checkedCount > 0)
            parts.push_back(weights(checkedCount) + " whose products only decide a choice held in " +
                            formName(*checked) + " (" + reducedMegabytes(heldBytes(*checked, checkedBytes)) +
                            "), each choice checked in single precision");
        if (otherCount > 0)
            parts.push_back(weights(otherCount) + " held in " + formName(*other) + " (" +
                            reducedMegabytes(heldBytes(*other, otherBytes)) + ")");
        // What remains after both groups, for instance small unchecked weights beside checked
        // ones. At least one group is not empty here, so parts[0] below exists.
        if (const std::size_t rest = candidates.size() - checkedCount - otherCount; rest > 0)
            parts.push_back(weights(rest) + kept);
        report_ = what + ": " + parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) report_ += "; " + parts[i];
        report_ += onRequest;
        // This case mixes forms and has already filled both the map and the report, so it must not
        // go on to the code for a single form.
        return;
    }
    }
    if (form) {
        std::size_t checkedCount = 0;
        for (const Candidate& candidate : candidates) {
            // The bounds that check a choice are those of int8 × int8.
            const bool choosing = !candidate.choices.empty();
            // ReducedPrecisionWeight throws when given choices together with int8x16, so those
            // weights take int8 instead. The choices are passed on for every form, so a requested
            // bf16 or fp16 is checked too.
            reductions_.emplace(candidate.constant,
                                Reduction{choosing && *form == Form::int8x16 ? Form::int8 : *form, candidate.choices});
            if (choosing) ++checkedCount;
        }
        // One form serves for the size of all: the int8 put in place of int8x16 takes the same
        // quarter.
        report_ =
            what + " held in " + formName(*form) + " (" + reducedMegabytes(heldBytes(*form, bytes)) + "), " + reason;
        if (checkedCount > 0)
            report_ += "; the choices of " + weights(checkedCount) + " checked in single precision" +
                       (*form == Form::int8x16 ? ", their weights in int8" : "");
    } else {
        report_ = what + " " + reason;
    }
}

// Looks up by address, so it needs the very operation the plan was built from; an equal copy finds
// nothing. Nothing means that the constant is not reduced.
std::optional<ReducedPrecisionPlan::Reduction> ReducedPrecisionPlan::reductionOf(const MilOperation& operation) const {
    const auto found = reductions_.find(&operation);
    if (found == reductions_.end()) return std::nullopt;
    return found->second;
}

} // namespace platform::coreml::program
