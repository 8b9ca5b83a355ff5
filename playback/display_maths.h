#pragma once
// The arithmetic of the title clock, the spectrum columns and the volume bar, apart from the
// painting: the tick and the drag only draw and store what these return.
#include <cstdint>
#include <string>

// Rounds to the nearest integer, a half to the even neighbour. A value outside the 32-bit range
// (or not a number) gives the processor's "integer indefinite", the lowest 32-bit value.
std::int32_t RoundHalfEvenToInt32(double value);

// "m:ss" for a time in seconds: minutes without hours or leading zeros; seconds in two
// characters, zero-padded, with the sign of the time (-75 s gives "-1:-1").
std::string ClockText(double seconds);

constexpr int SpectrumColumnRows = 15;

// A column's height: 40 times the square root of its bin, rounded; 1 when the FFT failed.
std::int32_t SpectrumColumnHeight(float binValue, bool fftFailed);

// The rows a column of height h paints on the 15-row canvas, row 14 at the bottom: the body
// grows up from the bottom and the top sixth of it is the cap; rows above the canvas are lost.
// A part with 0 rows paints nothing.
struct ColumnRows {
    int bodyTop = SpectrumColumnRows;
    int bodyRows = 0;
    int capTop = SpectrumColumnRows;
    int capRows = 0;
};
ColumnRows ColumnRowsForHeight(std::int32_t height);

// The knob follows the pointer 8 pixels right of its left edge: client X minus the bar's left
// edge (240) minus 8, held to 0..101.
std::int32_t VolumePercentFromPointerX(int clientX);

// VolumePercent times the single-precision value nearest to 1/101, in single precision:
// 50 gives 0.4950495, 101 exactly 1.0.
float VolumeLevelFromPercent(std::int32_t percent);
// The knob position nearest to a level of 0 to 1 (beyond it: the nearest end).
std::int32_t VolumePercentFromLevel(double level);
