#pragma once
#include "../pictures/colour.h"

#include <cstddef>
#include <string>

// The GUI toolkit: numbered top-level windows, numbered controls in one number space for all
// windows, and the one blocking event wait of the GUI thread. Texts cross this interface as
// Windows-1251 bytes. Making a window or control again under a number it already has replaces
// the old one. Everything here is for the GUI thread only.

// ---- Events ---------------------------------------------------------------------------------

// Event kinds are the system's message numbers for the messages the program tells apart.
enum EventKind {
    EventOther = 0,      // every other message that made a pass: keys, buttons, focus, paint ...
    EventClose = 16,     // a close request; the window stays open until CloseWindow
    EventKeyDown = 256,  // the type is the key's virtual-key code for the function and arrow keys (KeyF2, KeyLeft), else 0
    EventControl = 273,  // a control reports user input; see ControlEventType
    EventTimer = 275,    // a timer tick, after the timer's procedure has run
    EventPointerMove = 512,
    EventMedia = 32768,  // a command of the desktop's player controls; the type is a MediaCommand
};

enum ControlEventType {
    TypeLeftClick = 0,
    TypeRightClick = 1,
    TypeLeftDoubleClick = 2, // reported after the click of the same press
    TypeRightDoubleClick = 3,
    TypeSelectionChange = 768, // list views; edits report their changes with the same number
    TypeReturnKey = 1000,      // Enter or Return in an edit or on a list's row
    TypeSpaceKey = 1001,       // the space bar in a list
    TypeKeySelection = 1002,   // a list's selection moved to a row by the keyboard (after its 768)
    TypeDragStart = 14002,     // left button held and moved beyond the system's drag distance
};

constexpr int NoNumber = -1;
constexpr int KeyF2 = 0x71;
constexpr int KeyLeft = 0x25, KeyRight = 0x27; // not reported from an edit, which moves its cursor with them

struct GuiEvent {
    int kind = EventOther;
    int window = NoNumber;
    int control = NoNumber;
    int type = 0;
};

// Starts the toolkit; argv may carry the toolkit's own options.
void InitialiseGui(int& argc, char** argv);

// Sleeps until something happens, dispatches it (timer procedures and painting run here) and
// returns it. Every pointer movement over a window or control of the program is one event.
GuiEvent WaitForEvent();

// Takes and dispatches what is pending without sleeping; the events it yields are dropped, but
// for close requests, which the loop must still answer. Used by nested waits, whose messages
// never reach the loop's actions.
void DispatchPendingMessages();

// Takes what the window system has sent, without sleeping: input and close requests join the
// queue for the loop, timer procedures and painting run. For waits that must notice a close.
void TakeWindowSystemMessages();
// True while a close request of the window waits in the queue.
bool CloseRequestQueued(int window);
// From now on SIGTERM, SIGINT and SIGHUP come as a close request of the window, as its close
// box does, instead of ending the process where it stands.
void CloseOnStopSignals(int window);

void ShutdownGui();

// From any thread: runs the procedure on the GUI thread inside its next wait (or a modal
// loop), without an event for the loop. A call of the same procedure that is still waiting
// stands for both, so a fast thread never floods the GUI thread.
void CallOnGuiThread(void (*procedure)());

// Adds one size of the program's icon (PNG bytes); every window shows it.
void AddProgramIconImage(const unsigned char* png, std::size_t size);

// ---- Windows --------------------------------------------------------------------------------

enum WindowFrame { FrameWithMinimiseBox, FrameCloseBoxOnly };
enum WindowBackground { BackgroundPanel, BackgroundButtonFace };

// A top-level window with a caption and a system menu and no sizing border, whose client area
// has the given size, centred on the primary screen and invisible until shown.
void CreateTopLevelWindow(int window, const std::string& title, int clientWidth, int clientHeight,
                          WindowFrame frame, WindowBackground background);
