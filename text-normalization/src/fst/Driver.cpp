/*
 * Drives a text through the grammars: classify tags it, the tag parser turns the tags into fields,
 * and each token is offered to verbalize as one serialization after another until one is accepted.
 * The spoken tokens are joined, cleaned of surplus spaces and, where a post grammar is given, run
 * through that as well. The last step compares the result with the original text mark by mark to
 * settle the spacing around punctuation. No state is kept between calls.
 */
#include "fst/Driver.h"

#include "fst/Engine.h"
#include "lib/TextUtilities.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace textnorm::driver {

namespace {

constexpr std::string_view orderFlagName = "preserve_order";

// Works on bytes, which is sound for UTF-8 because 0x20 never occurs inside a multi-byte
// character. Tabs, line breaks and other white space are kept as they are.
std::string collapsingSpaces(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    for (char byte : text) {
        if (byte == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed.push_back(byte);
    }
    return collapsed;
}

// Built anew rather than replaced in place, which would move the rest of
// a long text once per match.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    // The pattern must not be empty, since the loop moves on by its length. Matches are taken left
    // to right without overlap, and inserted text is not searched again.
    std::size_t at = text.find(from);
    if (at == std::string::npos) return text;
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t done = 0;
    for (; at != std::string::npos; at = text.find(from, done)) {
        replaced.append(text, done, at - done);
        replaced.append(to);
        done = at + from.size();
    }
    replaced.append(text, done, std::string::npos);
    return replaced;
}

// One string per character lets postProcessPunct empty or lengthen a piece without shifting the
// indexes of the others.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> pieces;
    for (const ScalarSpan& span : scalarSpans(text)) pieces.emplace_back(text.substr(span.offset, span.size));
    return pieces;
}

bool isPunctuationMark(unsigned char byte) {
    return (byte >= 0x21 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x40) || (byte >= 0x5B && byte <= 0x60) ||
           (byte >= 0x7B && byte <= 0x7E);
}

} // namespace

std::vector<FieldList> perms(const FieldList& list) {
    // An empty list yields one empty order, not zero orders, so a nested field with nothing inside
    // still gets a serialization.
    if (list.size() <= 1) return {list};
    std::vector<FieldList> orders;
    // Fields a, b, c come out as abc, acb, bac, bca, cab, cba. The count grows factorially, and
    // the whole set is held in memory at once.
    for (std::size_t lead = 0; lead < list.size(); ++lead) {
        FieldList rest;
        rest.reserve(list.size() - 1);
        for (std::size_t index = 0; index < list.size(); ++index) {
            if (index != lead) rest.push_back(list[index]);
        }
        for (FieldList& tail : perms(rest)) {
            FieldList order;
            order.reserve(list.size());
            order.push_back(list[lead]);
            std::move(tail.begin(), tail.end(), std::back_inserter(order));
            orders.push_back(std::move(order));
        }
    }
    return orders;
}

std::vector<std::string> permute(const FieldList& list) {
    // The flag fixes the order of its own level only: nested lists are permuted by their own call
    // and look for their own flag.
    const bool keepsOrder =
        std::any_of(list.begin(), list.end(), [](const Field& field) { return field.name == orderFlagName; });
    const std::vector<FieldList> orders = keepsOrder ? std::vector<FieldList>{list} : perms(list);
    std::vector<std::string> candidates;
    for (const FieldList& order : orders) {
        // Starting from one empty string makes the first nested field multiply by one. An outer
        // list of two fields, one of them nesting three plain fields, gives 2 x 6 = 12 candidates.
        std::vector<std::string> partials{std::string()};
        for (const Field& field : order) {
            if (const auto* nested = std::get_if<FieldList>(&field.value)) {
                const std::vector<std::string> inner = permute(*nested);
                std::vector<std::string> combined;
                combined.reserve(partials.size() * inner.size());
                for (const std::string& partial : partials) {
                    for (const std::string& candidate : inner) {
                        combined.push_back(partial + " " + field.name + " { " + candidate + " } ");
                    }
                }
                partials = std::move(combined);
                continue;
            }
            std::string piece;
            if (const auto* value = std::get_if<std::string>(&field.value)) {
                piece = field.name + ": \"" + *value + "\" ";
            } else {
                // The parser drops the flag's written value, so it is serialized as true whatever
                // the tagged text said.
                piece = std::string(orderFlagName) + ": true ";
            }
            for (std::string& partial : partials) partial += piece;
        }
        std::move(partials.begin(), partials.end(), std::back_inserter(candidates));
    }
    return candidates;
}

