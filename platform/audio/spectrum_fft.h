#pragma once
// The spectrum of 2048 mono frames: Hann window, real FFT (kissfft), 1024 magnitudes, bin 0
// first, scaled so that a full-scale sine in the middle of a bin gives 0.5 there.
#include <cstddef>

constexpr std::size_t SpectrumFrames = 2048;
constexpr std::size_t SpectrumBins = 1024;

// For one thread at a time (the GUI thread).
void ComputeSpectrum(const float* frames, float* magnitudes);
