#pragma once
// The program as the desktop's media player: the media keys and the desktop's player controls
// act as the window's own controls do, and the desktop sees what plays. GUI thread only.
#include "../platform/gui/gui.h"

// Before start-up: when a player of this program runs already in the session, raises its
// window and says so on standard error. True then: this one has nothing to do.
bool HandOverToRunningPlayer();

// Start-up: offers the controls on the session bus; without one, says so in one line on
// standard error and the program runs as before. From then on a track that starts is at
// position 0 for the desktop while it opens.
void OfferPlayerToDesktop();

// A Quit from the desktop is a close request of the MainWindow; every other event is left as it is.
GuiEvent MediaQuitAsClose(const GuiEvent& event);

// An EventMedia command: play and pause as the PauseButton does, the row after or before the
// playing one as a double-click would, the volume as the VolumeBar does, the window raised.
// Stop lets the stream go; Play then starts the current row from its start.
void OnMediaCommand(int command);

// Every loop pass: the player's state as the desktop sees it (sent only when it changed).
void PublishPlayerToDesktop();
// Moves the track that plays to the place (seconds from its start) and tells the desktop
// (Seeked); nothing when it cannot move.
void SeekAndAnnounce(double seconds);
