#pragma once
// The browser control: a child control that stands in for an embedded web browser. It loads a
// blank page first and holds its creator until that page is complete, taking and dispatching
// the GUI thread's messages meanwhile (they never reach the loop's actions). Then, for a
// non-empty address, it requests the address in the background without waiting for it; the
// cookies of the answer land in the shared store. The page itself is never read or shown, but
// how it ended is kept, as a browser's navigation events tell.
#include "gui.h"

#include <chrono>

void CreateBrowserControl(int control, ControlParent parent, int x, int y, int width, int height,
                          const std::string& address);

// Requests the address in the control again, in the background, as a browser's navigation does.
void NavigateBrowserControl(int control, const std::string& address);

// How the control's latest request ended: the HTTP status of its final answer (after
// redirects), PageLoading while it goes on or when none was made, PageNoAnswer when no
// answer came, PageUntrustedKey when the server's key was not the trusted one.
constexpr long PageLoading = 0, PageNoAnswer = -1, PageUntrustedKey = -2;
long BrowserPageStatus(int control);
// The seconds the latest request's answer said to wait before trying again (a 429's
// Retry-After), 0 when it said none; read once the status has come.
long BrowserRetryAfter(int control);
// Requests made by the control so far: a new count is a new page.
int BrowserNavigations(int control);
// Waits for the control's latest request to end, at most for limit; gives way at once when
// the program is closing. Returns BrowserPageStatus.
long WaitForBrowserPage(int control, std::chrono::milliseconds limit);
