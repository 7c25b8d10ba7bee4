/*
 * Decides for each compressed constant of a function whether its consumers multiply it in int8,
 * whether it is expanded where it is used, or whether it is expanded at load time, which is the
 * outcome for those in neither set. A survey first walks the function and its nested blocks,
 * collecting value types, boolean constants, readers and the compressed operations. The
 * constructor then makes an int8 pass and a second pass that estimates memory saved and how often
 * products reuse each weight element. The int8 pass has to come first, since the second leaves out
 * what it claimed. The sets hold pointers into the given function, so they are meaningful only
 * while its operations stay in place.
 */
#include "platform/coreml/program/CompressedConstantPlan.h"

#include "platform/coreml/program/MilParser.h"

#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace platform::coreml::program {
namespace {

// Stands for a use count that cannot be computed because a dimension is unknown. As the largest
// value it loses every std::min and passes any minimum, but multiplying it would overflow, so
// callers test for it before doing arithmetic.
constexpr std::int64_t manyUses = std::numeric_limits<std::int64_t>::max();

// Bytes one element takes while the program runs: floats are held in
// single precision, sub-byte values one per byte.
std::int64_t heldBytes(MilDataType type) {
    switch (type) {
    case MilDataType::fp64:
    case MilDataType::int64:
    case MilDataType::uint32:
    case MilDataType::uint64:
        return 8;
    case MilDataType::int16:
        return 2;
    case MilDataType::fp16:
    case MilDataType::fp32:
    case MilDataType::bf16:
    case MilDataType::fp8e4m3fn:
    case MilDataType::fp8e5m2:
    case MilDataType::int32:
    case MilDataType::uint16:
        return 4;
    default:
        // The remaining types, int8 and uint8 among them, count one byte per element.
        return 1;
    }
}

// Gives nothing for a non-tensor or a shape without an element count. An fp16 tensor of [1000,
// 512] counts 512000 * 4 = 2048000 bytes, twice its half-precision size.
std::optional<std::int64_t> bytesOf(const MilType& type) {
    if (!type.isTensor()) return std::nullopt;
    const auto count = elementCount(type.shape);
    if (!count) return std::nullopt;
    return *count * heldBytes(type.dataType);
}

// A megabyte here is 2^20 bytes, so 1572864 becomes "1.5 MB". Even the largest 64-bit count fits
// the buffer.
std::string megabytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// One place where a value is read, with the name of the argument that receives it; the same
// operation appears once for each time it takes the value.
struct Reader {
    const MilOperation* operation = nullptr; // nothing: a block or function output
    std::string argument;
};

// Being in a loop rules out expansion where used, which would be repeated on every iteration. The
// int8 pass does not look at it.
struct Candidate {
    const MilOperation* operation = nullptr;
    bool insideLoop = false;
};

// One walk fills flat, name-keyed tables covering all nesting levels, so lookups rely on value
// names being unique in the function: a repeated name would overwrite the earlier type and merge
// the readers. It points into the function instead of copying operations.
class Survey {
public:
    explicit Survey(const MilFunction& function) {
        for (const auto& input : function.inputs) types_[input.name] = input.type;
        visit(function.body, false);
        // A value the function returns needs its expanded form, so the output is entered as a
        // reader without an operation, which no product test accepts.
        for (const auto& name : function.body.outputs) readers_[name].push_back({});
    }

    std::vector<Candidate> compressed;

    // The shared empty list lets a name without readers be returned by reference too.
    const std::vector<Reader>& readersOf(const std::string& name) const {
        static const std::vector<Reader> none;
        const auto found = readers_.find(name);
        return found == readers_.end() ? none : found->second;
    }

    std::optional<MilType> typeOf(const MilArgumentItem& item) const {
        if (const auto* literal = std::get_if<MilLiteral>(&item)) return literal->type;
        const auto found = types_.find(std::get<std::string>(item));
        if (found == types_.end()) return std::nullopt;
        return found->second;
    }

