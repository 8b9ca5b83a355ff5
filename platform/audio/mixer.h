#pragma once
// The mixer: the streams that the output pulls from. The GUI thread adds and removes streams;
// the output's thread pulls. The pull never locks, waits or allocates.
#include <cstddef>
#include <cstdint>

class Stream;

// GUI thread. Adding a stream twice is harmless; false when every slot is taken.
bool AddToMixer(Stream* stream);
// GUI thread. Returns once the pull has let go of the stream, so that it may be destroyed.
void RemoveFromMixer(Stream* stream);

// GUI thread. Returns once a pull that may have begun before the call has ended, so that what
// the GUI thread changed before it (a pause, a removal) holds for every frame after.
void WaitForPullInProgress();

// The output's thread: fills frames frames of interleaved stereo with the sum of the playing
// streams (silence when none plays), advancing each stream's position by what it gave.
void PullFromMixer(float* stereo, std::size_t frames);

// Frames pulled since the start of the process: the mixer's timeline, on which each stream notes
// where its last frame went and each output says which frame is heard now.
std::uint64_t MixerFramesPulled();
