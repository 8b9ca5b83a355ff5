#pragma once
// The keyboard as the mouse: Enter in the search box clicks the search button, Enter on a row
// double-clicks it, the space bar in the list clicks the pause button, and a row reached with
// the keys is clicked. Every other event is left as it is.
#include "../platform/gui/gui.h"

GuiEvent KeyboardAsMouse(const GuiEvent& event);
