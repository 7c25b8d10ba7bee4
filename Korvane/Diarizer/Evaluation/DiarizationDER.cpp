/*
 * Scores a speaker-labelled hypothesis against a reference by painting both onto one frame grid
 * and counting errors frame by frame. LabelTable turns the labels of one side into column numbers,
 * activity paints that side's grid, and compute counts the frames shared by each speaker pair and
 * lets HungarianAssignment pick the mapping from them. The collar then takes frames near reference
 * boundaries out, and a last pass sorts what remains into miss, false alarm and confusion. Both
 * grids need the same frame count and step, because they are read side by side.
 */
#include "Korvane/Diarizer/Evaluation/DiarizationDER.h"

#include "Korvane/Diarizer/HungarianAssignment.h"
#include "Korvane/ML/ModelOutputNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace korvane {

namespace {

using ModelOutputNumbers::clampedIndex;

// Both grids, one cell per frame and speaker, plus the scored flags: past
// this many cells a time far beyond any recording (or a tiny step) would
// allocate more memory than the machine has, long before it is counted.
constexpr double maxGridCells = 1 << 28;

// Numbers the distinct speakers in order of first appearance and keeps the column of each segment
// by its index. Speakers B, A, B give labels {B, A} and columns {0, 1, 0}. The table fits only the
// segment list it was built from, in the same order.
struct LabelTable {
    std::vector<std::string> labels;
    std::vector<std::int64_t> columnOfSegment;

