/*
 * Sends the player's output into a WAV file for a test and, after the file is read back, into the
 * null output; the stream is freed and the output shut before the file is read.
 */
#include "player_capture.h"

#include "../../app/program_state.h"
#include "../../platform/audio/audio.h"
#include "../../playback/player.h"

#include <unistd.h>

std::filesystem::path StartPlayerCapture(const std::string& name) {
    ShutdownAudio();
    // The process id keeps test processes that run side by side from sharing a file.
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("muzyka-" + name + "-" + std::to_string(::getpid()) + ".wav");
    SelectAudioOutput("wav:" + path.string());
    InitialiseAudioOutput();
    return path;
}

Capture StopPlayerCapture(const std::filesystem::path& path) {
    BASS_StreamFree(StreamHandle);
    StreamHandle = 0;
    ShutdownAudio();
    Capture capture = ReadWavFile(path.string());
    std::filesystem::remove(path);
    SelectAudioOutput("null");
    InitialiseAudioOutput();
    return capture;
}
