#include "player.h"

#include "../app/program_state.h"
#include "../platform/audio/audio.h"
#include "../platform/gui/gui.h"
#include "../platform/web/web.h"
#include "../search/search_messages.h"
#include "../ui/login.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Failed creations since a stream last started, and the time they held the window. The
// advance gives up on a list none of whose rows plays, instead of holding the window for ever.
constexpr auto AdvanceFailureTimeLimit = std::chrono::seconds(20);
int failedInARow = 0;
bool stopped = false; // by the desktop's Stop: nothing advances until a track is played
Clock::duration failedTime{};
bool advanceGivenUp = false;
// "Ни одна запись не открылась": said by the list while the advance has given up.
const std::string AdvanceGaveUpText = "\xCD\xE8 \xEE\xE4\xED\xE0 \xE7\xE0\xEF\xE8\xF1\xFC \xED\xE5 "
                                      "\xEE\xF2\xEA\xF0\xFB\xEB\xE0\xF1\xFC";

// "Связь с сервером прервалась: запись не доиграна": a track whose stream broke off for good
// is left where it stopped, not skipped.
const std::string CameShortText = "\xD1\xE2\xFF\xE7\xFC \xF1 \xF1\xE5\xF0\xE2\xE5\xF0\xEE\xEC \xEF\xF0\xE5\xF0\xE2\xE0\xEB\xE0\xF1\xFC: "
                                  "\xE7\xE0\xEF\xE8\xF1\xFC \xED\xE5 \xE4\xEE\xE8\xE3\xF0\xE0\xED\xE0";

int AudioOutputDevice = -1; // the default device

PlayedTrackInfo played;
// The last row that failed failed for the server's key: the list says that, not only that
// nothing opened.
bool keyRefused = false;
void (*trackStarts)() = nullptr;

// The next row's stream, opened while the one that plays nears its end and queued to go on
// where it ends, without a gap; taken by the advance when it reaches that row.
AudioHandle preparedStream = 0;
int preparedRow = -1;
AudioHandle preparedAfter = 0; // the stream it was tried for, once

void DropPreparedStream() {
    if (preparedStream) BASS_StreamFree(preparedStream);
    preparedStream = 0;
    preparedRow = -1;
}

// Once every byte of the track that plays has come, the next row's stream is opened and queued
// behind it, when the advance is to play that row next.
void PrepareNextRow() {
    if (AutoAdvance != 1 || stopped || advanceGivenUp || !StreamHandle || preparedAfter == StreamHandle) return;
    int next = PlayingTrack + 1;
    if (ListSelectedRow(ResultsList) != PlayingTrack || next >= ListRowCount(ResultsList) || next >= TrackTableSize) return;
    if (!StreamFullyReceived(StreamHandle)) return;
    preparedAfter = StreamHandle; // tried once: a row that will not open is left to the advance
    DropPreparedStream();
    AudioHandle made = BASS_StreamCreateURL(TrackUrls[next], 0, 0, nullptr, nullptr);
    if (!made) return;
    if (!QueueStreamAfter(made, StreamHandle)) {
        BASS_StreamFree(made);
        return;
    }
    preparedStream = made;
    preparedRow = next;
}

} // namespace

void SetTrackStartsHook(void (*hook)()) { trackStarts = hook; }

void InitialiseAudioOutput() { BASS_Init(AudioOutputDevice, 44100, 0, MainWindow, nullptr); }

