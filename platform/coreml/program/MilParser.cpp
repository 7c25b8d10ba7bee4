/*
 * Parses program text by recursive descent into a tree of functions, blocks, operations, types and
 * literals, and throws MilSyntaxError at the first mismatch. The constructor tokenizes the whole
 * text; after that each grammar method starts at position_, consumes its own construct and leaves
 * position_ on the token that follows. One or two tokens of lookahead settle the choices, so
 * position_ never moves back. The recursion passes through Nesting guards that share one depth
 * count. Names are not resolved here: a variable used as an argument is stored as plain text.
 */
#include "platform/coreml/program/MilParser.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform::coreml::program {
namespace {

// Deeper nesting than this appears in no real program; the limit keeps
// hostile text from exhausting the stack.
constexpr int maximumNesting = 64;

// Beyond the five composite names, the words come from the data type table, so a type added there
// is recognized here too.
bool isTypeKeyword(std::string_view text) {
    return text == "tensor" || text == "state" || text == "list" || text == "tuple" || text == "dict" ||
           milDataTypeFromName(text).has_value();
}

std::string quoted(const MilToken& token) {
    switch (token.kind) {
    case MilToken::Kind::end:
        return "end of text";
    case MilToken::Kind::string:
        return "string \"" + token.text + "\"";
    default:
        return "'" + token.text + "'";
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : tokens_(tokenizeMil(text)) {}

    MilProgram program() {
        MilProgram result;
        expectIdentifier("program");
        expectPunctuation('(');
        const MilToken& version = next();
        if (version.kind != MilToken::Kind::number) fail(version, "expected the program version");
        result.version = version.text;
        expectPunctuation(')');
        if (peek().isPunctuation('[')) result.attributes = attributes();
        expectPunctuation('{');
        while (!peek().isPunctuation('}')) result.functions.push_back(function());
        expectPunctuation('}');
        // Without this test, text after the closing brace would be silently ignored.
        if (peek().kind != MilToken::Kind::end) fail(peek(), "expected end of text after the program");
        return result;
    }

private:
    // Filled once by the constructor and never changed, so references returned by peek() and
    // next() stay valid for the parser's whole life. Holds at least the end token.
    std::vector<MilToken> tokens_;
    std::size_t position_ = 0;
    // Guards alive right now, over all constructs together: a literal inside a block inside
    // another block is entered at depth 3.
    int depth_ = 0;

    struct Nesting {
        Parser& parser;
        explicit Nesting(Parser& p) : parser(p) {
            if (++parser.depth_ > maximumNesting) parser.fail(parser.peek(), "nesting is too deep");
        }
        ~Nesting() { --parser.depth_; }
    };

    const MilToken& peek(std::size_t ahead = 0) const {
        // Clamped to the last token, so looking past the end gives the end token rather than an
        // index out of range.
        const std::size_t index = std::min(position_ + ahead, tokens_.size() - 1);
        return tokens_[index];
    }
    const MilToken& next() {
        const MilToken& token = tokens_[position_];
        // The end token is returned but not passed, so repeated calls keep giving it, and loops
        // fail on a mismatch instead of running off the vector.
        if (position_ + 1 < tokens_.size()) ++position_;
        return token;
    }
    [[noreturn]] void fail(const MilToken& token, const std::string& reason) const {
        throw MilSyntaxError(token.line, reason + " (found " + quoted(token) + ")");
    }
    void expectPunctuation(char c) {
        const MilToken& token = next();
        if (!token.isPunctuation(c)) fail(token, std::string("expected '") + c + "'");
    }
    void expectArrow() {
        const MilToken& token = next();
        if (token.kind != MilToken::Kind::arrow) fail(token, "expected '->'");
    }
    void expectIdentifier(std::string_view text) {
        const MilToken& token = next();
        if (!token.is(MilToken::Kind::identifier, text)) fail(token, "expected '" + std::string(text) + "'");
    }
    std::string identifier(const char* what) {
        const MilToken& token = next();
        if (token.kind != MilToken::Kind::identifier) fail(token, std::string("expected ") + what);
        return token.text;
    }
    bool acceptPunctuation(char c) {
        if (!peek().isPunctuation(c)) return false;
        next();
        return true;
    }

    MilFunction function() {
        MilFunction result;
        const MilToken& keyword = peek();
        result.line = keyword.line;
        expectIdentifier("func");
        result.name = identifier("a function name");
        expectPunctuation('<');
        result.opset = identifier("the function's opset");
        expectPunctuation('>');
        expectPunctuation('(');
        // The emptiness test comes first because the loop reads an item before looking for a
        // comma. A trailing comma is therefore an error, since another item must follow it.
        if (!peek().isPunctuation(')')) {
            do result.inputs.push_back(namedValue("a function input"));
            while (acceptPunctuation(','));
        }
        expectPunctuation(')');
        if (peek().isPunctuation('[')) result.attributes = attributes();
        result.body = blockBody();
        expectPunctuation(';');
        return result;
    }

    MilNamedValue namedValue(const char* what) {
        MilNamedValue result;
        result.type = type();
        result.name = identifier(what);
        return result;
    }

    // "{" operation* "}" "->" "(" names? ")"
    MilBlock blockBody() {
        Nesting nesting(*this);
        MilBlock block;
        expectPunctuation('{');
        while (!peek().isPunctuation('}')) {
            if (peek().kind == MilToken::Kind::end) fail(peek(), "expected '}'");
            block.operations.push_back(operation());
        }
        expectPunctuation('}');
        expectArrow();
        expectPunctuation('(');
        if (!peek().isPunctuation(')')) {
            do block.outputs.push_back(identifier("an output name"));
            while (acceptPunctuation(','));
        }
        expectPunctuation(')');
        return block;
    }

    MilOperation operation() {
        MilOperation result;
        result.line = peek().line;
        // An operation without outputs begins with its own name and "(". With outputs the first
        // token is a type, followed by "<" as in tensor<...> x or by the name as in int32 x, so
        // the second token settles it.
        const bool hasOutputs = !(peek().kind == MilToken::Kind::identifier && peek(1).isPunctuation('('));
        if (hasOutputs) {
            do result.outputs.push_back(namedValue("an output variable name"));
            while (acceptPunctuation(','));
            expectPunctuation('=');
        }
        result.type = identifier("an operation name");
        expectPunctuation('(');
        if (!peek().isPunctuation(')')) {
            do result.arguments.push_back(argument());
            while (acceptPunctuation(','));
        }
        expectPunctuation(')');
        if (peek().isPunctuation('[')) result.attributes = attributes();
        while (peek().isPunctuation('(') || peek().isPunctuation('{')) {
            MilBlock block;
            if (acceptPunctuation('(')) {
                std::vector<MilNamedValue> inputs;
                if (!peek().isPunctuation(')')) {
                    do inputs.push_back(namedValue("a block input name"));
                    while (acceptPunctuation(','));
                }
                expectPunctuation(')');
                block = blockBody();
                // Set after the assignment above, which replaces the whole block.
                block.inputs = std::move(inputs);
            } else {
                block = blockBody();
            }
            result.blocks.push_back(std::move(block));
        }
        expectPunctuation(';');
        return result;
    }

    MilArgument argument() {
        MilArgument result;
        result.name = identifier("an argument name");
        expectPunctuation('=');
        if (acceptPunctuation('(')) {
            // Tells a parenthesized single item from a bare one: x = (a) and x = a both store one
            // item. An empty pair of parentheses is refused, because at least one item is read.
            result.isTuple = true;
            do result.items.push_back(argumentItem());
            while (acceptPunctuation(','));
            expectPunctuation(')');
        } else {
            result.items.push_back(argumentItem());
        }
        return result;
    }

    MilArgumentItem argumentItem() {
        const MilToken& token = peek();
        if (token.kind != MilToken::Kind::identifier) fail(token, "expected a variable name or a literal");
        const MilToken& after = peek(1);
        // A type word counts as a type only when "(" or "<" follows, so a variable may be called
        // state or int32: x = state is a reference, x = int32(5) a literal.
        if (isTypeKeyword(token.text) && (after.isPunctuation('(') || after.isPunctuation('<'))) return literal();
        return next().text;
    }

    std::vector<MilAttribute> attributes() {
        std::vector<MilAttribute> result;
        expectPunctuation('[');
        if (!peek().isPunctuation(']')) {
            do {
                MilAttribute attribute;
                attribute.name = identifier("an attribute name");
                expectPunctuation('=');
                attribute.value = literal();
                result.push_back(std::move(attribute));
            } while (acceptPunctuation(','));
        }
        expectPunctuation(']');
        return result;
    }

    // A bare element type such as int32 sets only dataType, which leaves the same kind as a tensor
    // with an empty shape, so elementCount() later gives it one element.
    MilType type() {
        Nesting nesting(*this);
        const MilToken& token = next();
        if (token.kind != MilToken::Kind::identifier) fail(token, "expected a type");
        MilType result;
        if (token.text == "tensor") {
            expectPunctuation('<');
            const MilToken& dtype = next();
            const auto dataType =
                dtype.kind == MilToken::Kind::identifier ? milDataTypeFromName(dtype.text) : std::nullopt;
            if (!dataType) fail(dtype, "expected an element type");
            result.dataType = *dataType;
            expectPunctuation(',');
            expectPunctuation('[');
            if (!peek().isPunctuation(']')) {
                do result.shape.push_back(dimension());
                while (acceptPunctuation(','));
            }
            expectPunctuation(']');
            expectPunctuation('>');
        } else if (token.text == "state") {
            result.kind = MilType::Kind::state;
            expectPunctuation('<');
            result.elements.push_back(type());
            expectPunctuation('>');
            // Once the wrapped type is known to be a tensor, its element type and shape are copied
            // up, so callers can read them from the state without looking into elements.
            if (!result.elements[0].isTensor()) fail(token, "a state must wrap a tensor type");
            result.dataType = result.elements[0].dataType;
            result.shape = result.elements[0].shape;
        } else if (token.text == "list") {
            result.kind = MilType::Kind::list;
            expectPunctuation('<');
            result.elements.push_back(type());
            expectPunctuation(',');
            result.listLength = dimension();
            expectPunctuation('>');
        } else if (token.text == "tuple") {
            result.kind = MilType::Kind::tuple;
            expectPunctuation('<');
            do result.elements.push_back(type());
            while (acceptPunctuation(','));
            expectPunctuation('>');
        } else if (token.text == "dict") {
            result.kind = MilType::Kind::dict;
            expectPunctuation('<');
            result.elements.push_back(type());
            expectPunctuation(',');
            result.elements.push_back(type());
            expectPunctuation('>');
        } else if (const auto dataType = milDataTypeFromName(token.text)) {
            result.dataType = *dataType;
        } else {
            fail(token, "expected a type");
        }
        return result;
    }

    std::int64_t dimension() {
        const MilToken& token = next();
        if (token.isPunctuation('?')) return unknownDimension;
        if (token.kind != MilToken::Kind::number) fail(token, "expected a dimension");
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
        // The whole token must be a plain decimal integer: "3.0" and "0x10" stop early, "-1" is
        // negative and a value beyond 64 bits is out of range, and all are refused. Zero is a
        // valid size.
        if (error != std::errc() || end != token.text.data() + token.text.size() || value < 0)
            fail(token, "expected a dimension");
        return value;
    }

    MilLiteral literal() {
        Nesting nesting(*this);
        MilLiteral result;
        const MilToken& start = peek();
        result.type = type();
        expectPunctuation('(');
        result.value = value();
        expectPunctuation(')');
        // Only the total is compared, not the nesting: tensor<fp32, [2, 2]> accepts [[1, 2], [3,
        // 4]] and also [1, 2, 3, 4], as both hold 4 scalars. Blob data is not at hand here, so it
        // is not counted, and a shape whose element count is unknown is not checked.
        if (result.type.isTensor() && result.value.kind != MilValue::Kind::blob) {
            if (const auto expected = elementCount(result.type.shape)) {
                const std::int64_t actual = scalarCount(result.value);
                if (actual != *expected)
                    fail(start, "a literal of type " + describeType(result.type) + " holds " + std::to_string(actual) +
                                    " elements");
            }
        }
        return result;
    }

    // Walks lists, tuples and dicts down to their scalars; an empty list counts 0, and a dict
    // counts its keys as well as its values. The depth was already bounded when value() built the
    // tree.
    static std::int64_t scalarCount(const MilValue& value) {
        if (value.kind == MilValue::Kind::scalar) return 1;
        std::int64_t count = 0;
        for (const auto& element : value.elements) count += scalarCount(element);
        return count;
    }

    // The first token picks the form. Lists and dicts may be empty, but a tuple needs at least one
    // value, since "(" goes straight to value().
    MilValue value() {
        Nesting nesting(*this);
        MilValue result;
        const MilToken& token = peek();
        if (acceptPunctuation('[')) {
            result.kind = MilValue::Kind::list;
            if (!peek().isPunctuation(']')) {
                do result.elements.push_back(value());
                while (acceptPunctuation(','));
            }
            expectPunctuation(']');
        } else if (acceptPunctuation('(')) {
            result.kind = MilValue::Kind::tuple;
            do result.elements.push_back(value());
            while (acceptPunctuation(','));
            expectPunctuation(')');
        } else if (acceptPunctuation('{')) {
            result.kind = MilValue::Kind::dict;
            if (!peek().isPunctuation('}')) {
                // A dict is written {{key, value}, ...} and stored flat: entry i, from 0, has its
                // key at elements[2i] and its value at elements[2i + 1].
                do {
                    expectPunctuation('{');
                    result.elements.push_back(value());
                    expectPunctuation(',');
                    result.elements.push_back(value());
                    expectPunctuation('}');
                } while (acceptPunctuation(','));
            }
            expectPunctuation('}');
        } else if (token.is(MilToken::Kind::identifier, "BLOBFILE")) {
            next();
            result.kind = MilValue::Kind::blob;
            result.blob = blobReference();
        } else {
            result.scalar = scalar();
        }
        return result;
    }

    // Accepts the two keys in either order; if one is repeated, the last wins. Each value is a
    // full literal, so reading it goes through literal() and value() again and counts toward the
    // nesting limit.
    MilBlobReference blobReference() {
        MilBlobReference result;
        bool havePath = false;
        bool haveOffset = false;
        expectPunctuation('(');
        do {
            const MilToken& name = peek();
            const std::string key = identifier("'path' or 'offset'");
            expectPunctuation('=');
            const MilLiteral argument = literal();
            if (key == "path" && argument.value.kind == MilValue::Kind::scalar &&
                std::holds_alternative<std::string>(argument.value.scalar)) {
                result.path = std::get<std::string>(argument.value.scalar);
                havePath = true;
            } else if (key == "offset" && argument.value.kind == MilValue::Kind::scalar &&
                       (std::holds_alternative<std::int64_t>(argument.value.scalar) ||
                        std::holds_alternative<std::uint64_t>(argument.value.scalar))) {
                // number() gives a signed value whenever it fits, so uint64(64) arrives as
                // std::int64_t, whatever type the text names. Only offsets above
                // 9223372036854775807 arrive unsigned.
                if (const auto* signedOffset = std::get_if<std::int64_t>(&argument.value.scalar)) {
                    if (*signedOffset < 0) fail(name, "a weight offset cannot be negative");
                    result.offset = static_cast<std::uint64_t>(*signedOffset);
                } else {
                    result.offset = std::get<std::uint64_t>(argument.value.scalar);
                }
                haveOffset = true;
            } else {
                fail(name, "expected path = string(...) or offset = uint64(...)");
            }
        } while (acceptPunctuation(','));
        expectPunctuation(')');
        if (!havePath || !haveOffset) fail(peek(), "a weight reference needs a path and an offset");
        return result;
    }

    // The alternative held depends on the token alone, not on the declared type: fp32(1) holds an
    // integer and fp32(1.0) a double.
    MilScalar scalar() {
        const MilToken& token = next();
        switch (token.kind) {
        case MilToken::Kind::string:
            return token.text;
        case MilToken::Kind::number:
            return number(token);
        case MilToken::Kind::identifier:
            if (token.text == "true") return true;
            if (token.text == "false") return false;
            if (token.text == "inf") return std::numeric_limits<double>::infinity();
            if (token.text == "nan") return std::numeric_limits<double>::quiet_NaN();
            break;
        case MilToken::Kind::punctuation:
            // The lexer joins a minus only to a following digit, so -inf and -nan arrive as two
            // tokens and are put together here.
            if (token.text == "-") {
                const MilToken& word = next();
                if (word.is(MilToken::Kind::identifier, "inf")) return -std::numeric_limits<double>::infinity();
                if (word.is(MilToken::Kind::identifier, "nan")) return -std::numeric_limits<double>::quiet_NaN();
                fail(word, "expected a number");
            }
            break;
        default:
            break;
        }
        fail(token, "expected a value");
    }

    // Chooses the representation from the spelling. Hexadecimal becomes a double even without a
    // point or exponent, so 0x10 is 16.0; a decimal with a point or exponent also becomes a
    // double; other decimals become 64-bit integers.
    MilScalar number(const MilToken& token) {
        const std::string& text = token.text;
        const bool negative = text[0] == '-';
        const std::size_t digitsStart = negative ? 1 : 0;
        // Must be settled before the test for a point or exponent, because e is also a hexadecimal
        // digit: 0x1e is 30, not a decimal with an exponent.
        const bool hex = text.size() > digitsStart + 1 && text[digitsStart] == '0' &&
                         (text[digitsStart + 1] == 'x' || text[digitsStart + 1] == 'X');
        const char* begin = text.data() + digitsStart;
        const char* end = text.data() + text.size();
        if (hex) {
            double magnitude = 0;
            // std::from_chars takes no 0x prefix, so parsing starts after it and the sign is
            // applied below: -0x1.8p1 is 1.5 times 2, negated, or -3.0.
            const auto [stop, error] = std::from_chars(begin + 2, end, magnitude, std::chars_format::hex);
            if (error == std::errc::result_out_of_range) {
                magnitude = std::numeric_limits<double>::infinity();
            } else if (error != std::errc() || stop != end) {
                fail(token, "malformed number");
            }
            return negative ? -magnitude : magnitude;
        }
        const bool isFloat = text.find_first_of(".eE") != std::string::npos;
        if (!isFloat) {
            if (negative) {
                std::int64_t value = 0;
                // Parsed with its sign so that the lowest value, -9223372036854775808, fits; its
                // magnitude alone would overflow std::int64_t.
                const auto [stop, error] = std::from_chars(text.data(), end, value);
                if (error != std::errc() || stop != end) fail(token, "integer out of range");
                return value;
            }
            std::uint64_t value = 0;
            const auto [stop, error] = std::from_chars(begin, end, value);
            if (error != std::errc() || stop != end) fail(token, "integer out of range");
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(value);
            return value;
        }
        // The lexer lets some malformed decimals through. Parsing 1.2.3 stops at the second point
        // and 1e at the e, so stop falls short of end and the token is refused.
        double value = 0;
        const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
        if (error == std::errc::result_out_of_range) {
            value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        } else if (error != std::errc() || stop != end) {
            fail(token, "malformed number");
        }
        return value;
    }
};

} // namespace

// The text is tokenized in full before parsing starts, so a lexical error anywhere is reported
// ahead of a grammar error on an earlier line.
MilProgram parseMilProgram(std::string_view text) {
    return Parser(text).program();
}

// An empty shape gives 1, the count of a scalar, and [2, 3] gives 6. Nothing is returned when a
// dimension is negative or the product overflows, so callers must treat the count as unknown, not
// as zero.
std::optional<std::int64_t> elementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t dim : shape) {
        if (dim < 0) return std::nullopt;
        if (__builtin_mul_overflow(count, dim, &count)) return std::nullopt;
    }
    return count;
}