void ShowWindow(int window);
void RaiseWindow(int window); // shows it above the others and gives it the keyboard
void CloseWindow(int window); // destroys the window with all its controls
bool WindowExists(int window);
void SetWindowTitle(int window, const std::string& title);
std::string WindowTitle(int window);
// Tiles an image over the window's client area from (0, 0), under its controls. The window
// reads the image whenever it composes, and keeps no copy: the image should stay as it is.
void SetWindowBackgroundImage(int window, int image);
// Arms a repeating timer; procedure (may be null) runs inside the event wait before the tick's event.
void SetWindowTimer(int window, int timer, int periodMs, void (*procedure)());

struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom lie just outside
};
// Top-left of a centred window: outer size clipped to the screen, halves divided towards zero.
void CentredWindowOrigin(int screenWidth, int screenHeight, int outerWidth, int outerHeight, int& left,
                         int& top);

// ---- Controls -------------------------------------------------------------------------------

// Controls are created on a window, or inside a container control of that window.
struct ControlParent {
    int window;
    int container = NoNumber;
};

// Paints its image at (0, 0) with per-pixel alpha over what lies below, nothing else. Takes the
// image's size every time an image is given; without one it keeps its creation size.
void CreateImageControl(int control, ControlParent parent, int x, int y, int width, int height, int image);
void SetImageControlPicture(int control, int image);

enum EditBorder { EditBorderless, EditSunken, EditSunkenHidden }; // hidden: a password's dots
void CreateEdit(int control, ControlParent parent, int x, int y, int width, int height,
                const std::string& text, EditBorder border);
void SetEditColours(int control, Colour background, Colour text);

// A plain child window with no border whose children are clipped to it.
void CreateContainer(int control, ControlParent parent, int x, int y, int width, int height);

// Report-mode list: no header, single selection, the selected row highlighted in its first
// column only, grid lines drawn down to the bottom of the control where no rows stand too.
void CreateListView(int control, ControlParent parent, int x, int y, int width, int height,
                    const std::string& firstColumnTitle, int firstColumnWidth);
void SetListViewColours(int control, Colour background, Colour text, Colour grid);
void InsertListColumn(int control, int position, const std::string& title, int width);
int ListColumnWidth(int control, int column);
int ListColumnCount(int control);
void AppendListRow(int control, const std::string& columnTexts); // line feeds separate the columns
void DeleteAllListRows(int control);
// A short grey text that the list paints itself, not a row: in its middle while it has no rows,
// along the foot of the part that is seen while it has some; "" for none.
void SetListNotice(int control, const std::string& text);
std::string ListNotice(int control);
int ListRowCount(int control);
int ListSelectedRow(int control); // -1 when none
void SelectListRow(int control, int row); // selects, focuses and scrolls into view; none if no such row
std::string ListCellText(int control, int row, int column); // empty when there is no such row

void CreateProgressBar(int control, ControlParent parent, int x, int y, int width, int height);
void SetProgressRange(int control, int minimum, int maximum);
void SetProgressPosition(int control, int position);
int ProgressPosition(int control);
int ProgressMaximum(int control); // the maximum as set, also when the range is empty
void CreateStaticText(int control, ControlParent parent, int x, int y, int width, int height,
                      const std::string& text);
void CreateGroupFrame(int control, ControlParent parent, int x, int y, int width, int height,
                      const std::string& caption);
void CreatePushButton(int control, ControlParent parent, int x, int y, int width, int height,
                      const std::string& text);

bool ControlExists(int control);
void SetControlText(int control, const std::string& text);
std::string ControlText(int control);
void SetControlSize(int control, int width, int height); // keeps the position
ScreenRect ControlScreenRect(int control); // an empty rectangle for a missing control
void ClearControlExtendedStyle(int control); // removes a sunken client edge

// A message box with one OK button and the warning icon, modal for the whole program.
void ShowWarningMessage(const std::string& title, const std::string& text);

// ---- Pointer --------------------------------------------------------------------------------

void PointerScreenPosition(int& x, int& y);
// The pointer in a window's client area; -1, -1 outside it or without such a window.
void PointerClientPosition(int window, int& x, int& y);
bool LeftButtonIsDown(); // as the system knows it, wherever the press began
// The hand pointer until the pointer next moves; the toolkit then shows its own shape again.
void ShowHandPointer();
bool HandPointerShown();
