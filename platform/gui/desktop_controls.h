#pragma once
// The desktop's player controls (media keys, panel applets, playerctl): the program as an
// MPRIS2 player on the session bus. Commands join the event queue as EventMedia events whose
// type is a MediaCommand; the program tells the bus what it plays by publishing its state.
// GUI thread only.
#include <cstdint>
#include <string>

enum MediaCommand {
    MediaPlayPause,
    MediaPlay,
    MediaPause,
    MediaStop,
    MediaNext,
    MediaPrevious,
    MediaRaise,
    MediaQuit,
    MediaSetVolume, // the level asked for: RequestedMediaVolume()
    MediaSeek,      // the place asked for: RequestedMediaPosition()
};

enum class MediaStatus { Stopped, Playing, Paused };

struct MediaState {
    MediaStatus status = MediaStatus::Stopped;
    int track = 0;      // counts the tracks started; 0: none yet
    std::string title;  // Windows-1251
    std::string artist; // Windows-1251; empty: none known
    std::string album;  // Windows-1251; empty: none known
    std::int64_t lengthMicroseconds = 0; // 0: unknown
    double volume = 0.0;                 // 0 to 1
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
    bool operator==(const MediaState&) const = default;
};

// When org.mpris.MediaPlayer2.NAME is held on the session bus (a player of this program runs
// already), asks it to raise its window. True once it said it did.
bool RaiseRunningPlayer(const std::string& name);

// Takes org.mpris.MediaPlayer2.NAME on the session bus (NAME.instancePID while another player
// holds it). False, with the reason, when there is no session bus or the bus refuses.
bool OfferDesktopControls(const std::string& name, const std::string& identity, const std::string& desktopEntry,
                          std::string& whyNot);
// The state now, and the position, which is only ever read on request. The bus hears of the
// properties that changed since the last call, and of nothing when nothing did.
void PublishMediaState(const MediaState& state, std::int64_t positionMicroseconds);
// The position alone, as a new track starts (before its state is published).
void PublishMediaPosition(std::int64_t positionMicroseconds);
// The level the latest MediaSetVolume asked for, 0 to 1.
double RequestedMediaVolume();
// The place in the track the latest MediaSeek asked for, in microseconds from its start (Seek's
// offset from the position published last, or SetPosition's place for the track playing).
std::int64_t RequestedMediaPosition();
// Tells the bus that the track moved to the place (the Seeked signal).
void AnnounceMediaSeek(std::int64_t positionMicroseconds);
// Gives the name back; the bus hears no more.
void WithdrawDesktopControls();
