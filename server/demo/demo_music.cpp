/*
 * Synthesizes the demo pieces sample by sample and turns them into MP3s on demand.
 * ComposeDemoPiece mixes a chord pad, an arpeggio, a bass line and noise drums over a repeating
 * four-bar progression for the piece's length, then scales the mix so its loudest sample reaches
 * 0.85. DemoPieceMp3 composes and encodes each piece at most once and keeps the result in static
 * storage.
 */
#include "demo_music.h"

#include "mp3_encoder.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <random>

namespace {

constexpr double Tau = 2.0 * std::numbers::pi;

// MIDI note 69 is 440 Hz, and each semitone multiplies by the twelfth root of two, so note 57
// gives 220 Hz and note 81 gives 880 Hz.
double NoteFrequency(int midiNote) { return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0); }

// I, V, vi, IV: one bar each, as semitones above the key's root.
constexpr int Progression[4][3] = {{0, 4, 7}, {7, 11, 14}, {9, 12, 16}, {5, 9, 12}};

// A struck note: a sine with a little third harmonic, dying away.
double Pluck(double frequency, double t, double decay) {
    return (std::sin(Tau * frequency * t) + 0.2 * std::sin(3 * Tau * frequency * t)) * std::exp(-t * decay);
}

} // namespace

const std::vector<DemoPiece>& DemoPieces() {
    static const std::vector<DemoPiece> pieces = {
        {12, 44100, 2, 192}, {24, 22050, 1, 64},  {47, 48000, 2, 160},
        {95, 32000, 2, 128}, {141, 44100, 2, 128}, {178, 44100, 2, 192},
    };
    return pieces;
}

std::vector<float> ComposeDemoPiece(int index) {
    const DemoPiece& piece = DemoPieces()[index];
    // Each piece is five semitones from the last, modulo an octave: piece 0 is on note 45, piece 1
    // on 50, piece 2 on 55 and piece 3 on 48.
    const int root = 45 + (index * 5) % 12; // a different key for each piece
    // The tempo rises by 6 beats a minute per piece, from 92 for piece 0 (a beat of about 0.652 s)
    // to 122 for piece 5.
    const double beat = 60.0 / (92 + 6 * index);
    const double eighth = beat / 2;
    const std::size_t frames = std::size_t(piece.seconds) * piece.rate;
    std::vector<float> samples(frames * piece.channels);
    // The seed depends on the piece, so a piece's noise comes out alike each time it is composed.
    std::mt19937 random(1234 + index);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    double previousNoise = 0.0, peak = 1e-9;
    std::vector<double> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / piece.rate;
        const int eighthNumber = int(t / eighth);
        const double sinceEighth = t - eighthNumber * eighth;
        const double sinceBeat = t - int(t / beat) * beat;
        const int beatInBar = int(t / beat) % 4;
        const int* chord = Progression[int(t / (4 * beat)) % 4];
        const double sinceBar = t - int(t / (4 * beat)) * 4 * beat;

        double pad = 0.0;
        for (int n = 0; n < 3; ++n) pad += std::sin(Tau * NoteFrequency(root + 12 + chord[n]) * t);
        pad *= 0.05 * std::min(1.0, sinceBar / 0.4);

        // Up and down the chord over two octaves, one note an eighth.
        static constexpr int Pattern[8] = {0, 1, 2, 3, 4, 3, 2, 1};
        int step = Pattern[eighthNumber % 8];
        // Steps 0–2 are the chord's notes and steps 3–4 its first two an octave up, so step 4 over
        // {0, 4, 7} plays root + 24 + 4 + 12.
        int arpeggioNote = root + 24 + chord[step % 3] + 12 * (step / 3);
        double arpeggio = 0.13 * Pluck(NoteFrequency(arpeggioNote), sinceEighth, 7.0);

        // On every fourth eighth the bass rises seven semitones above the chord's root.
        int bassNote = root - 12 + chord[0] + (eighthNumber % 4 == 3 ? 7 : 0);
        double bass = 0.28 * std::tanh(1.5 * Pluck(NoteFrequency(bassNote), sinceEighth, 4.0));

        double white = noise(random);
        double drums = 0.0;
        // The kick's phase is the integral of 45 + 75·e^(−30t) Hz, so its pitch falls from 120 Hz
        // toward 45 Hz.
        if (beatInBar == 0 || beatInBar == 2) // kick: a falling sine
            drums += 0.5 * std::sin(Tau * (45 * sinceBeat + 75 * (1 - std::exp(-sinceBeat * 30)) / 30)) * std::exp(-sinceBeat * 10);
        else // snare: a burst of noise
            drums += 0.16 * white * std::exp(-sinceBeat * 16);
        // The difference between successive noise samples keeps mostly the high frequencies.
        drums += 0.05 * (white - previousNoise) * std::exp(-sinceEighth * 70); // hi-hat: noise without its lows
        previousNoise = white;

        // Fades in over the first 0.05 s and out over the last 1.5 s.
        double fade = std::min({1.0, t / 0.05, (piece.seconds - t) / 1.5});
        // The arpeggio alternates sides each eighth: with pan 0.35, the left channel gets 0.65 of
        // it and the right 1.35.
        double pan = eighthNumber % 2 ? 0.35 : -0.35;
        left[i] = fade * (pad + bass + drums + arpeggio * (1 - pan));
        right[i] = fade * (pad + bass + drums + arpeggio * (1 + pan));
        peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    }
    // peak starts at 1e-9 so that a silent mix would not divide by zero.
    const double gain = 0.85 / peak;
    for (std::size_t i = 0; i < frames; ++i) {
        // Mono pieces take the average of the two channels.
        if (piece.channels == 1) samples[i] = float(gain * (left[i] + right[i]) / 2);
        else samples[i * 2] = float(gain * left[i]), samples[i * 2 + 1] = float(gain * right[i]);
    }
    return samples;
}

const std::string& DemoPieceMp3(int index) {
    // One of each per piece: a request for a piece that is ready never waits for another.
    static std::vector<std::once_flag> composed(DemoPieces().size());
    static std::vector<std::string> encoded(DemoPieces().size());
    // With one flag per piece, a first call blocks only other first calls for the same piece, and
    // neither vector is ever resized, so the returned references stay valid.
    std::call_once(composed[index], [index] {
        const DemoPiece& piece = DemoPieces()[index];
        encoded[index] = EncodeMp3(ComposeDemoPiece(index), piece.rate, piece.channels, piece.kilobitsPerSecond);
    });
    return encoded[index];
}
