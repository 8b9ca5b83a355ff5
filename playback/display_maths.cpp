#include "display_maths.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>

namespace {

constexpr int VolumeBarLeft = 240; // the VolumeBar's left edge in the MainWindow's client area
constexpr int KnobGrip = 8;        // where the pointer holds the knob, from its left edge
constexpr std::int32_t MostVolumePercent = 101;
constexpr float OneHundredFirst = 1.0f / 101.0f;

} // namespace

std::int32_t RoundHalfEvenToInt32(double value) {
    double rounded = std::nearbyint(value); // the default rounding mode: halves to even
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(rounded);
}

std::string ClockText(double seconds) {
    std::int32_t total = RoundHalfEvenToInt32(seconds);
    std::int32_t minutes = total / 60;         // towards zero
    std::int32_t rest = total - 60 * minutes; // the sign of the total
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, minutes).ptr;
    *end++ = ':';
    // Seconds are two characters, zero-padded: a negative rest keeps its sign and first digit
    // ("-5" of -5, "-1" of -15).
    if (rest >= 0) {
        *end++ = char('0' + rest / 10);
        *end++ = char('0' + rest % 10);
    } else {
        *end++ = '-';
        *end++ = char('0' + (rest <= -10 ? -rest / 10 : -rest));
    }
    return std::string(text, end);
}

std::int32_t SpectrumColumnHeight(float binValue, bool fftFailed) {
    if (fftFailed) return 1;
    return RoundHalfEvenToInt32(std::sqrt(double(binValue)) * 40.0);
}

ColumnRows ColumnRowsForHeight(std::int32_t height) {
    // Boxes from row 15 - h: the body h rows high, the cap h / 6 rows, both clipped to 0..14.
    auto clip = [](std::int64_t top, std::int64_t rows, int& clippedTop, int& clippedRows) {
        std::int64_t bottom = std::min<std::int64_t>(top + rows, SpectrumColumnRows);
        top = std::max<std::int64_t>(top, 0);
        if (rows <= 0 || bottom <= top) return;
        clippedTop = int(top);
        clippedRows = int(bottom - top);
    };
    ColumnRows rows;
    std::int64_t top = SpectrumColumnRows - std::int64_t(height);
    clip(top, height, rows.bodyTop, rows.bodyRows);
    clip(top, height / 6, rows.capTop, rows.capRows);
    return rows;
}

std::int32_t VolumePercentFromPointerX(int clientX) {
    std::int64_t percent = std::int64_t(clientX) - VolumeBarLeft - KnobGrip;
    return std::int32_t(std::clamp<std::int64_t>(percent, 0, MostVolumePercent));
}

std::int32_t VolumePercentFromLevel(double level) {
    if (!(level > 0.0)) return 0; // NaN too
    return std::int32_t(std::lround(std::min(level, 1.0) * MostVolumePercent));
}

float VolumeLevelFromPercent(std::int32_t percent) {
    return float(percent) * OneHundredFirst; // one product, rounded to single precision
}
