/*
 * Tests reading the batch delay and the batch limit from typed text, showing a delay as text, and
 * summarising the leads whose chat failed to open.
 */
#include "outreach/batch_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace korvante;

// A delay is a decimal number, with blanks around it (the no-break space included), a sign and an
// exponent allowed. Anything else, infinities, NaN, and values that overflow to infinity give the
// default 5.0. Values below 1 become 1.0, and finite values above the maximum become
// MAX_BATCH_DELAY_SECONDS. So "1e308" is cut to the maximum, while "1e999" overflows and gives
// 5.0.
TEST(BatchParams, DelayReadsADecimalNumberWithinItsBounds) {
    struct Case {
        std::string text;
        double expected;
    } cases[] = {
        {"7", 7.0},
        {" 3.5 ", 3.5},
        {"\t2.25\n", 2.25},
        {"\u00A04", 4.0},  // no-break space
        {"+6", 6.0},
        {"1e2", 100.0},
        {"15E-1", 1.5},
        {"5.", 5.0},
        {".5", 1.0},
        {"0.2", 1.0},
        {"0", 1.0},
        {"-3", 1.0},
        {"1e-999", 1.0},
        {"1e-99999999999999999999", 1.0},
        {"1e5", MAX_BATCH_DELAY_SECONDS},
        {"1e308", MAX_BATCH_DELAY_SECONDS},
        {"abc", 5.0},
        {"2,5", 5.0},
        {"", 5.0},
        {"   ", 5.0},
        {".", 5.0},
        {"1e", 5.0},
        {"3s", 5.0},
        {"0x10", 5.0},
        {"1 000", 5.0},
        {"inf", 5.0},
        {"-inf", 5.0},
        {"Infinity", 5.0},
        {"nan", 5.0},
        {"1e999", 5.0},
        {"-1e999", 5.0},
        {"1e99999999999999999999", 5.0},
        {"1" + std::string(400, '0'), 5.0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_batch_delay(c.text), c.expected) << '"' << c.text << '"';
}

// A limit is a whole decimal number with blanks and a plus sign allowed; any other text gives 50.
// Zero and negatives give 1, and a number too large for int gives INT_MAX, or 1 when it is
// negative.
TEST(BatchParams, LimitReadsAWholeNumberOfAtLeastOne) {
    struct Case {
        std::string text;
        int expected;
    } cases[] = {
        {"12", 12},
        {" 12 ", 12},
        {"+3", 3},
        {"1", 1},
        {"0", 1},
        {"-4", 1},
        {"-0", 1},
        {"10.5", 50},
        {"", 50},
        {"abc", 50},
        {"5a", 50},
        {"+", 50},
        {"1e2", 50},
        {"- 4", 50},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_batch_limit(c.text), c.expected) << '"' << c.text << '"';
}

// The shortest text that reads back as the same double, with ".0" added to whole numbers and never
// in exponent form, as 1e22 shows.
TEST(BatchParams, DelayIsShownInShortestFormWithAFraction) {
    struct Case {
        double seconds;
        const char* shown;
    } cases[] = {
        {5.0, "5.0"},
        {2.5, "2.5"},
        {12.0, "12.0"},
        {1.25, "1.25"},
        {7.0, "7.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {MAX_BATCH_DELAY_SECONDS, "86400.0"},
        {1e22, "10000000000000000000000.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_delay(c.seconds), c.shown);
}

// Past fifteen names the rest is counted, not listed: 40 names give fifteen lines and then "... y
// 25 más."; no names give an empty string.
TEST(BatchParams, FailureSummaryListsAtMostFifteenNames) {
    const auto names = [](int count) {
        std::vector<std::string> out;
        for (int i = 1; i <= count; ++i) out.push_back("Lead " + std::to_string(i));
        return out;
    };
    std::string fifteen = "Pendientes (Fallaron al abrir WhatsApp):\n\n- Lead 1";
    for (int i = 2; i <= 15; ++i) fifteen += "\n- Lead " + std::to_string(i);

    EXPECT_EQ(failure_summary({}), "");
    EXPECT_EQ(failure_summary({"Ñandú SRL"}), "Pendientes (Fallaron al abrir WhatsApp):\n\n- Ñandú SRL");
    EXPECT_EQ(failure_summary(names(15)), fifteen);
    EXPECT_EQ(failure_summary(names(16)), fifteen + "\n... y 1 más.");
    EXPECT_EQ(failure_summary(names(40)), fifteen + "\n... y 25 más.");
}
