/*
 * Turns key events on controls into the mouse events that the loop's dispatch table already
 * handles, so keys need no handlers of their own; each rewrite keeps the event's window and swaps
 * only the control and the type.
 */
#include "keyboard.h"

#include "program_state.h"

GuiEvent KeyboardAsMouse(const GuiEvent& event) {
    if (event.kind != EventControl) return event;
    if (event.control == SearchBox && event.type == TypeReturnKey) return {EventControl, event.window, SearchButton, TypeLeftClick};
    bool connectionBox = event.control == ServerBox || event.control == EmailBox || event.control == PasswordBox;
    if (connectionBox && event.type == TypeReturnKey) return {EventControl, event.window, ConnectButton, TypeLeftClick};
    // From here on only ResultsList events change; every other control's event passes through
    // untouched.
    if (event.control != ResultsList) return event;
    switch (event.type) {
    case TypeReturnKey: return {EventControl, event.window, ResultsList, TypeLeftDoubleClick};
    case TypeSpaceKey: return {EventControl, event.window, PauseButton, TypeLeftClick};
    case TypeKeySelection: return {EventControl, event.window, ResultsList, TypeLeftClick};
    default: return event;
    }
}
