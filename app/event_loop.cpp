#include "core.h"

#include "../download/download_window.h"
#include "../download/download_worker.h"
#include "../platform/gui/gui.h"
#include "../playback/player.h"
#include "../playback/volume.h"
#include "../search/search.h"
#include "../ui/connection_window.h"
#include "../ui/pointer_feedback.h"
#include "desktop_player.h"
#include "keyboard.h"
#include "program_state.h"

namespace {

constexpr double SeekStepSeconds = 5;

struct DispatchEntry {
    int control;
    ControlAction action;
};

// Only the ResultsList's handler looks at the event type; the others act on every event.
const DispatchEntry DispatchTable[] = {
    {ResultsList, OnResultsListEvent},
    {SearchButton, RunSearchCommand},
    {SaveButton, StartDownload},
    {DownloadButton, OpenDownloadWindow},
    {PauseButton, TogglePause},
    {ConnectButton, ConnectToChosenServer},
    {ServerList, OnServerListEvent},
};

} // namespace

ControlAction ActionForControl(int control) {
    for (const DispatchEntry& entry : DispatchTable)
        if (entry.control == control) return entry.action;
    return nullptr;
}

PassOutcome RunLoopPass() {
    GuiEvent event = MediaQuitAsClose(KeyboardAsMouse(WaitForEvent()));
    LoopEventKind = event.kind;
    LoopEventWindow = event.window;
    LoopEventControl = event.control;
    // A close of the main window is taken before the advance could start another creation.
    if (!(event.kind == EventClose && event.window == MainWindow)) AdvanceIfEnded();
    if (event.kind == EventControl)
        if (ControlAction action = ActionForControl(event.control)) action(event.type);
    if (event.kind == EventMedia) OnMediaCommand(event.type);
    if (event.kind == EventKeyDown && event.type == KeyF2) OpenConnectionWindow();
    // Left and Right: five seconds back and on in the track that plays.
    if (event.kind == EventKeyDown && (event.type == KeyLeft || event.type == KeyRight))
        SeekAndAnnounce(PlayingSeconds() + (event.type == KeyLeft ? -SeekStepSeconds : SeekStepSeconds));
    OnVolumeDrag(event.kind);
    HandCursorFeedback(event.kind);
    PublishPlayerToDesktop();
    if (event.kind != EventClose) return PassContinue;
    // The connection window goes alone; any other close stops a download at work.
    if (event.window != ConnectionWindow && DownloadWorkerRunning()) StopDownloadWorker();
    CloseWindow(event.window);
    return event.window == MainWindow ? PassLeaveLoop : PassContinue;
}
