#pragma once
// What the player plays, heard in a capture file: for the tests that drive the whole player.
#include "audio_test_support.h"

#include <filesystem>
#include <string>

// From now on the player's sound goes into a capture file of that name (the output opened
// anew); its path.
std::filesystem::path StartPlayerCapture(const std::string& name);
// Lets go of the stream, closes the capture and reads it back; the player then plays into the
// null output.
Capture StopPlayerCapture(const std::filesystem::path& path);
