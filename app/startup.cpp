#include "core.h"

#include "../download/download_worker.h"
#include "../platform/gui/desktop_controls.h"
#include "../platform/gui/gui.h"
#include "../platform/gui/gui_wait.h"
#include "../platform/pictures/images.h"
#include "../platform/web/server_finder.h"
#include "../platform/web/web.h"
#include "../playback/player.h"
#include "../playback/ui_timer.h"
#include "../ui/connection_window.h"
#include "../ui/login.h"
#include "../ui/main_window.h"
#include "../ui/skin.h"
#include "desktop_player.h"
#include "program_state.h"

namespace {

// The program is closing once a close request of the main window waits for the loop.
bool MainWindowClosing() {
    TakeWindowSystemMessages();
    return CloseRequestQueued(MainWindow);
}

} // namespace

void RunStartUp() {
    SetClosingCheck(MainWindowClosing);
    InitialiseWeb();
    AssignLoginValues();
    for (int i = 0; i < TrackTableSize; ++i) TrackUrls[i].clear(), TrackTitles[i].clear(), TrackAlbums[i].clear();
    VolumeLevel = 0.5f;
    VolumePercent = 50;
    AccentColourValue = AccentColour;
    SpectrumCapColourValue = SpectrumCapColour;
    InstallProgramIcon();
    CreateSkinSurfaces();
    DecodeSkinPictures();
    OpenMainWindow();
    CloseOnStopSignals(MainWindow); // a logout's SIGTERM or Ctrl+C closes as the close box does
    CreateLoginBrowser();
    CreateSearchAndButtonControls();
    CreateResultsList();
    ShowLoginTrouble();
    CreateSpectrumColumns();
    CreateBlankBrowser();
    InitialiseAudioOutput();
    ShowWindow(MainWindow);
    SetWindowTimer(MainWindow, 0, UiTimerPeriodMs, OnUiTimer);
    OfferPlayerToDesktop();
    if (ConnectionWindowAtStart) OpenConnectionWindow();
}

void RunReleaseOrder() {
    StopDownloadWorker(); // a worker still at work was stopped by the close; this lets go of its thread
    CloseWindow(DownloadWindow);
    CloseWindow(ConnectionWindow);
    StopFindingServers();
    CloseWindow(MainWindow);
    WithdrawDesktopControls();
    FreeAllImages();
    ShutdownWeb();
    ShutdownGui();
}
