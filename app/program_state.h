#pragma once
// The program-wide state. Strings are Windows-1251 bytes. Everything here belongs to the GUI
// thread unless a field says otherwise.
#include "../platform/pictures/colour.h"

#include <cstdint>
#include <string>

constexpr int TrackTableSize = 112; // indices 0 to 111

// The track table: written only by the search, read by the player and the download window.
extern std::string TrackUrls[TrackTableSize];
extern std::string TrackTitles[TrackTableSize];
extern std::string TrackAlbums[TrackTableSize]; // from a server that tells albums; empty otherwise

// The player state: written by the player, read by the clock, the volume bar and the download window.
extern std::int32_t CurrentTrack;
extern std::int32_t PlayingTrack;
extern std::uint32_t StreamHandle; // 0: no stream
extern std::int32_t AutoAdvance;   // set to 1 by the first double-click play; never cleared
extern std::int32_t PausedFlag;

extern std::int32_t VolumePercent; // 0 to 101
extern float VolumeLevel;          // 0.0 to 1.0

// Computed once at start-up.
extern Colour AccentColourValue;
extern Colour SpectrumCapColourValue;

extern std::string DownloadUrl;
extern std::string DownloadFileName;
extern std::int32_t DownloadThread; // 0 until the first worker; worker numbers start at 1

// Assigned at start-up, never changed.
extern std::string LoginEmail;
extern std::string LoginPassword;
// The user's own account, chosen before start-up; empty: the built-in one.
extern std::string AccountEmail;
extern std::string AccountPassword;
// "ADDRESS:PORT" of the server that every request connects to, chosen before start-up; empty:
// the service is reached by its name.
extern std::string ServerAddress;
// True at a first start (no settings file, nothing on the command line): the connection window
// opens with the main window.
extern bool ConnectionWindowAtStart;
// Why the account cannot log in, said in the list in place of the server's 403; "" while
// nothing is known against it.
extern std::string LoginTrouble;

// The service's domain; every host name is built from it. Chosen before start-up.
extern std::string ServiceDomain;
// "Музыка в " followed by the domain.
std::string WindowTitleText();

// The event the loop is handling, overwritten at the start of every pass.
extern int LoopEventKind;
extern int LoopEventWindow;
extern int LoopEventControl;

// Numbers of the windows and controls, in one number space for all windows.
enum WindowNumber { MainWindow = 0, DownloadWindow = 10, ConnectionWindow = 30 };
enum ControlNumber {
    ResultsFrame = 1,
    LoginBrowser = 2,
    ResultsList = 3,
    SearchBox = 4,
    SearchButton = 5,
    BlankBrowser = 9,
    SaveButton = 11,
    DownloadProgress = 12,
    DownloadFrame = 13,
    SizeLabel = 14,
    ReceivedLabel = 15,
    AddressBox = 16,
    DownloadButton = 22,
    ServerList = 31, // the connection window's
    ServerBox = 32,
    EmailBox = 33,
    PasswordBox = 34,
    ConnectionNote = 35,
    PinText = 36,
    ConnectButton = 37,
    ConnectionLabels = 38, // 38 to 41: the captions
    PauseButton = 23,
    VolumeBar = 24,
    FirstSpectrumColumn = 100,
    SpectrumColumnCount = 86, // controls 100 to 185
};