    // Resolves a boolean argument given as a literal or through a const operation. It yields false
    // when the argument is absent, has several items, or names something other than a const.
    bool flag(const MilOperation& operation, std::string_view name) const {
        const MilArgument* argument = operation.argument(name);
        if (argument == nullptr || argument->items.size() != 1) return false;
        const MilArgumentItem& item = argument->items[0];
        if (const auto* literal = std::get_if<MilLiteral>(&item)) return isTrue(literal->value);
        const auto found = flags_.find(std::get<std::string>(item));
        return found != flags_.end() && found->second;
    }

private:
    static bool isTrue(const MilValue& value) {
        const auto* truth = std::get_if<bool>(&value.scalar);
        return value.kind == MilValue::Kind::scalar && truth != nullptr && *truth;
    }

    // The loop mark is passed down and never cleared, so a branch nested in a loop body still
    // counts as inside the loop, as does the loop's condition block.
    void visit(const MilBlock& block, bool insideLoop) {
        for (const auto& input : block.inputs) types_[input.name] = input.type;
        for (const auto& operation : block.operations) {
            for (const auto& output : operation.outputs) types_[output.name] = output.type;
            if (operation.type == "const" && operation.outputs.size() == 1)
                if (const MilAttribute* value = operation.attribute("val"))
                    flags_[operation.outputs[0].name] = isTrue(value->value.value);
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            if (operation.type.rfind("constexpr_", 0) == 0) compressed.push_back({&operation, insideLoop});
            for (const auto& argument : operation.arguments)
                for (const auto& item : argument.items)
                    if (const auto* name = std::get_if<std::string>(&item))
                        readers_[*name].push_back({&operation, argument.name});
            const bool loop = operation.type == "while_loop";
            for (const auto& inner : operation.blocks) visit(inner, insideLoop || loop);
        }
        for (const auto& name : block.outputs) readers_[name].push_back({});
    }