void PlayTrack(int index) {
    PlayingTrack = index;
    stopped = false;
    if (trackStarts) trackStarts();
    // An index outside the table or the list reads nothing, so no stream: an address that a
    // longer search left behind the list is not played under an empty title.
    bool listed = index >= 0 && index < TrackTableSize && index < ListRowCount(ResultsList);
    std::string address = listed ? TrackUrls[index] : std::string();
    Clock::time_point started = Clock::now();
    if (listed && preparedStream && preparedRow == index) {
        // Opened ahead and playing on, or about to, where the one before ended.
        BASS_StreamFree(StreamHandle);
        StreamHandle = preparedStream;
        preparedStream = 0;
        preparedRow = -1;
    } else {
        DropPreparedStream();
        BASS_StreamFree(StreamHandle);
        StreamHandle = BASS_StreamCreateURL(address, 0, 0, nullptr, nullptr);
    }
    // A 403 may be a session the server has forgotten: one new login, then one more try.
    if (!StreamHandle && LastStreamRefusal() == 403 && LogInAgain()) StreamHandle = BASS_StreamCreateURL(address, 0, 0, nullptr, nullptr);
    if (StreamHandle) {
        failedInARow = 0;
        failedTime = {};
        keyRefused = false;
    } else if (listed) { // the index after the last row is the wrap to the top, not a row that failed
        ++failedInARow;
        failedTime += Clock::now() - started;
        bool byKey = LastStreamRefusal() == StreamRefusedKey;
        if (byKey && !keyRefused) { // said once, however many rows follow
            ReportFetchFailure("the stream", {FetchEnd::UntrustedKey, 0});
            SetListNotice(ResultsList, UntrustedKeyText);
        }
        keyRefused = byKey;
    }
    BASS_ChannelPlay(StreamHandle, false);
    ++played.serial;
    played.rowText = ListCellText(ResultsList, index, 0);
    played.title = listed ? TrackTitles[index] : std::string();
    played.album = listed ? TrackAlbums[index] : std::string();
    played.duration = ListCellText(ResultsList, index, 1);
    SetWindowTitle(MainWindow, played.rowText);
    BASS_ChannelSetAttribute(StreamHandle, AudioAttributeVolume, VolumeLevel);
}

const PlayedTrackInfo* PlayedTrack() { return played.serial > 0 ? &played : nullptr; }

void AdvanceIfEnded() {
    if (BASS_ChannelIsActive(StreamHandle) != AudioStopped) return PrepareNextRow();
    if (AutoAdvance != 1 || advanceGivenUp || stopped) return;
    if (StreamCameShort(StreamHandle)) {
        std::fprintf(stderr, "muzyka: the stream broke off and asking again for the rest brought nothing for 30 s; the track is left there\n");
        SetListNotice(ResultsList, CameShortText);
        stopped = true; // until a track is played
        return;
    }
    int rounds = ListRowCount(ResultsList) > 0 ? ListRowCount(ResultsList) : 1;
    if (failedInARow >= rounds || failedTime >= AdvanceFailureTimeLimit) {
        advanceGivenUp = true;
        std::fprintf(stderr, "muzyka: the advance stops: %d rows in a row would not play\n", failedInARow);
        SetListNotice(ResultsList, keyRefused ? UntrustedKeyText : AdvanceGaveUpText);
        return;
    }
    CurrentTrack = ListSelectedRow(ResultsList) + 1;
    SelectListRow(ResultsList, CurrentTrack);
    PlayTrack(CurrentTrack);
}

void OnResultsListEvent(int eventType) {
    int selected = ListSelectedRow(ResultsList);
    if (selected < 0 || (eventType != TypeLeftClick && eventType != TypeLeftDoubleClick)) return;
    CurrentTrack = selected;
    // Another row picked: the advance goes on from there, not into the row opened ahead.
    if (selected != PlayingTrack && preparedStream && BASS_ChannelIsActive(preparedStream) == AudioStopped) DropPreparedStream();
    if (eventType != TypeLeftDoubleClick) return;
    failedInARow = 0; // a row the user plays starts the advance afresh
    failedTime = {};
    advanceGivenUp = false;
    SetListNotice(ResultsList, "");
    PlayTrack(CurrentTrack);
    AutoAdvance = 1;
}

void StopPlaying() {
    DropPreparedStream();
    BASS_StreamFree(StreamHandle);
    StreamHandle = 0;
    PausedFlag = 0;
    stopped = true;
}

void TogglePause(int) {
    PausedFlag ^= 1;
    if (PausedFlag == 1) BASS_ChannelPause(StreamHandle);
    else BASS_ChannelPlay(StreamHandle, false);
}

double PlayingSeconds() {
    std::uint64_t position = BASS_ChannelGetPosition(StreamHandle, 0);
    return position == AudioPositionFailed ? 0.0 : BASS_ChannelBytes2Seconds(StreamHandle, position);
}

bool MovePlayingTrack(double seconds) {
    if (!StreamHandle) return false;
    // Positions count bytes of 16-bit stereo: four a frame, 44100 frames a second.
    return BASS_ChannelSetPosition(StreamHandle, std::uint64_t(std::max(0.0, seconds) * 44100) * 4, 0);
}
