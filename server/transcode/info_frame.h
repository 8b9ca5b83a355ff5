#pragma once
// The first frame of a constant bit rate MP3: no sound, but an Info (Xing) header with the frame
// and byte counts and a LAME header with the encoder's delay and padding, from which decoders
// know the length at once and give back exactly the samples encoded.
#include "mp3_transcoder.h"

#include <string>

// MPEG-1 Layer III at 48 kHz: the header's bit rate index, 0 for a rate it does not know.
int BitRateIndex(int kilobits);

// The Info frame of plan (frameBytes long); version is LAME's ("3.100").
std::string InfoFrame(const TranscodePlan& plan, int encoderDelay, int encoderPadding, int lowpassHz, const std::string& version);
