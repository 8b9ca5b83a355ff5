// The clock text, the spectrum column rows and the volume figures, as tables.
#include "../../playback/display_maths.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>

namespace {

// Halves go to the even whole second before the split: 58.5 gives 58 and "0:58", 59.5 gives 60 and
// "1:00", 0.5 gives "0:00" and 1.5 gives "0:02".
TEST(DisplayMathsTest, ClockTextShowsMinutesAndTwoSecondDigits) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},      {5, "0:05"},      {65, "1:05"},   {3725, "62:05"},   {58.5, "0:58"},
        {59.5, "1:00"},   {0.5, "0:00"},    {1.5, "0:02"},  {59.49, "0:59"},   {-1, "0:-1"},
        {-9, "0:-9"},     {-10, "0:-1"},    {-75, "-1:-1"}, {-60, "-1:00"},    {-61, "-1:-1"},
        {-0.4, "0:00"},   {4.5e9, "-35791394:-8"}, // beyond 32 bits: the lowest 32-bit value
    };
    for (const Case& c : cases) EXPECT_EQ(ClockText(c.seconds), c.text) << c.seconds;
    // NaN gives the same text as the value past 32 bits.
    EXPECT_EQ(ClockText(std::numeric_limits<double>::quiet_NaN()), "-35791394:-8");
}

// Up to 15 the body has as many rows as the height and ends at row 15, so height 7 gives top 8 and
// 7 rows. The cap has one row at the body's top for heights 6 and 7, two for 12 and 15, and one at
// 16. It has none from 17 up or below 6.
TEST(DisplayMathsTest, ColumnRowsFollowTheHeight) {
    struct Case {
        int height, bodyTop, bodyRows, capTop, capRows;
    } cases[] = {
        {0, 15, 0, 15, 0},  {1, 14, 1, 15, 0},  {2, 13, 2, 15, 0},  {3, 12, 3, 15, 0},
        {4, 11, 4, 15, 0},  {5, 10, 5, 15, 0},  {6, 9, 6, 9, 1},    {7, 8, 7, 8, 1},
        {12, 3, 12, 3, 2},  {15, 0, 15, 0, 2},  {16, 0, 15, 0, 1},  {17, 0, 15, 15, 0},
        {18, 0, 15, 15, 0}, {1000, 0, 15, 15, 0}, {-3, 15, 0, 15, 0},
        {std::numeric_limits<std::int32_t>::min(), 15, 0, 15, 0},
        {std::numeric_limits<std::int32_t>::max(), 0, 15, 15, 0},
    };
    for (const Case& c : cases) {
        ColumnRows rows = ColumnRowsForHeight(c.height);
        SCOPED_TRACE(c.height);
        EXPECT_EQ(rows.bodyRows, c.bodyRows);
        // A top means something only where there are rows, so it is compared only then.
        if (c.bodyRows) {
            EXPECT_EQ(rows.bodyTop, c.bodyTop);
        }
        EXPECT_EQ(rows.capRows, c.capRows);
        if (c.capRows) {
            EXPECT_EQ(rows.capTop, c.capTop);
        }
    }
}

TEST(DisplayMathsTest, ColumnHeightIsFortyTimesTheRootOfTheBinRoundedHalfToEven) {
    struct Case {
        float bin;
        bool failed;
        int height;
    } cases[] = {
        {0.0f, false, 0},
        {0.25f, false, 20},        // 40 x 0.5
        {0.140625f, false, 15},    // 40 x 0.375 = 15 exactly
        {0.000625f, false, 1},     // 40 x 0.025 = 1.0000000...
        {0.0003515625f, false, 1}, // 40 x 0.01875 = 0.75
        {0.0001265625f, false, 0}, // 40 x 0.01125 = 0.45
        {0.9f, true, 1},           // a failed FFT: one row, whatever the buffer holds
        {0.0f, true, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(SpectrumColumnHeight(c.bin, c.failed), c.height) << c.bin;
    // Exact halves go to the even neighbour: 40 x sqrt(b) = 2.5 and 7.5.
    EXPECT_EQ(SpectrumColumnHeight(0.00390625f, false), 2); // sqrt = 1/16
    EXPECT_EQ(SpectrumColumnHeight(0.03515625f, false), 8); // sqrt = 3/16
}

// The table fits clientX − 248 held within 0 to 101: 298 gives 50, and 349 and beyond give 101.
TEST(DisplayMathsTest, VolumeFollowsThePointerFromTheBarsEdges) {
    struct Case {
        int clientX;
        int percent;
    } cases[] = {{-1, 0}, {0, 0}, {240, 0}, {248, 0}, {249, 1}, {298, 50}, {348, 100}, {349, 101}, {350, 101}, {5000, 101}};
    for (const Case& c : cases) EXPECT_EQ(VolumePercentFromPointerX(c.clientX), c.percent) << c.clientX;
}

// The percent is multiplied by 1/101 in single precision: 50 gives 0.4950495, and 101 gives
// exactly 1.
TEST(DisplayMathsTest, VolumeLevelIsThePercentTimesTheSinglePrecisionHundredFirst) {
    EXPECT_EQ(VolumeLevelFromPercent(0), 0.0f);
    EXPECT_EQ(VolumeLevelFromPercent(101), 1.0f);
    EXPECT_EQ(VolumeLevelFromPercent(50), 0.4950495f);
    EXPECT_EQ(VolumeLevelFromPercent(100), 0.990099f);
}

// Every knob position survives a trip to a level and back. Levels out of range go to the nearest
// end, as -0.2 and 7.0 show, and NaN goes to 0.
TEST(DisplayMathsTest, ALevelFromTheDesktopGoesToTheNearestKnobPositionAndBack) {
    for (std::int32_t percent = 0; percent <= 101; ++percent)
        EXPECT_EQ(VolumePercentFromLevel(VolumeLevelFromPercent(percent)), percent);
    EXPECT_EQ(VolumePercentFromLevel(-0.2), 0);
    EXPECT_EQ(VolumePercentFromLevel(7.0), 101);
    EXPECT_EQ(VolumePercentFromLevel(std::nan("")), 0);
}

} // namespace
