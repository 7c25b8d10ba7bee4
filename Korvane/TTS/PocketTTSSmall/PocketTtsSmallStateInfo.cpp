/*
 * Reads the state description of a small pack from JSON, checks that its numbers fit together, and
 * answers questions about it. load is the checked way in: it parses the file, which goes through
 * fromJson, and then applies isConsistent. fromJson by itself checks presence and types but not
 * the arithmetic. mimiPhase then relies on the slot count that the check has established, and
 * toJson writes the same keys that fromJson reads.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallStateInfo.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"

#include <algorithm>
#include <limits>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::JsonDecodingContext;
using platform::foundation::JsonValue;

namespace {

// An absent key and an explicit null are treated alike. The scope opens only after that check, so
// a missing key is reported at the enclosing object and a bad value under its own key. The
// dereference below relies on fail not returning.
template <class T>
T requiredMember(const JsonValue& object, std::string_view key, JsonDecodingContext& context) {
    const JsonValue* member = object.find(key);
    if (member == nullptr || member->isNull()) context.fail("No value associated with key \"" + std::string(key) + "\".");
    JsonDecodingContext::Scope scope(context, std::string(key));
    return platform::foundation::decodeJson<T>(*member, context);
}

PocketTtsSmallStateInfo::ShapeTable shapeTable(const JsonValue& object, std::string_view key,
                                               JsonDecodingContext& context) {
    const JsonValue* member = object.find(key);
    if (member == nullptr || member->isNull()) context.fail("No value associated with key \"" + std::string(key) + "\".");
    JsonDecodingContext::Scope scope(context, std::string(key));
    const auto* entries = member->asObject();
    if (entries == nullptr) context.fail("Expected an object but found " + std::string(member->typeName()) + ".");
    PocketTtsSmallStateInfo::ShapeTable table;
    for (const auto& [name, shape] : *entries) {
        // Adds the tensor's name to the error path, so a malformed shape can be traced to its
        // entry and not just to the table.
        JsonDecodingContext::Scope entry(context, name);
        table.emplace(name, platform::foundation::decodeJson<std::vector<std::int64_t>>(shape, context));
    }
    return table;
}

JsonValue shapeTableJson(const PocketTtsSmallStateInfo::ShapeTable& table) {
    JsonValue::Object object;
    for (const auto& [name, shape] : table) object.emplace(name, platform::foundation::encodeJson(shape));
    return JsonValue(std::move(object));
}

// Accepts a layout only when the phases are exactly twice the slots: a capacity of 8 with 2 tokens
// per frame has 4 slots and needs 8 phases.
bool isConsistent(const PocketTtsSmallStateInfo& info) {
    // The sign test has to come first, as a zero here would make the remainder a division by zero.
    if (info.mimiTokensPerFrame <= 0 || info.mimiCapacity % info.mimiTokensPerFrame != 0) return false;
    // A negative capacity can pass the remainder test, -8 % 2 being 0, and is caught by the slot
    // test below. The comparison with half the maximum keeps 2 * slots from overflowing.
    const std::int64_t slots = info.mimiCapacity / info.mimiTokensPerFrame;
    // Without a slot no frame has a phase; such a layout is refused here
    // rather than at the first frame.
    if (slots <= 0 || slots > std::numeric_limits<std::int64_t>::max() / 2 || 2 * slots != info.mimiPhases) return false;
    return info.kvCacheLen > 0 && info.condPrefillTMax > 0;
}

} // namespace

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::fromJson(const JsonValue& json, JsonDecodingContext& context) {
    if (json.asObject() == nullptr) context.fail("Expected an object but found " + std::string(json.typeName()) + ".");
    PocketTtsSmallStateInfo info;
    // Members are read in this order, so when several are wrong the first of them decides the
    // error.
    info.functions = requiredMember<std::vector<std::string>>(json, "functions", context);
    info.kvCacheLen = requiredMember<std::int64_t>(json, "kv_cache_len", context);
    info.condPrefillTMax = requiredMember<std::int64_t>(json, "cond_prefill_t_max", context);
    info.mimiPhases = requiredMember<std::int64_t>(json, "mimi_phases", context);
    info.mimiCapacity = requiredMember<std::int64_t>(json, "mimi_capacity", context);
    info.mimiTokensPerFrame = requiredMember<std::int64_t>(json, "mimi_tokens_per_frame", context);
    info.mimiConvIO = shapeTable(json, "mimi_conv_io", context);
    info.mimiState = shapeTable(json, "mimi_state", context);
    return info;
}

JsonValue PocketTtsSmallStateInfo::toJson() const {
    using platform::foundation::encodeJson;
    // The keys have to stay the same as in fromJson, or a record written here could not be read
    // back.
    return JsonValue(JsonValue::Object{{"functions", encodeJson(functions)},
                                       {"kv_cache_len", JsonValue(kvCacheLen)},
                                       {"cond_prefill_t_max", JsonValue(condPrefillTMax)},
                                       {"mimi_phases", JsonValue(mimiPhases)},
                                       {"mimi_capacity", JsonValue(mimiCapacity)},
                                       {"mimi_tokens_per_frame", JsonValue(mimiTokensPerFrame)},
                                       {"mimi_conv_io", shapeTableJson(mimiConvIO)},
                                       {"mimi_state", shapeTableJson(mimiState)}});
}

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::load(const fs::path& packDirectory) {
    const fs::path file = packDirectory / "pocket_state.json";
    std::error_code error;
    // With the error_code overload a path that cannot be examined also ends as modelNotFound.
    if (!fs::exists(file, error))
        throw PocketTTSError::modelNotFound("pocket_state.json missing in " + packDirectory.string());
    auto info = platform::foundation::decodeJson<PocketTtsSmallStateInfo>(
        platform::foundation::parseJson(readModelFile(file, ModelFileLimits::configurationBytes)));
    // Checked here and not in fromJson, so a record decoded directly from JSON may still hold
    // numbers that do not fit.
    if (!isConsistent(info))
        throw PocketTTSError::processingFailed(
            "pocket_state.json is inconsistent: capacity " + std::to_string(info.mimiCapacity) + ", tokens/frame " +
            std::to_string(info.mimiTokensPerFrame) + ", phases " + std::to_string(info.mimiPhases) + ", L " +
            std::to_string(info.kvCacheLen));
    return info;
}

std::int64_t PocketTtsSmallStateInfo::mimiPhase(std::int64_t frame) const {
    // A record that was not loaded may have no slots; its frames keep
    // their own number, which the engine refuses as out of range.
    const std::int64_t slots = mimiTokensPerFrame > 0 ? mimiCapacity / mimiTokensPerFrame : 0;
    if (slots <= 0 || frame < slots) return frame;
    // With 4 slots, frames 0 to 3 have returned above as themselves; frame 4 gives 4, frame 7
    // gives 7, and frame 8 wraps to 4 again. The first four phases therefore do not recur within
    // an utterance.
    return slots + frame % slots;
}

bool PocketTtsSmallStateInfo::hasFusedGenerateDecode() const {
    // Goes by the names listed in the JSON and does not look into the model bundle.
    return std::find(functions.begin(), functions.end(), "generate_decode") != functions.end();
}

} // namespace korvane
