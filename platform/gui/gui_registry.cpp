// The numbers behind the widgets: top-level windows by number, and a flat table of controls.
#include "top_level_window.h"

#include <QPointer>

#include <map>
#include <vector>

namespace {

// A QPointer reads null once its window has been deleted, and TopLevelWindows skips such entries.
std::map<int, QPointer<TopLevelWindow>> windows;
// A record with neither a widget nor the picture flag is a free slot, and FindControl treats it as
// absent. The table only grows, in FreshRecord.
std::vector<ControlRecord> controls; // indexed by control number

} // namespace

TopLevelWindow* TopLevelWindowOf(int window) {
    auto found = windows.find(window);
    return found == windows.end() ? nullptr : found->second.data();
}

QWidget* WidgetForWindow(int window) { return TopLevelWindowOf(window); }

std::vector<TopLevelWindow*> TopLevelWindows() {
    std::vector<TopLevelWindow*> open;
    for (const auto& [number, window] : windows)
        if (window) open.push_back(window.data());
    return open;
}

const ControlRecord* FindControl(int control) {
    // Negative numbers, and numbers past the end of the table, are absent.
    if (control < 0 || std::size_t(control) >= controls.size()) return nullptr;
    const ControlRecord& record = controls[control];
    return record.picture || record.widget ? &record : nullptr;
}

QWidget* WidgetForControl(int control) {
    const ControlRecord* record = FindControl(control);
    return record ? record->widget.data() : nullptr;
}

void RegisterWindow(int window, QWidget* widget) {
    // Registering a number that is already in use first closes the old window, which blanks its
    // control records.
    if (WindowExists(window)) CloseWindow(window);
    windows[window] = static_cast<TopLevelWindow*>(widget);
}

namespace {

ControlRecord& FreshRecord(int control) {
    // The table grows to control + 1 entries. Growing can move the records, so references taken
    // before this call must not be kept.
    if (std::size_t(control) >= controls.size()) controls.resize(control + 1);
    ControlRecord& record = controls[control];
    // The old widget is deleted and any old face slot is removed before the record is blanked and
    // handed back for overwriting.
    delete record.widget.data();
    if (record.picture)
        if (TopLevelWindow* owner = TopLevelWindowOf(record.window)) owner->face.RemoveSlot(control);
    record = {};
    return record;
}

} // namespace

void RegisterControl(int control, int window, QWidget* widget) {
    if (control < 0) return;
    widget->setMouseTracking(true);
    FreshRecord(control) = {widget, window, false};
}

void RegisterPictureControl(int control, int window) {
    if (control < 0) return;
    FreshRecord(control) = {nullptr, window, true};
}

// A linear search that compares the widget's top-level window with each registered one. A null
// widget, or one not in a registered window, gives NoNumber.
int WindowOfWidget(const QWidget* widget) {
    const QWidget* top = widget ? widget->window() : nullptr;
    for (const auto& [number, window] : windows)
        if (window.data() == top) return number;
    return NoNumber;
}

QWidget* ParentWidget(ControlParent parent) {
    if (parent.container != NoNumber) return WidgetForControl(parent.container);
    return WidgetForWindow(parent.window);
}

void CloseWindow(int window) {
    QWidget* widget = WidgetForWindow(window);
    windows.erase(window);
    // Each record of the window is blanked without being deleted. Deleting the window afterwards
    // deletes its child widgets once.
    for (ControlRecord& record : controls)
        if (record.window == window) record = {};
    delete widget;
}

bool WindowExists(int window) { return WidgetForWindow(window) != nullptr; }
