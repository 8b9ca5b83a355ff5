#pragma once
// The DownloadWindow: opened for CurrentTrack by the DownloadButton, it starts the worker from
// its SaveButton. GUI thread only.

// Events of the DownloadButton (control 22), whatever their type.
void OpenDownloadWindow(int eventType);

// Events of the SaveButton (control 11), whatever their type: starts the worker, or says that
// one is at work.
void StartDownload(int eventType);
