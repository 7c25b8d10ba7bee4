/*
 * Tests how requests are encoded and how model outputs are checked, without loading a model. The
 * input tests pin down the refusal messages, the byte encoding and the cuts at the limits; the
 * output tests feed made-up slot values and look at the softmax, ties and refusals.
 */
#include "Korvane/OptionClassifier/CuaS1FormsError.h"
#include "Korvane/OptionClassifier/CuaS1FormsInput.h"
#include "Korvane/OptionClassifier/CuaS1FormsOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

using korvane::CuaS1FormsError;
using korvane::CuaS1FormsInput;
using korvane::CuaS1FormsOutput;

namespace {

// Runs the call and hands back the classifier error it threw, so that a test can compare it. An
// error of another type passes through and fails the test by itself.
CuaS1FormsError errorOf(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const CuaS1FormsError& error) {
        return error;
    }
    // Reached only when nothing was thrown. The failure is already recorded, and this value just
    // satisfies the return type.
    return CuaS1FormsError::emptyContext();
}

TEST(CuaS1FormsInputTest, RequestsOutsideTheContractAreRefusedInOrder) {
    struct Case {
        std::string context;
        std::vector<std::string> options;
        std::string message;
    };
    // The third case breaks two rules and expects the context message, which fixes the order of
    // the checks. The last has two empty options and expects the lower index.
    const std::vector<Case> cases = {
        {"ctx", {"only"}, "ZIR-A1-ZUZEZ requires 2\u201332 options; received 1."},
        {"ctx", std::vector<std::string>(33, "x"), "ZIR-A1-ZUZEZ requires 2\u201332 options; received 33."},
        {"", {"only"}, "ZIR-A1-ZUZEZ requires a nonempty context."},
        {"ctx", {"yes", ""}, "ZIR-A1-ZUZEZ option 1 is empty."},
        {"ctx", {"", "no", ""}, "ZIR-A1-ZUZEZ option 0 is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(errorOf([&] { CuaS1FormsInput(c.context, c.options); }).what(), c.message);
    }
    // Compares the error as a whole, so its kind and number are tested and not just its text.
    EXPECT_EQ(errorOf([] { CuaS1FormsInput("ctx", {"a"}); }), CuaS1FormsError::invalidOptionCount(1));
    // Blanks are text.
    EXPECT_NO_THROW(CuaS1FormsInput(" ", {" ", "\t"}));
}

TEST(CuaS1FormsInputTest, BytesPlusOneCutAtTheLimits) {
    // The accented letter is the two UTF-8 bytes 195 and 169, stored as 196 and 170. One character
    // thus takes two entries.
    const CuaS1FormsInput accented("\u00e9", {"a", "\u00e9"});
    EXPECT_EQ(accented.contextIds[0], 196);
    EXPECT_EQ(accented.contextIds[1], 170);
    EXPECT_EQ(accented.contextIds[2], 0);
    EXPECT_EQ(accented.optionIds[0], 'a' + 1);
    // The second option starts at entry 96, however short the first one is.
    EXPECT_EQ(accented.optionIds[96], 196);
    EXPECT_EQ(accented.optionIds[97], 170);
    std::vector<std::int32_t> mask(32, 0);
    mask[0] = mask[1] = 1;
    EXPECT_EQ(accented.optionMask, mask);
    EXPECT_EQ(accented.optionIds.size(), 32u * 96u);
    // Two options own entries 0 to 191, and everything after them must still be padding.
    EXPECT_EQ(std::accumulate(accented.optionIds.begin() + 192, accented.optionIds.end(), 0), 0);

    // Texts of exactly 224 and 96 bytes fit whole. Only the option of 97 bytes is reported as cut,
    // by its index 2.
    const CuaS1FormsInput fits(std::string(224, 'c'), {std::string(96, 'a'), "b", std::string(97, 'd')});
    EXPECT_FALSE(fits.contextWasTruncated);
    EXPECT_EQ(fits.contextIds[223], 'c' + 1);
    EXPECT_EQ(fits.truncatedOptionIndices, std::vector<int>{2});
    EXPECT_EQ(fits.optionIds[2 * 96 + 95], 'd' + 1);

    // A character straddling the limit keeps its leading byte.
    const CuaS1FormsInput cut(std::string(223, 'c') + "\u00e9", {"a", "b"});
    // 223 plus 2 bytes make 225, so one byte is lost, although the text has only 224 characters.
    EXPECT_TRUE(cut.contextWasTruncated);
    EXPECT_EQ(cut.contextIds[223], 196);
    EXPECT_TRUE(CuaS1FormsInput(std::string(225, 'c'), {"a", "b"}).contextWasTruncated);
}

// Fills up to 32 slots with zeros, because the output refuses vectors of any other size.
std::vector<float> slots(std::vector<float> live) {
    live.resize(32, 0.0f);
    return live;
}

TEST(CuaS1FormsOutputTest, ProbabilitiesAreASoftmaxOfTheLiveLogitsAndTiesGoLow) {
    // Options 1 and 2 tie at the top, and the lower index must win.
    const CuaS1FormsOutput tie(slots({1.0f, 3.0f, 3.0f}), slots({0.1f, 0.45f, 0.45f}), 3);
    EXPECT_EQ(tie.selectedIndex, 1);
    EXPECT_EQ(tie.logits, (std::vector<float>{1.0f, 3.0f, 3.0f}));
    EXPECT_EQ(tie.rawProbabilities, (std::vector<float>{0.1f, 0.45f, 0.45f}));
    // The largest logit is 3, so the terms are exp(-2), about 0.135, and twice 1. That gives about
    // 0.063 for the first option and 0.468 for each of the tied ones.
    const double e = std::exp(-2.0);
    EXPECT_FLOAT_EQ(tie.probabilities[0], static_cast<float>(e / (e + 2.0)));
    EXPECT_FLOAT_EQ(tie.probabilities[1], static_cast<float>(1.0 / (e + 2.0)));

    // Huge logits stay finite; the padded logits do not take part.
    std::vector<float> logits = slots({1000.0f, 999.0f});
    // Slot 5 lies beyond the two live options. If it took part, its logit would outweigh both of
    // them.
    logits[5] = 5000.0f;
    const CuaS1FormsOutput large(logits, slots({0.7f, 0.3f}), 2);
    EXPECT_EQ(large.selectedIndex, 0);
    EXPECT_NEAR(large.probabilities[0] + large.probabilities[1], 1.0, 1e-6);
}

TEST(CuaS1FormsOutputTest, ImpossibleOutputsAreRefused) {
    const float nan = std::nanf("");
    struct Case {
        std::vector<float> logits;
        std::vector<float> raw;
        int count;
        std::string detail;
    };
    // With two options, slot 2 is the first padded one, and any mass there must be refused.
    std::vector<float> padded = slots({0.5f, 0.5f});
    padded[2] = 0.001f;
    // Each case passes the checks that come before the one it names. The first has vectors of the
    // right size but too few options, the second a valid count but only 31 probabilities.
    const std::vector<Case> cases = {
        {slots({}), slots({}), 1, "Unexpected output size"},
        {slots({}), std::vector<float>(31, 0.0f), 2, "Unexpected output size"},
        {slots({nan}), slots({}), 2, "Model outputs contain a nonfinite value"},
        {slots({}), slots({1.5f}), 2, "Probabilities must be between zero and one"},
        {slots({}), padded, 2, "Padded options received probability mass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        // The prefix comes from the error's own message, so the cases list only the detail.
        EXPECT_EQ(errorOf([&] { CuaS1FormsOutput(c.logits, c.raw, c.count); }).what(),
                  "Invalid ZIR-A1-ZUZEZ output: " + c.detail);
    }
}

} // namespace
