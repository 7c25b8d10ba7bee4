#include "platform/coreml/program/RowBandChain.h"

#include <algorithm>
#include <memory>

namespace platform::coreml::program {
namespace {

// One step of a chain, with where its arguments start among the chain's.
struct Link {
    CompiledStep step;
    std::size_t offset = 0;
    // Position among the step's inputs of the value a band replaces: the
    // previous step's value, or for the first step its 'x'.
    int chained = -1;
};

std::int64_t span(const RowWindow& window) {
    return (window.kernel - 1) * window.dilation + 1;
}

class Chain {
public:
    std::vector<Link> links; // producer, elementwise steps, consumer
    std::int64_t bytesPerRow = 0;

    std::vector<at::Tensor> run(const KernelInputs& in) const {
        const Link& producer = links.front();
        const Link& consumer = links.back();
        const RowWindow& produced = *producer.step.rowWindow;
        const RowWindow& consumed = *consumer.step.rowWindow;
        const at::Tensor& x = in[static_cast<int>(producer.offset) + producer.chained];
        if (!x.defined() || x.dim() < 3) return whole(in);
        const std::int64_t rows = x.size(2);
        const std::int64_t valueRows = RowBandChain::outputRows(produced, rows);
        const std::int64_t outputRows = RowBandChain::outputRows(consumed, valueRows);
        // As many output rows per band as keep the value's band within its
        // size: a band of n output rows reads (n - 1) * stride + span rows.
        const std::int64_t valueRowsPerBand = std::max<std::int64_t>(1, RowBandChain::bandBytes / bytesPerRow);
        const std::int64_t perBand =
            valueRowsPerBand <= span(consumed) ? 1 : (valueRowsPerBand - span(consumed)) / consumed.stride + 1;
        if (valueRows <= 0 || outputRows <= 0 || perBand >= outputRows) return whole(in);

        at::Tensor output;
        for (std::int64_t first = 0; first < outputRows; first += perBand) {
            const std::int64_t last = std::min(outputRows, first + perBand);
            const RowBandChain::Band valueBand = RowBandChain::inputBand(consumed, first, last, valueRows);
            const RowBandChain::Band inputBand =
                RowBandChain::inputBand(produced, valueBand.first, valueBand.last, rows);
            // Rows that only padding feeds leave nothing to compute a band
            // from; the kernels handle such a program whole.
            if (valueBand.last <= valueBand.first || inputBand.last <= inputBand.first) return whole(in);
            at::Tensor value = runLink(producer, in, x.narrow(2, inputBand.first, inputBand.last - inputBand.first));
            for (std::size_t i = 1; i + 1 < links.size(); ++i) value = runLink(links[i], in, std::move(value));
            value =
                rowsOf(value, valueBand.first - inputBand.first / produced.stride, valueBand.last - valueBand.first);
            at::Tensor band = runLink(consumer, in, std::move(value));
            band = rowsOf(band, first - valueBand.first / consumed.stride, last - first);
            if (!output.defined()) {
                std::vector<std::int64_t> sizes(band.sizes().begin(), band.sizes().end());
                sizes[2] = outputRows;
                output = at::empty(sizes, band.options().memory_format(band.suggest_memory_format()));
            }
            output.narrow(2, first, last - first).copy_(band);
        }
        return {output};
    }

private:
    // Runs one link with the previous link's value in its chained position;
    // an elementwise link writes over that value when it holds it alone.
    static at::Tensor runLink(const Link& link, const KernelInputs& in, at::Tensor chainedValue) {
        std::vector<at::Tensor> arguments;
        const std::size_t count = link.step.inputSlots.size();
        arguments.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            arguments.push_back(static_cast<int>(i) == link.chained ? std::move(chainedValue)
                                                                    : in[static_cast<int>(link.offset + i)]);
        const bool overwrite =
            link.step.overwritingKernel && soleOwner(arguments[static_cast<std::size_t>(link.chained)]);
        return runStepKernel(link.step, overwrite ? link.step.overwritingKernel : link.step.kernel, arguments).at(0);
    }

    static at::Tensor rowsOf(const at::Tensor& band, std::int64_t first, std::int64_t count) {
        if (first < 0 || first + count > band.size(2))
            throw ProgramError("a band of " + std::to_string(band.size(2)) + " rows does not hold rows " +
                               std::to_string(first) + " to " + std::to_string(first + count));
        return band.narrow(2, first, count);
    }

