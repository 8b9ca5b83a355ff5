#pragma once
// The DownloadWorker: saves one track on a thread of its own, one at a time, and shows its
// progress in the DownloadWindow through the GUI thread.
#include <cstdint>
#include <string>

// The thread's procedure; always 0. Its copies of the address and of DownloadFileName are
// taken on the GUI thread as it starts, so a later click cannot touch them. The body goes to "NAME.part", which becomes NAME only once the whole of a 2xx response
// is on disk; any other end is reported in the window's title with its reason.
int DownloadWorker(const std::string& address, const std::string& downloadFileName);

// The value of the Content-Length header of a second GET of the address (agent name and the
// environment's proxy settings), or 0.
std::int64_t ProbeContentLength(const std::string& address);

// GUI thread: starts a worker for DownloadUrl and numbers it in DownloadThread (0 when no thread
// could be made); the caller has checked that none runs.
void StartDownloadWorker();
// GUI thread: whether the last worker started is still at work.
bool DownloadWorkerRunning();
// GUI thread: stops a running worker before it writes another block and waits for it to let
// go of its file and transfers (a moment: nothing it waits on outlives the stop).
void StopDownloadWorker();
