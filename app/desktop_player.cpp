#include "desktop_player.h"

#include "../platform/audio/audio.h"
#include "../platform/gui/desktop_controls.h"
#include "../playback/display_maths.h"
#include "../playback/player.h"
#include "../playback/volume.h"
#include "program_state.h"

#include <cmath>
#include <cstdio>

namespace {

// The level the desktop last set, and the bar's step it became: read back as set while the bar
// stays at that step.
double levelAsked = -1.0;
std::int32_t percentAsked = -1;

MediaStatus PlayerStatus() {
    switch (BASS_ChannelIsActive(StreamHandle)) {
    case AudioPlaying:
    case AudioStalled: return MediaStatus::Playing;
    case AudioPaused: return MediaStatus::Paused;
    default: return MediaStatus::Stopped;
    }
}

// The row that Next and Previous count from: the playing one, or just before row 0.
int RowPlayed() { return PlayedTrack() ? PlayingTrack : -1; }

// As a double-click on the row would.
void PlayRow(int row) {
    if (row < 0 || row >= ListRowCount(ResultsList)) return;
    SelectListRow(ResultsList, row);
    OnResultsListEvent(TypeLeftDoubleClick);
}

// The PauseButton toggles a flag that a new track does not clear; the desktop asks for a state,
// so the flag is first made to agree with what the stream does.
void PauseIfPlaying() {
    if (PlayerStatus() != MediaStatus::Playing) return;
    PausedFlag = 0;
    TogglePause(TypeLeftClick);
}

void ResumeOrStart() {
    if (PlayerStatus() == MediaStatus::Paused) {
        PausedFlag = 1;
        TogglePause(TypeLeftClick);
    } else if (PlayerStatus() == MediaStatus::Stopped) {
        int selected = ListSelectedRow(ResultsList);
        PlayRow(selected >= 0 ? selected : 0);
    }
}

// A row of the list has an address to play.
bool APlayableRow() {
    int rows = std::min(ListRowCount(ResultsList), TrackTableSize);
    for (int row = 0; row < rows; ++row)
        if (!TrackUrls[row].empty()) return true;
    return false;
}

// "m:ss" (or "h:mm:ss"): the duration column; 0 for anything else.
std::int64_t MicrosecondsOfDuration(const std::string& text) {
    std::int64_t seconds = 0;
    int parts = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(':', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos) return 0;
        seconds = seconds * 60 + std::stoll(part);
        ++parts;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return parts >= 2 && parts <= 3 ? seconds * 1000000 : 0;
}

// "Performer - Title": the title names both, as the list shows them.
void SplitPerformer(const std::string& title, MediaState& state) {
    std::size_t dash = title.find(" - ");
    if (dash == std::string::npos) {
        state.title = title;
        return;
    }
    state.artist = title.substr(0, dash);
    state.title = title.substr(dash + 3);
}

} // namespace

bool HandOverToRunningPlayer() {
    if (!RaiseRunningPlayer("muzyka")) return false;
    std::fprintf(stderr, "muzyka: a player runs already in this session; its window is raised\n");
    return true;
}

void OfferPlayerToDesktop() {
    SetTrackStartsHook([] { PublishMediaPosition(0); });
    std::string whyNot;
    if (!OfferDesktopControls("muzyka", "Muzyka", "muzyka", whyNot))
        std::fprintf(stderr, "muzyka: the desktop's player controls are off: %s\n", whyNot.c_str());
}

GuiEvent MediaQuitAsClose(const GuiEvent& event) {
    if (event.kind == EventMedia && event.type == MediaQuit) return {EventClose, MainWindow, NoNumber, 0};
    return event;
}

void OnMediaCommand(int command) {
    switch (command) {
    case MediaPlayPause:
        if (PlayerStatus() == MediaStatus::Playing) PauseIfPlaying();
        else ResumeOrStart();
        break;
    case MediaPlay: ResumeOrStart(); break;
    case MediaPause: PauseIfPlaying(); break;
    case MediaStop: StopPlaying(); break;
    case MediaNext: PlayRow(RowPlayed() + 1); break;
    case MediaPrevious: PlayRow(RowPlayed() - 1); break;
    case MediaRaise: RaiseWindow(MainWindow); break;
    case MediaSeek: SeekAndAnnounce(double(RequestedMediaPosition()) / 1e6); break;
    case MediaSetVolume:
        levelAsked = RequestedMediaVolume();
        VolumePercent = percentAsked = VolumePercentFromLevel(levelAsked);
        RefreshVolume();
        break;
    default: break;
    }
}

void SeekAndAnnounce(double seconds) {
    if (MovePlayingTrack(seconds)) AnnounceMediaSeek(std::llround(std::max(0.0, seconds) * 1e6));
}

void PublishPlayerToDesktop() {
    // Kept from pass to pass: a track's names and length are fixed when it starts, so they are
    // worked out once for it, not on every pass.
    static MediaState state;
    state.status = PlayerStatus();
    const PlayedTrackInfo* played = PlayedTrack();
    int track = played ? played->serial : 0;
    if (state.track != track) {
        state.track = track;
        state.artist.clear();
        state.title.clear();
        state.lengthMicroseconds = 0;
        state.album.clear();
        if (played) {
            state.album = played->album;
            SplitPerformer(played->title.empty() ? played->rowText : played->title, state);
            state.lengthMicroseconds = MicrosecondsOfDuration(played->duration);
        }
    }
    state.volume = VolumePercent == percentAsked ? levelAsked : VolumeLevel;
    int rows = ListRowCount(ResultsList), row = RowPlayed();
    state.canGoNext = row + 1 < rows;
    state.canGoPrevious = row - 1 >= 0 && row - 1 < rows;
    state.canPlay = state.status != MediaStatus::Stopped || APlayableRow();
    state.canPause = state.status == MediaStatus::Playing;
    state.canSeek = state.status != MediaStatus::Stopped;
    std::uint64_t position = BASS_ChannelGetPosition(StreamHandle, 0);
    double seconds = position == AudioPositionFailed ? 0.0 : BASS_ChannelBytes2Seconds(StreamHandle, position);
    PublishMediaState(state, seconds > 0.0 ? std::llround(seconds * 1e6) : 0);
}

