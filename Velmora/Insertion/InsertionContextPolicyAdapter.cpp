/*
 * Joins the insertion service's field reads to the insertion-context rules. The returned function
 * wraps the four reads in callbacks for the surroundings reader, converting between the two range
 * types on the way, and hands what the reader finds to the policy together with the dictation's
 * language and vocabulary. The policy's result is the text to insert.
 */
#include "Velmora/Insertion/InsertionContextPolicyAdapter.h"

#include "Velmora/Cleanup/InsertionContextPolicy.h"
#include "Velmora/Cleanup/InsertionSurroundingsReader.h"

namespace velmora {

using platform::accessibility::TextRange;
using platform::unicode::Utf16Range;

InsertionContextAdapter insertionContextPolicyAdapter() {
    return [](const std::string& text, const FieldTextReads& reads, const InsertionAdaptation& adaptation) {
        // The reads live as long as this call; the reader does not outlive it.
        const InsertionSurroundingsReader reader(
            [&reads]() -> std::optional<Utf16Range> {
                // An unbound read answers like a field that cannot tell; calling an empty
                // std::function would throw instead.
                if (!reads.selectedRange) return std::nullopt;
                const auto range = reads.selectedRange();
                if (!range) return std::nullopt;
                return Utf16Range{range->location, range->length};
            },
            [&reads]() -> std::optional<std::int64_t> {
                return reads.characterCount ? reads.characterCount() : std::nullopt;
            },
            [&reads](Utf16Range range) -> std::optional<std::string> {
                if (!reads.stringForRange) return std::nullopt;
                return reads.stringForRange(TextRange{range.location, range.length});
            },
            [&reads]() -> std::optional<std::string> {
                return reads.stringValue ? reads.stringValue() : std::nullopt;
            });
        // The callbacks hold `reads` by reference, so the reading has to finish within this full
        // call.
        return InsertionContextPolicy::adapt(text, reader.read(), adaptation.languageIdentifier, adaptation.vocabulary);
    };
}

} // namespace velmora