    std::vector<at::Tensor> whole(const KernelInputs& in) const {
        const Link& producer = links.front();
        at::Tensor value = runLink(producer, in, in[static_cast<int>(producer.offset) + producer.chained]);
        for (std::size_t i = 1; i < links.size(); ++i) value = runLink(links[i], in, std::move(value));
        return {value};
    }
};

bool readOnceAndLast(const CompiledStep& step, int slot) {
    return std::count(step.inputSlots.begin(), step.inputSlots.end(), slot) == 1 &&
           std::find(step.releasedSlots.begin(), step.releasedSlots.end(), slot) != step.releasedSlots.end();
}

// Bytes of one row of a value of this type (all its dimensions but axis 2),
// or 0 where one of them is unknown.
std::int64_t rowBytes(const MilType& type) {
    if (!type.isTensor() || type.rank() < 3) return 0;
    std::int64_t bytes = static_cast<std::int64_t>(c10::elementSize(computeType(type.dataType)));
    for (std::size_t d = 0; d < type.rank(); ++d) {
        if (d == 2) continue;
        if (type.shape[d] == unknownDimension) return 0;
        bytes *= type.shape[d];
    }
    return bytes;
}

bool worthBands(const MilType& value) {
    const std::int64_t bytes = rowBytes(value);
    if (bytes <= 0) return false;
    // A height known only at run time may be large.
    return value.shape[2] == unknownDimension || bytes * value.shape[2] >= RowBandChain::smallestValueBytes;
}

// The consumer's position when the steps from `first` on form a chain, or
// `first` when they do not.
std::size_t chainEnd(const std::vector<CompiledStep>& steps, std::size_t first) {
    const CompiledStep& producer = steps[first];
    if (!producer.rowWindow || producer.control != CompiledStep::Control::none || producer.outputSlots.size() != 1 ||
        !worthBands(producer.outputTypes[0]))
        return first;
    int value = producer.outputSlots[0];
    for (std::size_t i = first + 1; i < steps.size(); ++i) {
        const CompiledStep& step = steps[i];
        if (step.control != CompiledStep::Control::none || step.outputSlots.size() != 1 ||
            !readOnceAndLast(step, value))
            return first;
        if (step.rowWindow) {
            const auto position = static_cast<std::size_t>(step.rowWindow->inputPosition);
            return position < step.inputSlots.size() && step.inputSlots[position] == value ? i : first;
        }
        // An elementwise step of its one input: any band of rows in gives
        // the same rows out.
        if (!step.overwritingKernel || step.inputSlots.size() != 1) return first;
        value = step.outputSlots[0];
    }
    return first;
}

CompiledStep fused(std::vector<CompiledStep>& steps, std::size_t first, std::size_t last) {
    auto chain = std::make_shared<Chain>();
    chain->bytesPerRow = rowBytes(steps[first].outputTypes[0]);
    CompiledStep step;
    const CompiledStep& consumer = steps[last];
    step.operationType = consumer.operationType;
    step.firstOutputName = consumer.firstOutputName;
    step.line = consumer.line;
    step.outputSlots = consumer.outputSlots;
    step.outputTypes = consumer.outputTypes;
    int previous = -1;
    for (std::size_t i = first; i <= last; ++i) {
        Link link;
        link.offset = step.inputSlots.size();
        if (i == first) link.chained = steps[i].rowWindow->inputPosition;
        for (std::size_t position = 0; position < steps[i].inputSlots.size(); ++position) {
            const int slot = steps[i].inputSlots[position];
            // The values between the steps never reach the slot table.
            if (i > first && slot == previous) {
                link.chained = static_cast<int>(position);
                step.inputSlots.push_back(-1);
            } else {
                step.inputSlots.push_back(slot);
            }
        }
        for (const int slot : steps[i].releasedSlots)
            if (std::find(step.releasedSlots.begin(), step.releasedSlots.end(), slot) == step.releasedSlots.end())
                step.releasedSlots.push_back(slot);
        previous = steps[i].outputSlots[0];
        link.step = std::move(steps[i]);
        chain->links.push_back(std::move(link));
    }
    step.kernel = [chain](const KernelInputs& in) { return chain->run(in); };
    return step;
}

} // namespace

RowBandChain::Band RowBandChain::inputBand(const RowWindow& window, std::int64_t outputFirst, std::int64_t outputLast,
                                           std::int64_t inputRows) {
    const std::int64_t start = outputFirst * window.stride - window.padBefore;
    Band band;
    band.first = start <= 0 ? 0 : start / window.stride * window.stride;
    band.last = std::min(inputRows, (outputLast - 1) * window.stride - window.padBefore + span(window));
    return band;
}

std::int64_t RowBandChain::outputRows(const RowWindow& window, std::int64_t inputRows) {
    const std::int64_t room = inputRows + window.padBefore + window.padAfter - span(window);
    return room < 0 ? 0 : room / window.stride + 1;
}

void RowBandChain::fuse(std::vector<CompiledStep>& steps) {
    std::vector<CompiledStep> result;
    result.reserve(steps.size());
    for (std::size_t i = 0; i < steps.size();) {
        const std::size_t last = chainEnd(steps, i);
        if (last == i) {
            result.push_back(std::move(steps[i]));
            ++i;
        } else {
            result.push_back(fused(steps, i, last));
            i = last + 1;
        }
    }
    steps = std::move(result);
}

} // namespace platform::coreml::program
