#pragma once
// Long waits of the GUI thread (a stream's creation, the search's fetch) hold the window. They
// look at the window system now and then and end at once when the program is closing: the
// program says what closing is, the waits ask.
#include <chrono>

// Installs the check, on the GUI thread; null removes it.
void SetClosingCheck(bool (*check)());
// On the GUI thread: true when the check says the program is closing. On any other thread, or
// without a check: false.
bool ProgramClosing();
// How often a wait asks.
constexpr auto ClosingCheckInterval = std::chrono::milliseconds(50);
