#pragma once
// The program started once under the offscreen platform, shared by the tests of one executable.
#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>
#include <string>

// A domain under localhost whose port nobody listens on: the start-up's login goes to loopback
// and is refused, never to an outside address.
constexpr const char* OfflineServiceDomain = "offline.localhost:9";

// Runs the toolkit and the start-up sequence, against the given domain, the first time it is called.
void EnsureProgramStarted(const std::string& serviceDomain = OfflineServiceDomain);
// The MainWindow's client area as the screen would show it.
QImage GrabMainWindow();
// Loop passes (a tick every 55 ms) until the condition holds; false after the time limit.
bool RunPassesUntil(const std::function<bool()>& condition, double seconds);
// A control's rectangle in its window's client area: widgets and picture controls alike.
QRect ControlClientRect(int control);
// A left click of the window system on the control's window, at a point of the control's
// rectangle, as a user's click arrives: the window finds what lies under it.
void ClickControl(int control, QPoint offset = QPoint(3, 3), Qt::MouseButton button = Qt::LeftButton);
// Clicks the control and runs loop passes until the loop has dispatched the click, however long
// a pass takes meanwhile (an advance that opens a stream holds one); at most for seconds. False
// when the control has no window to click in, or the click was not dispatched in that time.
bool ClickThrough(int control, double seconds = 10);
// Moves the system pointer to a point of the screen.
void MovePointerTo(QPoint screenPosition);
