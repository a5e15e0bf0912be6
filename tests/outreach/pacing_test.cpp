/*
 * Checks the pacing helpers. jittered_delay scales a delay by a factor that runs from 1 − jitter
 * to 1 + jitter as the unit draw runs from 0 to 1, and it is floored at a minimum. PauseDrawer
 * draws varied pauses within the same bounds. SendingHours tests a minute of the day against a
 * window that may wrap past midnight.
 */
#include "outreach/pacing.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvante;

TEST(Pacing, JitterVariesThePauseWithinItsBoundsNeverUnderTheMinimum) {
    const struct {
        // The unit maps linearly onto the jitter range. For a delay of 5.0 with jitter 0.3, the
        // result is 5.0 × (0.7 + 0.6 × unit), so units 0, 0.5 and 1 give 3.5, 5.0 and 6.5.
        double delay, jitter, unit, expected;
    } cases[] = {
        {5.0, 0.3, 0.0, 3.5}, {5.0, 0.3, 0.5, 5.0}, {5.0, 0.3, 1.0, 6.5},
        {5.0, 0.0, 0.9, 5.0},  // off
        {1.2, 0.3, 0.0, 1.0},  // 0.84 would be under the minimum
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(jittered_delay(c.delay, c.jitter, c.unit), c.expected);

    PauseDrawer pauses(10.0, 0.3);
    std::set<double> seen;
    for (int i = 0; i < 2000; ++i) {
        const double pause = pauses.next();
        // A 10-second pause with 30% jitter stays between 7 and 13.
        ASSERT_GE(pause, 7.0);
        ASSERT_LE(pause, 13.0);
        seen.insert(pause);
    }
    // Over 1000 distinct values, with both ends nearly reached, show the draws spread across the
    // whole range.
    EXPECT_GT(seen.size(), 1000u);  // not a fixed beat
    EXPECT_LT(*seen.begin(), 8.0);
    EXPECT_GT(*seen.rbegin(), 12.0);
}

TEST(Pacing, SendingHoursAcrossMidnightAndClockTimes) {
    const SendingHours day{9 * 60, 20 * 60};
    // A start later than the end wraps past midnight, so this window covers 22:00 through 05:59.
    const SendingHours night{22 * 60, 6 * 60};
    // Each start minute is inside its window and each end minute is outside, so 06:00 and 20:00
    // fall in neither.
    const struct {
        int minute;
        bool in_day, in_night;
    } cases[] = {{0, false, true},          {6 * 60 - 1, false, true}, {6 * 60, false, false},
                 {9 * 60, true, false},     {20 * 60 - 1, true, false}, {20 * 60, false, false},
                 {22 * 60, false, true},    {23 * 60 + 59, false, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(day.contains(c.minute), c.in_day) << c.minute;
        EXPECT_EQ(night.contains(c.minute), c.in_night) << c.minute;
    }
    EXPECT_EQ(night.text(), "22:00 a 06:00");

    EXPECT_EQ(parse_clock_time("09:30"), 9 * 60 + 30);
    EXPECT_EQ(parse_clock_time("23:59"), 23 * 60 + 59);
    // A time parses only with two-digit hours under 24, two-digit minutes under 60 and nothing
    // after them.
    for (const char* bad : {"24:00", "9:30", "09:60", "-1:00", "ab:cd", "", "09:301"})
        EXPECT_FALSE(parse_clock_time(bad).has_value()) << bad;
}
