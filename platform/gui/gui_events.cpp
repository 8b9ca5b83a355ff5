// The program's event queue: what the loop takes next, and the pointer's clicks, double-clicks
// and drag starts on controls as events of it.
#include "gui_widgets.h"

#include <QApplication>

#include <algorithm>
#include <deque>
#include <map>

namespace {

// Events in arrival order. PushEvent appends to it and TakeEvent removes from the front.
std::deque<GuiEvent> queue;

// Where a left press began, and whether a drag start has already been queued for it. The default
// is true, so a record that was never set by a press never reports a drag.
struct PressRecord {
    QPoint start;
    bool dragReported = true;
};
// Keyed by control number; only left presses are stored.
std::map<int, PressRecord> presses;

} // namespace

void PushEvent(const GuiEvent& event) { queue.push_back(event); }

// If the newest queued event is the single click on this same control, that event is turned into
// the double-click. The loop then sees one event instead of a click followed by a double-click.
void PushDoubleClick(int window, int control, int clickType, int doubleClickType) {
    if (!queue.empty() && queue.back().kind == EventControl && queue.back().control == control &&
        queue.back().type == clickType) {
        queue.back().type = doubleClickType;
        return;
    }
    PushEvent({EventControl, window, control, doubleClickType});
}

void ReportPointerPress(QWidget* widget, int control, Qt::MouseButton button, QPoint position, bool doubleClick) {
    int window = WindowOfWidget(widget);
    bool left = button == Qt::LeftButton;
    // Only left and right buttons are reported; every other button is ignored.
    if (!left && button != Qt::RightButton) return;
    // Each left press resets the start point and allows one new drag report.
    if (left) presses[control] = {position, false};
    if (doubleClick)
        PushDoubleClick(window, control, left ? TypeLeftClick : TypeRightClick,
                        left ? TypeLeftDoubleClick : TypeRightDoubleClick);
    else
        PushEvent({EventControl, window, control, left ? TypeLeftClick : TypeRightClick});
}

void ReportPointerMotion(QWidget* widget, int control, Qt::MouseButtons buttons, QPoint position) {
    auto found = presses.find(control);
    // A drag needs a recorded left press that has not been reported yet, with the left button
    // still held down.
    if (found == presses.end() || found->second.dragReported || !(buttons & Qt::LeftButton)) return;
    QPoint moved = position - found->second.start;
    int distance = QApplication::startDragDistance();
    // Either axis must move further than the toolkit's drag distance. With a distance of 10, a
    // move of (11, 0) starts a drag, but (10, 10) does not.
    if (std::abs(moved.x()) > distance || std::abs(moved.y()) > distance) {
        found->second.dragReported = true;
        PushEvent({EventControl, WindowOfWidget(widget), control, TypeDragStart});
    }
}

bool TakeEvent(GuiEvent& event) {
    if (queue.empty()) return false;
    event = queue.front();
    queue.pop_front();
    return true;
}

std::size_t QueuedEventCount() { return queue.size(); }

// The first count events are kept. After them, only close requests survive, so
// DispatchPendingMessages discards the input it pumped but not a request to close.
void DropEventsAfter(std::size_t count) {
    if (queue.size() <= count) return;
    auto kept = std::remove_if(queue.begin() + std::ptrdiff_t(count), queue.end(),
                               [](const GuiEvent& event) { return event.kind != EventClose; });
    queue.erase(kept, queue.end());
}

bool EventQueued(int kind, int window) {
    return std::any_of(queue.begin(), queue.end(), [kind, window](const GuiEvent& event) {
        return event.kind == kind && event.window == window;
    });
}

bool CloseRequestQueued(int window) { return EventQueued(EventClose, window); }

// Also forgets the recorded presses, so no drag can be reported from a press made before the
// clear.
void ClearEvents() {
    queue.clear();
    presses.clear();
}
