/*
 * Checks what the model returned for one request, then cuts it down to the live options and works
 * out the selection. The checks run in an order that later steps rely on: the sizes must hold
 * before the vectors are split at the option count, and the logits must be finite before they
 * enter the softmax.
 */
#include "Korvane/OptionClassifier/CuaS1FormsOutput.h"

#include "Korvane/OptionClassifier/CuaS1FormsError.h"
#include "Korvane/OptionClassifier/CuaS1FormsManager.h"

#include <algorithm>
#include <cmath>

namespace korvane {

CuaS1FormsOutput::CuaS1FormsOutput(const std::vector<float>& allLogits, const std::vector<float>& allRaw,
                                   int optionCount) {
    constexpr std::size_t slots = CuaS1FormsManager::maximumOptions;
    if (optionCount < 2 || optionCount > static_cast<int>(slots) || allLogits.size() != slots || allRaw.size() != slots)
        throw CuaS1FormsError::invalidOutput("Unexpected output size");
    const auto finite = [](float value) { return std::isfinite(value); };
    if (!std::all_of(allLogits.begin(), allLogits.end(), finite) || !std::all_of(allRaw.begin(), allRaw.end(), finite))
        throw CuaS1FormsError::invalidOutput("Model outputs contain a nonfinite value");
    if (!std::all_of(allRaw.begin(), allRaw.end(), [](float p) { return p >= 0.0f && p <= 1.0f; }))
        throw CuaS1FormsError::invalidOutput("Probabilities must be between zero and one");
    const auto live = static_cast<std::size_t>(optionCount);
    // Padded slots must be exactly zero: with two options, a value of 0.001 in slot 2 is enough to
    // refuse the output.
    if (!std::all_of(allRaw.begin() + static_cast<std::ptrdiff_t>(live), allRaw.end(),
                     [](float p) { return p == 0.0f; }))
        throw CuaS1FormsError::invalidOutput("Padded options received probability mass");
    // Padded logits are dropped here. They need only be finite, and their size has no effect on
    // the result.
    logits.assign(allLogits.begin(), allLogits.begin() + static_cast<std::ptrdiff_t>(live));
    if (logits.empty()) throw CuaS1FormsError::invalidOutput("No live logits");

    const double largest = *std::max_element(logits.begin(), logits.end());
    std::vector<double> exponentials(live);
    double sum = 0.0;
    for (std::size_t i = 0; i < live; ++i) {
        // Subtracting the largest logit keeps every exponent at or below 0, so exp cannot overflow
        // and the sum is at least 1. Logits 1000 and 999 give 1 and about 0.368, hence about 0.731
        // and 0.269.
        exponentials[i] = std::exp(static_cast<double>(logits[i]) - largest);
        sum += exponentials[i];
    }
    probabilities.resize(live);
    for (std::size_t i = 0; i < live; ++i) probabilities[i] = static_cast<float>(exponentials[i] / sum);
    // max_element keeps the first of equal values: the lowest index wins.
    selectedIndex =
        static_cast<int>(std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin());
    rawProbabilities.assign(allRaw.begin(), allRaw.begin() + static_cast<std::ptrdiff_t>(live));
}

} // namespace korvane
