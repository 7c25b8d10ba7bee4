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
    // The producer, then for each further convolution the elementwise
    // steps before it and the convolution itself.
    std::vector<Link> links;
    // Bytes of one row of each value a windowed link gives but the last.
    std::vector<std::int64_t> bytesPerRow;

    std::vector<at::Tensor> run(const KernelInputs& in) const {
        const Link& producer = links.front();
        const at::Tensor& x = in[static_cast<int>(producer.offset) + producer.chained];
        if (!x.defined() || x.dim() < 3) return whole(in);
        // The height each window reads, and the chain's output height.
        std::vector<std::int64_t> heights{x.size(2)};
        for (const Link& link : links)
            if (link.step.rowWindow) heights.push_back(RowBandChain::outputRows(*link.step.rowWindow, heights.back()));
        const std::int64_t outputRows = heights.back();
        if (std::any_of(heights.begin(), heights.end(), [](std::int64_t rows) { return rows <= 0; })) return whole(in);
        // As many output rows per band as keep every value's band, in every
        // band, within its size.
        std::int64_t perBand = 1;
        for (std::int64_t most = outputRows; perBand < most;) {
            const std::int64_t middle = (perBand + most + 1) / 2;
            if (largestValueBand(middle, heights) <= RowBandChain::bandBytes)
                perBand = middle;
            else
                most = middle - 1;
        }
        if (perBand >= outputRows) return whole(in);

        at::Tensor output;
        for (std::int64_t first = 0; first < outputRows; first += perBand) {
            const std::int64_t last = std::min(outputRows, first + perBand);
            const std::vector<RowBandChain::Band> reads = bandsRead(first, last, heights);
            // Rows that only padding feeds leave nothing to compute a band
            // from; the kernels handle such a program whole.
            if (std::any_of(reads.begin(), reads.end(),
                            [](const RowBandChain::Band& band) { return band.last <= band.first; }))
                return whole(in);
            at::Tensor value = x.narrow(2, reads[0].first, reads[0].last - reads[0].first);
            std::size_t window = 0;
            for (const Link& link : links) {
                value = runLink(link, in, std::move(value));
                if (!link.step.rowWindow) continue;
                // The band's first row is the window's output row over the
                // first row it read; keep the rows the next window reads,
                // or the band's own.
                const RowBandChain::Band kept =
                    window + 1 < reads.size() ? reads[window + 1] : RowBandChain::Band{first, last};
                value = rowsOf(value, kept.first - reads[window].first / link.step.rowWindow->stride,
                               kept.last - kept.first);
                ++window;
            }
            if (!output.defined()) {
                std::vector<std::int64_t> sizes(value.sizes().begin(), value.sizes().end());
                sizes[2] = outputRows;
                output = at::empty(sizes, value.options().memory_format(value.suggest_memory_format()));
            }
            output.narrow(2, first, last - first).copy_(value);
        }
        return {output};
    }

private:
    // The rows each window reads for output rows [first, last) of the
    // chain, from the last window back to the first.
    std::vector<RowBandChain::Band> bandsRead(std::int64_t first, std::int64_t last,
                                              const std::vector<std::int64_t>& heights) const {
        std::vector<RowBandChain::Band> reads(heights.size() - 1);
        RowBandChain::Band wanted{first, last};
        std::size_t window = reads.size();
        for (auto link = links.rbegin(); link != links.rend(); ++link) {
            if (!link->step.rowWindow) continue;
            --window;
            reads[window] = RowBandChain::inputBand(*link->step.rowWindow, wanted.first, wanted.last, heights[window]);
            wanted = reads[window];
        }
        return reads;
    }

    // Bytes of the largest band of a value between the windows, over the
    // bands of `perBand` output rows: each window's result over the rows it
    // reads. Bands away from the top read the padding's rows from the value
    // and start on a multiple of the stride, so they differ by a few rows.
    std::int64_t largestValueBand(std::int64_t perBand, const std::vector<std::int64_t>& heights) const {
        std::int64_t largest = 0;
        const std::int64_t outputRows = heights.back();
        for (std::int64_t first = 0; first < outputRows; first += perBand) {
            const std::vector<RowBandChain::Band> reads =
                bandsRead(first, std::min(outputRows, first + perBand), heights);
            std::size_t window = 0;
            for (const Link& link : links) {
                if (!link.step.rowWindow) continue;
                if (window + 1 < reads.size()) {
                    const std::int64_t rows =
                        RowBandChain::outputRows(*link.step.rowWindow, reads[window].last - reads[window].first);
                    largest = std::max(largest, rows * bytesPerRow[window]);
                }
                ++window;
            }
        }
        return largest;
    }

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

// The last convolution's position when the steps from `first` on form a
// chain, or `first` when they do not. A chain goes on through a further
// convolution while that one's result, too, feeds only elementwise steps and
// another convolution.
std::size_t chainEnd(const std::vector<CompiledStep>& steps, std::size_t first) {
    const CompiledStep& producer = steps[first];
    if (!producer.rowWindow || producer.control != CompiledStep::Control::none || producer.outputSlots.size() != 1 ||
        !worthBands(producer.outputTypes[0]))
        return first;
    std::size_t end = first;
    int value = producer.outputSlots[0];
    for (std::size_t i = first + 1; i < steps.size(); ++i) {
        const CompiledStep& step = steps[i];
        if (step.control != CompiledStep::Control::none || step.outputSlots.size() != 1 ||
            !readOnceAndLast(step, value))
            return end;
        if (step.rowWindow) {
            const auto position = static_cast<std::size_t>(step.rowWindow->inputPosition);
            if (position >= step.inputSlots.size() || step.inputSlots[position] != value) return end;
            end = i;
            // Going on past it needs the size of its result's rows, which
            // sizes the bands.
            if (rowBytes(step.outputTypes[0]) <= 0) return end;
        } else if (!step.overwritingKernel || step.inputSlots.size() != 1) {
            // Not an elementwise step of its one input, for which any band
            // of rows in gives the same rows out.
            return end;
        }
        value = step.outputSlots[0];
    }
    return end;
}

CompiledStep fused(std::vector<CompiledStep>& steps, std::size_t first, std::size_t last) {
    auto chain = std::make_shared<Chain>();
    for (std::size_t i = first; i < last; ++i)
        if (steps[i].rowWindow) chain->bytesPerRow.push_back(rowBytes(steps[i].outputTypes[0]));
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
