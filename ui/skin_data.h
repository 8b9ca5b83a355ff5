/*
 * Declares each built-in picture's bytes as a byte array and a matching Size constant, which the
 * skin passes to the PNG decoder or icon installer.
 */
#pragma once
// The PNG files of assets/, built into the program.
#include <cstddef>

// Declares, without defining, name[] and nameSize; for BackgroundPng these are BackgroundPng and
// BackgroundPngSize.
#define MUZYKA_EMBEDDED(name)                                                                                  \
    extern const unsigned char name[];                                                                          \
    extern const std::size_t name##Size;
MUZYKA_EMBEDDED(BackgroundPng)
MUZYKA_EMBEDDED(VolumeKnobPng)
MUZYKA_EMBEDDED(VolumeTrackPng)
MUZYKA_EMBEDDED(SearchButtonPng)
MUZYKA_EMBEDDED(SpectrumBackdropPng)
MUZYKA_EMBEDDED(DownloadButtonPng)
MUZYKA_EMBEDDED(PauseButtonPng)
MUZYKA_EMBEDDED(Icon16Png)
MUZYKA_EMBEDDED(Icon32Png)
MUZYKA_EMBEDDED(Icon48Png)
#undef MUZYKA_EMBEDDED
