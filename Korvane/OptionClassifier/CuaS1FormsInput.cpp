/*
 * Turns a context and its options into the fixed-size arrays the model takes. The arrays start as
 * all zeros, so whatever the texts do not fill is already padding and masked out. A refused
 * request throws from the constructor, so no half-filled input reaches a caller.
 */
#include "Korvane/OptionClassifier/CuaS1FormsInput.h"

#include "Korvane/OptionClassifier/CuaS1FormsError.h"
#include "Korvane/OptionClassifier/CuaS1FormsManager.h"

#include <algorithm>

namespace korvane {

namespace {

// Writes the first `limit` bytes as byte value + 1; true when more were given.
bool encode(const std::string& text, std::size_t limit, std::int32_t* out) {
    const std::size_t count = std::min(limit, text.size());
    // Going through unsigned char keeps bytes above 127 positive where char is signed: 0xC3 gives
    // 196 instead of -60.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

} // namespace

CuaS1FormsInput::CuaS1FormsInput(const std::string& context, const std::vector<std::string>& options)
    : contextIds(CuaS1FormsManager::contextByteLimit, 0),
      optionIds(CuaS1FormsManager::maximumOptions * CuaS1FormsManager::optionByteLimit, 0),
      optionMask(CuaS1FormsManager::maximumOptions, 0) {
    // Checked before the option count, so a request that breaks both rules reports the empty
    // context.
    if (context.empty()) throw CuaS1FormsError::emptyContext();
    const int count = static_cast<int>(options.size());
    if (count < 2 || count > static_cast<int>(CuaS1FormsManager::maximumOptions))
        throw CuaS1FormsError::invalidOptionCount(count);
    contextWasTruncated = encode(context, CuaS1FormsManager::contextByteLimit, contextIds.data());
    for (int i = 0; i < count; ++i) {
        const std::string& option = options[static_cast<std::size_t>(i)];
        if (option.empty()) throw CuaS1FormsError::emptyOption(i);
        // Slot i starts at i × 96, so option 2 writes from entry 192 up to at most 287 and never
        // into its neighbour.
        if (encode(option, CuaS1FormsManager::optionByteLimit,
                   optionIds.data() + static_cast<std::size_t>(i) * CuaS1FormsManager::optionByteLimit))
            truncatedOptionIndices.push_back(i);
        optionMask[static_cast<std::size_t>(i)] = 1;
    }
}

} // namespace korvane
