#pragma once
#include <string>

// The stream player: one track at a time from the TrackTable, pause and resume, and the
// automatic advance to the next row when a track ends. GUI thread only.

// Start-up: starts opening the audio output; the window never waits for it.
void InitialiseAudioOutput();

// Plays result index i: frees the old stream, creates one from TrackUrls entry i (no stream
// for an index outside the table), plays it at VolumeLevel and shows row i's text as the title.
void PlayTrack(int index);
// The row last played, as it was when it started: a later search changes the list, not what plays.
struct PlayedTrackInfo {
    int serial = 0;        // counts the tracks started, from 1
    std::string rowText;   // the row's first column, as the title shows it
    std::string title;     // "Performer - Title"; empty for an index outside the table
    std::string duration;  // the row's duration column, "m:ss"
    std::string album;     // as the server told it; empty when it told none
};
// Null before anything has been played.
const PlayedTrackInfo* PlayedTrack();

// Top of every loop pass: once the stream is no longer active and AutoAdvance is set, selects
// and plays the row after the selected one. Failed creations in a row stop the advance after
// one round of the list or 20 s spent waiting on them, until a double-click plays a row; the
// list then says so along its foot. While the stream plays, once all of it has come, the next
// row's stream is opened ahead and queued to go on where this one ends, without a gap; the
// advance then takes it. A stream that broke off for good is left where it stopped, said.
void AdvanceIfEnded();

// Events of the ResultsList: a click on a row makes it CurrentTrack, a double-click plays it.
void OnResultsListEvent(int eventType);

// Events of the PauseButton, whatever their type: pauses, or resumes where it paused.
void TogglePause(int eventType);

// Called as a track is about to start, before its stream opens (the desktop's controls say
// position 0 from then on); installed by the program, none at first.
void SetTrackStartsHook(void (*hook)());

// The desktop's Stop: the stream is let go (the position is 0 again) and the advance waits
// until a track is played again.
void StopPlaying();

// The place of the track that plays, in seconds; 0 without one.
double PlayingSeconds();
// Moves the track that plays (or is paused) to the place, in seconds from its start (before
// the start: the start). False when no stream can move there now (none, ended, still opening).
bool MovePlayingTrack(double seconds);