// Writes a type back in the syntax of the program text. A bare int32 comes out as tensor<int32,
// []>, as the two are stored alike. at(0) throws when a state or list has no element type, which
// cannot happen for types built by type().
std::string describeType(const MilType& type) {
    std::string text;
    switch (type.kind) {
    case MilType::Kind::tensor: {
        text = "tensor<" + std::string(milDataTypeName(type.dataType)) + ", [";
        for (std::size_t i = 0; i < type.shape.size(); ++i) {
            if (i > 0) text += ", ";
            text += type.shape[i] == unknownDimension ? "?" : std::to_string(type.shape[i]);
        }
        return text + "]>";
    }
    case MilType::Kind::state:
        return "state<" + describeType(type.elements.at(0)) + ">";
    case MilType::Kind::list:
        return "list<" + describeType(type.elements.at(0)) + ", " +
               (type.listLength == unknownDimension ? std::string("?") : std::to_string(type.listLength)) + ">";
    case MilType::Kind::tuple:
    case MilType::Kind::dict: {
        text = type.kind == MilType::Kind::tuple ? "tuple<" : "dict<";
        for (std::size_t i = 0; i < type.elements.size(); ++i) {
            if (i > 0) text += ", ";
            text += describeType(type.elements[i]);
        }
        return text + ">";
    }
    }
    return text;
}

} // namespace platform::coreml::program