    std::map<std::string, MilType, std::less<>> types_;
    std::map<std::string, bool, std::less<>> flags_;
    std::map<std::string, std::vector<Reader>, std::less<>> readers_;
};

// Multiplies the dimensions in [from, to), cut off at the rank; an empty range gives 1. For [8,
// 77, 512] from 0 to 2 the result is 616.
std::int64_t product(const std::vector<std::int64_t>& shape, std::size_t from, std::size_t to) {
    std::int64_t result = 1;
    for (std::size_t i = from; i < to && i < shape.size(); ++i) {
        if (shape[i] == unknownDimension) return manyUses;
        result *= shape[i];
    }
    return result;
}

// How often a product reads each element of its weight in one run, or
// nothing when the reader is not a product taking the value as its weight.
std::optional<std::int64_t> usesPerElement(const Survey& survey, const Reader& reader, const MilType& weight) {
    if (reader.operation == nullptr || reader.operation->outputs.empty()) return std::nullopt;
    const MilOperation& operation = *reader.operation;
    const std::string& type = operation.type;
    const std::vector<std::int64_t>& output = operation.outputs[0].type.shape;
    if (type == "linear" && reader.argument == "weight") {
        if (output.empty()) return std::nullopt;
        // Every output row uses the whole weight once, so the count is all output dimensions but
        // the last: [1, 77, 768] gives 77.
        return product(output, 0, output.size() - 1);
    }
    if ((type == "conv" || type == "conv_transpose") && reader.argument == "weight") {
        const MilArgument* x = operation.argument("x");
        if (x == nullptr || x->items.size() != 1) return std::nullopt;
        const auto input = survey.typeOf(x->items[0]);
        if (!input || input->rank() < 2) return std::nullopt;
        // Batch times the spatial positions of the side the kernel slides over.
        const std::vector<std::int64_t>& sliding = type == "conv" ? output : input->shape;
        const std::int64_t batch = product(sliding, 0, 1);
        const std::int64_t positions = product(sliding, 2, sliding.size());
        if (batch == manyUses || positions == manyUses) return manyUses;
        return batch * positions;
    }
    if (type == "matmul" && (reader.argument == "x" || reader.argument == "y") && weight.rank() >= 2) {
        // The weight's free dimension does not repeat it; everything else does.
        const bool isY = reader.argument == "y";
        const bool transposed = survey.flag(operation, isY ? "transpose_y" : "transpose_x");
        const std::size_t rank = weight.rank();
        // The free dimension is the one that survives into the output: the last for a plain y or a
        // transposed x, otherwise the one before it. A y weight of [512, 768] with output [1, 77,
        // 768] gives 59136 / 768 / 1 = 77 uses.
        const std::int64_t free = isY != transposed ? weight.shape[rank - 1] : weight.shape[rank - 2];
        const std::int64_t all = product(output, 0, output.size());
        if (all == manyUses) return manyUses;
        const std::int64_t batch = product(weight.shape, 0, rank - 2);
        // Rejecting a free dimension of zero or less keeps it from being used as a divisor below.
        if (free <= 0 || batch == manyUses) return std::nullopt;
        return all / free / batch;
    }
    return std::nullopt;
}

// Returns the stored data's type if it is an 8-bit tensor. The result points into holder, which
// must outlive it; holder may also be filled when the answer is null, so callers have to test the
// pointer. An attribute takes precedence over an argument of the same name.
const MilType* int8DataType(const Survey& survey, const MilOperation& operation, std::optional<MilType>& holder) {
    const char* name = nullptr;
    if (operation.type == "constexpr_affine_dequantize") name = "quantized_data";
    if (operation.type == "constexpr_blockwise_shift_scale") name = "data";
    if (name == nullptr) return nullptr;
    if (const MilAttribute* attribute = operation.attribute(name)) {
        holder = attribute->value.type;
    } else if (const MilArgument* argument = operation.argument(name); argument && argument->items.size() == 1) {
        holder = survey.typeOf(argument->items[0]);
    }
    if (!holder || !holder->isTensor()) return nullptr;
    if (holder->dataType != MilDataType::int8 && holder->dataType != MilDataType::uint8) return nullptr;
    return &*holder;
}

// Whether a reader can take the weight in int8 form.
bool takesInt8(const Survey& survey, const Reader& reader, const MilType& weight) {
    if (reader.operation == nullptr) return false;
    const MilOperation& operation = *reader.operation;
    if (operation.type == "linear") return reader.argument == "weight" && weight.rank() == 2;
    // With transpose_y set, a rank-2 y is laid out as [outputs, inputs], the same as a linear
    // weight; without it the layout is the other way round and is refused.
    if (operation.type == "matmul")
        return reader.argument == "y" && weight.rank() == 2 && survey.flag(operation, "transpose_y");
    if (operation.type == "conv" && reader.argument == "weight" && weight.rank() >= 3) {
        // Only a kernel of size 1 in each spatial dimension is a plain matrix product at every
        // position.
        for (std::size_t i = 2; i < weight.rank(); ++i)
            if (weight.shape[i] != 1) return false;
        // One group: the input's channels are the weight's.
        const MilArgument* x = operation.argument("x");
        if (x == nullptr || x->items.size() != 1) return false;
        const auto input = survey.typeOf(x->items[0]);
        // A weight of [320, 640, 1, 1] on an input with 640 channels passes, while [320, 1, 1, 1]
        // on 320 channels is grouped and fails. The last test is needed because two unknown
        // channel counts would compare equal.
        return input && input->rank() == weight.rank() && input->shape[1] == weight.shape[1] &&
               weight.shape[1] != unknownDimension;
    }
    return false;
}

} // namespace

