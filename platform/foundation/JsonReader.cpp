#include "platform/foundation/JsonReader.h"

#include "platform/foundation/JsonCodingError.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace platform::foundation {

namespace {

// Builds our value tree straight from the parser's events, without an
// intermediate document.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(std::size_t maximumDepth) : maximumDepth_(maximumDepth) {}

    bool null() override { return add(JsonValue(nullptr)) != nullptr; }
    bool boolean(bool value) override { return add(JsonValue(value)) != nullptr; }
    bool number_integer(number_integer_t value) override {
        return add(JsonValue(static_cast<std::int64_t>(value))) != nullptr;
    }
    bool number_unsigned(number_unsigned_t value) override {
        return add(JsonValue(static_cast<std::uint64_t>(value))) != nullptr;
    }
    bool number_float(number_float_t value, const string_t&) override { return add(JsonValue(value)) != nullptr; }
    bool string(string_t& value) override { return add(JsonValue(std::move(value))) != nullptr; }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(JsonValue(JsonValue::Object{})); }
    bool key(string_t& value) override {
        pendingKey_ = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue(JsonValue::Array{})); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        return fail(error.what());
    }

    JsonValue takeResult() { return std::move(*result_); }
    const std::string& failure() const { return failure_; }

private:
    bool fail(std::string message) {
        failure_ = std::move(message);
        return false;
    }

    // Places a finished value into its container, or makes it the result.
    JsonValue* add(JsonValue value) {
        if (stack_.empty()) {
            result_ = std::move(value);
            return &*result_;
        }
        JsonValue* parent = stack_.back();
        if (auto* array = parent->asArray()) {
            array->push_back(std::move(value));
            return &array->back();
        }
        auto& slot = (*parent->asObject())[pendingKey_];
        slot = std::move(value);
        return &slot;
    }

    bool open(JsonValue container) {
        if (stack_.size() >= maximumDepth_) return fail("the document is nested too deeply");
        stack_.push_back(add(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::size_t maximumDepth_;
    std::vector<JsonValue*> stack_;
    std::string pendingKey_;
    std::optional<JsonValue> result_;
    std::string failure_;
};

} // namespace

JsonValue parseJson(std::string_view text, std::size_t maximumDepth) {
    TreeBuilder builder(maximumDepth);
    bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    if (!parsed) {
        throw JsonDecodingError("The data is not valid JSON: " +
                                (builder.failure().empty() ? std::string("parsing failed") : builder.failure()));
    }
    return builder.takeResult();
}

} // namespace platform::foundation