    explicit LabelTable(const std::vector<DERSpeakerSegment>& segments) {
        for (const auto& segment : segments) {
            const auto found = std::find(labels.begin(), labels.end(), segment.speaker);
            if (found == labels.end()) {
                columnOfSegment.push_back(static_cast<std::int64_t>(labels.size()));
                labels.push_back(segment.speaker);
            } else {
                columnOfSegment.push_back(static_cast<std::int64_t>(found - labels.begin()));
            }
        }
    }
};

// Frames × columns, row-major.
std::vector<char> activity(const std::vector<DERSpeakerSegment>& segments, const LabelTable& table, std::int64_t frames,
                           double frameStep) {
    const auto columns = static_cast<std::int64_t>(table.labels.size());
    std::vector<char> grid(static_cast<std::size_t>(frames * columns), 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        // An empty or reversed segment paints nothing, though its label still holds a column.
        if (!(segment.start < segment.end)) {
            continue;
        }
        // A time maps to its nearest frame, halves going down.
        const auto first = clampedIndex(std::ceil(segment.start / frameStep - 0.5), 0, frames);
        // The end frame is exclusive. With a step of 0.5, a segment from 0.75 to 2.0 gives
        // ceil(1.0) = 1 and ceil(3.5) = 4, so frames 1, 2 and 3 are set.
        const auto last = clampedIndex(std::ceil(segment.end / frameStep - 0.5), 0, frames);
        for (auto f = first; f < last; ++f) {
            // Cells are set, not added to, so overlapping segments of one speaker still count that
            // speaker once per frame.
            grid[static_cast<std::size_t>(f * columns + table.columnOfSegment[i])] = 1;
        }
    }
    return grid;
}

} // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    if (!std::isfinite(frameStep) || frameStep <= 0) {
        throw std::invalid_argument("DER frame step must be positive and finite");
    }
    // Written as a negation so that NaN is refused as well.
    if (!(collar >= 0)) {
        throw std::invalid_argument("DER collar must not be negative");
    }

    const LabelTable refTable(ref);
    const LabelTable hypTable(hyp);
    const auto r = static_cast<std::int64_t>(refTable.labels.size());
    const auto h = static_cast<std::int64_t>(hypTable.labels.size());

    double horizon = 0;
    for (const auto* list : {&ref, &hyp}) {
        for (const auto& segment : *list) {
            if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
                throw std::invalid_argument("DER segment times must be finite");
            }
            horizon = std::max(horizon, segment.end);
        }
    }
    // The size is checked in floating point, before the cast, so a huge quotient is refused
    // instead of overflowing the integer. With a horizon of 10 s, a step of 0.5 and 2 + 3 speakers
    // it is 21 × 6 = 126 cells.
    const double lastFrame = std::ceil(horizon / frameStep);
    if ((lastFrame + 1) * static_cast<double>(r + h + 1) > maxGridCells) {
        throw std::invalid_argument("DER frame grid too large: segments reach " + std::to_string(horizon) +
                                    " s at a step of " + std::to_string(frameStep) + " s");
    }
    const auto frames = static_cast<std::int64_t>(lastFrame) + 1;

    // Returns only after the checks above, so bad arguments throw even when both lists are empty.
    if (r == 0 && h == 0) {
        return {};
    }

    const auto refGrid = activity(ref, refTable, frames, frameStep);
    const auto hypGrid = activity(hyp, hypTable, frames, frameStep);

    // Rows are hypothesis speakers, columns reference speakers. Collar frames are counted here
    // too, so the mapping does not depend on the collar.
    std::vector<std::int64_t> overlap(static_cast<std::size_t>(h * r), 0);
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t hc = 0; hc < h; ++hc) {
            if (!hypGrid[static_cast<std::size_t>(f * h + hc)]) {
                continue;
            }
            for (std::int64_t rc = 0; rc < r; ++rc) {
                if (refGrid[static_cast<std::size_t>(f * r + rc)]) {
                    ++overlap[static_cast<std::size_t>(hc * r + rc)];
                }
            }
        }
    }

    const auto n = std::max(h, r);
    // The solver minimises, so overlap is turned round: with a largest overlap of 30, pairs
    // sharing 30 and 10 frames cost 0 and 20. Padding cells that make the matrix square cost 30,
    // the same as a pair that shares nothing.
    const std::int64_t largest = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<std::int64_t> cost(static_cast<std::size_t>(n * n), largest);
    for (std::int64_t hc = 0; hc < h; ++hc) {
        for (std::int64_t rc = 0; rc < r; ++rc) {
            cost[static_cast<std::size_t>(hc * n + rc)] = largest - overlap[static_cast<std::size_t>(hc * r + rc)];
        }
    }
    const auto assignment = HungarianAssignment::solve(cost, n);
    std::vector<std::int64_t> mapped(static_cast<std::size_t>(h), -1);
    for (std::int64_t hc = 0; hc < h; ++hc) {
        const auto rc = assignment[static_cast<std::size_t>(hc)];
        // A speaker that shares no frame with its column is not a match.
        if (rc < r && overlap[static_cast<std::size_t>(hc * r + rc)] > 0) {
            mapped[static_cast<std::size_t>(hc)] = rc;
        }
    }

    std::vector<char> scored(static_cast<std::size_t>(frames), 1);
    if (collar > 0) {
        const double half = collar / 2;
        for (const auto& segment : ref) {
            if (!(segment.start < segment.end)) {
                continue;
            }
            for (const double boundary : {segment.start, segment.end}) {
                // Rounding outwards drops frames the collar touches only in part. With a step of
                // 0.5 and a collar of 1.0, a boundary at 3.0 covers 2.5 to 3.5 and takes out
                // frames 5 and 6.
                const auto from = clampedIndex(std::floor((boundary - half) / frameStep), 0, frames);
                const auto to = clampedIndex(std::ceil((boundary + half) / frameStep), 0, frames);
                for (auto f = from; f < to; ++f) {
                    scored[static_cast<std::size_t>(f)] = 0;
                }
            }
        }
    }

    std::int64_t miss = 0;
    std::int64_t falseAlarm = 0;
    std::int64_t confusion = 0;
    std::int64_t total = 0;
    for (std::int64_t f = 0; f < frames; ++f) {
        if (!scored[static_cast<std::size_t>(f)]) {
            continue;
        }
        // Here k counts the reference speakers active in the frame and j the hypothesis speakers;
        // correct counts those whose mapped reference speaker is active too.
        std::int64_t k = 0;
        for (std::int64_t rc = 0; rc < r; ++rc) {
            k += refGrid[static_cast<std::size_t>(f * r + rc)];
        }
        std::int64_t j = 0;
        std::int64_t correct = 0;
        for (std::int64_t hc = 0; hc < h; ++hc) {
            if (!hypGrid[static_cast<std::size_t>(f * h + hc)]) {
                continue;
            }
            ++j;
            const auto rc = mapped[static_cast<std::size_t>(hc)];
            if (rc >= 0 && refGrid[static_cast<std::size_t>(f * r + rc)]) {
                ++correct;
            }
        }
        // A surplus on one side is miss or false alarm, and the paired rest that is not correct is
        // confusion. With k = 2, j = 1 and no match, the frame adds one miss and one confusion.
        // The mapping is one-to-one, so correct never exceeds min(j, k).
        miss += std::max<std::int64_t>(0, k - j);
        falseAlarm += std::max<std::int64_t>(0, j - k);
        confusion += std::min(j, k) - correct;
        total += k;
    }

    DERResult result;
    result.miss = static_cast<double>(miss) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confusion) * frameStep;
    result.totalRefSpeech = static_cast<double>(total) * frameStep;
    // Without scored reference speech the rate stays 0 instead of dividing by zero; false alarm
    // time is still reported in its own field.
    result.der =
        result.totalRefSpeech > 0 ? (result.falseAlarm + result.miss + result.confusion) / result.totalRefSpeech : 0;
    // Hypothesis speakers without a match are left out of the mapping.
    for (std::int64_t hc = 0; hc < h; ++hc) {
        const auto rc = mapped[static_cast<std::size_t>(hc)];
        if (rc >= 0) {
            result.mapping[hypTable.labels[static_cast<std::size_t>(hc)]] =
                refTable.labels[static_cast<std::size_t>(rc)];
        }
    }
    return result;
}

} // namespace korvane