std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view text,
                      std::string_view separator, Application apply) {
    if (!apply) apply = engine::apply;
    // An empty output counts as a rejection too, because engine::apply returns nothing for it.
    const std::optional<std::string> tagged = apply(classify, text);
    if (!tagged) return std::string(text);

    std::string joined;
    bool first = true;
    for (const Field& token : TagParser(*tagged).fields()) {
        if (!first) joined += separator;
        first = false;
        // A token that no order verbalizes is left out; its separators stay
        // and collapse with their neighbours below.
        for (const std::string& candidate : permute(FieldList{token})) {
            if (std::optional<std::string> spoken = apply(verbalize, candidate)) {
                joined += *spoken;
                break;
            }
        }
    }

    std::string result(trimmed(collapsingSpaces(joined)));
    // A post grammar that rejects the text leaves the result as it was.
    if (post) {
        if (std::optional<std::string> processed = apply(*post, result)) result = std::move(*processed);
    }
    // Joining puts a space before a mark that is a token of its own, as in "five ." for "five.".
    // Where the input did have a space there, postProcessPunct can put it back.
    for (std::string_view mark : {".", ",", "!", "?", ";", ":"}) {
        result = replacingAll(std::move(result), std::string(" ") + std::string(mark), mark);
    }
    return postProcessPunct(text, result);
}

std::string postProcessPunct(std::string_view input, std::string_view output) {
    std::string reference(input);
    // A double backtick in the input is compared as a plain double quote when the output has no
    // double backtick, so that it can pair with a quote the grammars wrote.
    if (reference.find("``") != std::string::npos && output.find("``") == std::string_view::npos) {
        reference = replacingAll(std::move(reference), "``", "\"");
    }
    const std::vector<std::string> in = characters(reference);
    std::vector<std::string> out = characters(output);
    const std::size_t inSize = in.size();
    const std::size_t outSize = out.size();

    // How often each mark stands alone as a character of either side, kept
    // up to date as spaces are added to the output's characters, so that no
    // mark needs a count over the whole text.
    std::array<std::size_t, 128> inCounts{};
    std::array<std::size_t, 128> outCounts{};
    // Multi-byte and lengthened pieces all count under index 0, which is never read because the
    // marks start at 0x21.
    const auto single = [](const std::string& character) {
        return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80 ? character[0] : 0;
    };
    for (const std::string& character : in) ++inCounts[static_cast<std::size_t>(single(character))];
    for (const std::string& character : out) ++outCounts[static_cast<std::size_t>(single(character))];
    // A mark that gains a space, "," becoming ", ", no longer equals the bare mark, so later
    // searches pass over it and its count must drop. Emptied spaces need no such update, as the
    // count of 0x20 is never read.
    const auto grow = [&](std::string& character) {
        --outCounts[static_cast<std::size_t>(single(character))];
        character += " ";
        ++outCounts[static_cast<std::size_t>(single(character))];
    };

    for (unsigned char byte = 0x21; byte <= 0x7E; ++byte) {
        if (!isPunctuationMark(byte)) continue;
        const std::string mark(1, static_cast<char>(byte));
        const std::size_t inCount = inCounts[byte];
        if (inCount == 0) continue;
        // With equal counts the nth mark of the input belongs to the nth of the output. With
        // unequal counts a pair is trusted only when a neighbouring character agrees as well.
        const bool equal = inCount == outCounts[byte];

        std::size_t i = 0;
        std::size_t o = 0;
        while (true) {
            const auto nextIn =
                std::find(in.begin() + static_cast<std::ptrdiff_t>(std::min(i, inSize)), in.end(), mark);
            if (nextIn == in.end()) break;
            const auto nextOut =
                std::find(out.begin() + static_cast<std::ptrdiff_t>(std::min(o, outSize)), out.end(), mark);
            if (nextOut == out.end()) break;
            o = static_cast<std::size_t>(nextOut - out.begin());
            i = static_cast<std::size_t>(nextIn - in.begin());

            const bool hasBefore = i > 0 && o > 0;
            const bool hasAfter = i + 1 < inSize && o + 1 < outSize;
            const bool valid = (hasBefore && out[o - 1] == in[i - 1]) || (hasAfter && out[o + 1] == in[i + 1]);
            if (!equal && !valid) {
                // Only the input side moves on, so the same output mark is tried against the next
                // one in the input. If none fits, this mark's pass ends and its remaining
                // occurrences in the output stay as they are.
                ++i;
                continue;
            }
            if (hasBefore) {
                // Input "a (b)" with output "a ( b )" loses the space after "(" in that mark's
                // pass and the one before ")" in the other's, giving "a (b)". Pieces are emptied,
                // not erased, so that indexes into the output stay valid.
                if (out[o - 1] == " " && in[i - 1] != " ") {
                    out[o - 1].clear();
                } else if (out[o - 1] != " " && in[i - 1] == " ") {
                    grow(out[o - 1]);
                }
            }
            if (hasAfter) {
                if (out[o + 1] == " " && in[i + 1] != " ") {
                    out[o + 1].clear();
                } else if (out[o + 1] != " " && in[i + 1] == " ") {
                    // The space is attached to the mark itself, not to the character after it:
                    // "a,b" becomes "a, b" when the input had the space.
                    grow(out[o]);
                }
            }
            ++o;
            ++i;
        }
    }

    std::string joined;
    for (const std::string& piece : out) joined += piece;
    return collapsingSpaces(joined);
}

} // namespace textnorm::driver
