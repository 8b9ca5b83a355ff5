#include "spectrum_fft.h"

#include <kiss_fftr.h>

#include <cmath>
#include <numbers>

namespace {

struct SpectrumPlan {
    kiss_fftr_cfg config = kiss_fftr_alloc(SpectrumFrames, 0, nullptr, nullptr);
    float window[SpectrumFrames];
    float windowed[SpectrumFrames];
    kiss_fft_cpx bins[SpectrumFrames / 2 + 1];
    SpectrumPlan() {
        for (std::size_t i = 0; i < SpectrumFrames; ++i)
            window[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * float(i) / float(SpectrumFrames));
    }
    ~SpectrumPlan() { kiss_fftr_free(config); }
};

} // namespace

void ComputeSpectrum(const float* frames, float* magnitudes) {
    static SpectrumPlan plan;
    for (std::size_t i = 0; i < SpectrumFrames; ++i) plan.windowed[i] = frames[i] * plan.window[i];
    kiss_fftr(plan.config, plan.windowed, plan.bins);
    // A sine of amplitude A on a bin gives A * N / 4 there under the Hann window (its mean is 1/2).
    constexpr float Scale = 2.0f / float(SpectrumFrames);
    // Decoded samples lie near [-1, 1]: the squares are far from overflowing, so no need for hypot.
    for (std::size_t k = 0; k < SpectrumBins; ++k)
        magnitudes[k] = std::sqrt(plan.bins[k].r * plan.bins[k].r + plan.bins[k].i * plan.bins[k].i) * Scale;
}