CompressedConstantPlan::CompressedConstantPlan(const MilFunction& function, CompressedWeightHandling handling,
                                               bool int8Available) {
    const Survey survey(function);
    if (survey.compressed.empty()) {
        report_ = "no compressed constants";
        return;
    }
    // Int8 weights every reader multiplies in int8, and what keeping them
    // int8 saves.
    std::vector<const MilOperation*> int8Candidates;
    std::int64_t int8Saving = 0;
    for (const Candidate& candidate : survey.compressed) {
        const MilOperation& operation = *candidate.operation;
        std::optional<MilType> dataType;
        if (operation.outputs.size() != 1 || int8DataType(survey, operation, dataType) == nullptr) continue;
        const auto& readers = survey.readersOf(operation.outputs[0].name);
        // Starts false without readers, so an unused constant is not picked. A single reader that
        // cannot take int8 rules the constant out, since it would need the expanded form as well.
        bool all = !readers.empty();
        for (const Reader& reader : readers) all = all && takesInt8(survey, reader, operation.outputs[0].type);
        const auto expanded = bytesOf(operation.outputs[0].type);
        const auto held = bytesOf(*dataType);
        if (!all || !expanded || !held) continue;
        int8Candidates.push_back(&operation);
        // Counts the data only, not scales or offsets. A [1000, 1000] fp16 weight kept as int8
        // saves 4000000 - 1000000 = 3000000 bytes; a negative difference counts as zero.
        int8Saving += std::max<std::int64_t>(0, *expanded - *held);
    }
    // An explicit int8 request skips the size threshold, while the automatic mode needs the
    // combined saving to reach it. The choice covers all candidates or none.
    const bool useInt8 =
        int8Available && !int8Candidates.empty() &&
        (handling == CompressedWeightHandling::int8Products ||
         (handling == CompressedWeightHandling::automatic && int8Saving >= Thresholds::minimumSavedBytes));
    if (useInt8) int8_.insert(int8Candidates.begin(), int8Candidates.end());
    // Has to follow the int8 decision, which tests the original setting. Whatever was not kept
    // int8 is then treated as if expansion where used had been requested.
    if (handling == CompressedWeightHandling::int8Products) handling = CompressedWeightHandling::expandWhereUsed;

    // A constant that may be expanded where used, with its size in bytes expanded and compressed
    // and its lowest use count.
    struct Choice {
        const MilOperation* operation;
        std::int64_t expanded;
        std::int64_t held;
        std::int64_t uses;
    };
    std::vector<Choice> candidates;
    std::int64_t expandedTotal = 0;
    std::int64_t notCandidates = 0;
    for (const Candidate& candidate : survey.compressed) {
        const MilOperation& operation = *candidate.operation;
        std::optional<std::int64_t> expanded;
        if (operation.outputs.size() == 1) expanded = bytesOf(operation.outputs[0].type);
        // Added before the int8 constants are skipped, so the reported total covers every
        // compressed constant whose expanded size is known.
        if (expanded) expandedTotal += *expanded;
        // The fewest uses per element over all readers; -1 when some reader
        // is not a product or there is none.
        std::int64_t uses = -1;
        if (expanded && !candidate.insideLoop) {
            const auto& readers = survey.readersOf(operation.outputs[0].name);
            // Starting from the largest value lets the first reader set the minimum. Readers with
            // 77 and 4096 uses give 77, the case where expansion is spread over the fewest rows.
            uses = readers.empty() ? -1 : manyUses;
            for (const Reader& reader : readers) {
                const auto count = usesPerElement(survey, reader, operation.outputs[0].type);
                if (!count) {
                    uses = -1;
                    break;
                }
                uses = std::min(uses, *count);
            }
        }
        // Adds up everything the compressed form keeps in memory: 1000000 bytes of 8-bit data and
        // 1000 fp16 scales make 1004000. Once one part has no known size the sum stays empty, and
        // the constant is not a candidate.
        std::optional<std::int64_t> held = 0;
        for (const auto& argument : operation.arguments)
            for (const auto& item : argument.items) {
                const auto type = survey.typeOf(item);
                const auto bytes = type ? bytesOf(*type) : std::nullopt;
                held = held && bytes ? std::optional(*held + *bytes) : std::nullopt;
            }
        for (const auto& attribute : operation.attributes)
            if (attribute.name != "name") {
                const auto bytes = bytesOf(attribute.value.type);
                held = held && bytes ? std::optional(*held + *bytes) : std::nullopt;
            }
        // Constants kept int8 are counted neither as candidates nor as others, so the three groups
        // together make up all the compressed constants.
        if (int8_.count(&operation) != 0) continue;
        if (uses < 0 || !held) {
            ++notCandidates;
            continue;
        }
        candidates.push_back({&operation, *expanded, *held, uses});
    }

    std::int64_t saving = 0;
    std::int64_t reusedSaving = 0;
    // The first sum covers all candidates and is what a configured expansion where used reports.
    // The second covers those with enough uses per element and is what the automatic mode compares
    // with its threshold.
    for (const Choice& choice : candidates) {
        saving += std::max<std::int64_t>(0, choice.expanded - choice.held);
        if (choice.uses >= Thresholds::minimumUsesPerElement)
            reusedSaving += std::max<std::int64_t>(0, choice.expanded - choice.held);
    }
    std::string reason;
    switch (handling) {
    case CompressedWeightHandling::expandAtLoad:
        reason = "expanded at load time as configured";
        break;
    case CompressedWeightHandling::expandWhereUsed:
    case CompressedWeightHandling::int8Products:
        // The configured mode takes every candidate, however few uses it has and however little it
        // saves.
        for (const Choice& choice : candidates) whereUsed_.insert(choice.operation);
        reason = std::to_string(candidates.size()) + " expanded where used as configured, saving " + megabytes(saving);
        break;
    case CompressedWeightHandling::automatic:
        if (candidates.empty()) {
            reason = "expanded at load time: none feeds only matrix products outside loops";
        } else if (reusedSaving < Thresholds::minimumSavedBytes) {
            reason = "expanded at load time: expanding where used would save only " + megabytes(reusedSaving) +
                     " (less than " + megabytes(Thresholds::minimumSavedBytes) + ")";
        } else {
            std::size_t kept = 0;
            // Candidates below the use threshold stay out of the set even when the total saving is
            // large enough, as each expansion would serve too few rows.
            for (const Choice& choice : candidates)
                if (choice.uses >= Thresholds::minimumUsesPerElement) {
                    whereUsed_.insert(choice.operation);
                    ++kept;
                }
            reason = std::to_string(kept) + " expanded where used, saving " + megabytes(reusedSaving) +
                     ": their products reuse each weight element for at least " +
                     std::to_string(Thresholds::minimumUsesPerElement) + " rows, so expanding costs little time";
        }
        break;
    }
    // With no candidates the switch has produced "0 expanded where used"; this replaces it with
    // the reason why nothing qualified.
    if (handling == CompressedWeightHandling::expandWhereUsed && whereUsed_.empty())
        reason = "expanded at load time: none feeds only matrix products outside loops";
    // Runs after the other texts are settled because it wraps them: the int8 part goes in front,
    // and the earlier reason is kept only if there were candidates for it to describe.
    if (!int8_.empty())
        reason = std::to_string(int8_.size()) + " kept int8 and multiplied in int8, saving " + megabytes(int8Saving) +
                 (candidates.empty() ? std::string() : "; the rest " + reason);
    report_ = std::to_string(survey.compressed.size()) + " compressed constants (" + megabytes(expandedTotal) +
              " expanded, " + std::to_string(candidates.size()) + " feed only matrix products, " +
              std::to_string(notCandidates) + " others); " + reason;
}

} // namespace platform::coreml::program
