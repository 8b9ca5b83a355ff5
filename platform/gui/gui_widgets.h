#pragma once
// Inside the Qt toolkit layer: the widgets behind the numbers, and the program's event queue.
// Tests include this header too, to drive real widgets with real input events.
#include "gui.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <QPointer>

// The numbers behind the widgets (gui_registry.cpp).
QWidget* WidgetForWindow(int window);
QWidget* WidgetForControl(int control); // null for a picture control: its window draws it

// Controls are kept in a flat table indexed by their numbers.
struct ControlRecord {
    QPointer<QWidget> widget; // none for a picture control
    int window = NoNumber;
    bool picture = false;
};
const ControlRecord* FindControl(int control); // null when there is no such control

void RegisterWindow(int window, QWidget* widget); // deletes a window already under that number
// Both replace a control already under the number.
void RegisterControl(int control, int window, QWidget* widget);
void RegisterPictureControl(int control, int window);
int WindowOfWidget(const QWidget* widget); // NoNumber for widgets outside the program's windows
QWidget* ParentWidget(ControlParent parent);

// The program's event queue (gui_events.cpp).
void PushEvent(const GuiEvent& event);
// For a double-click: the click that the same press already queued becomes the double-click.
void PushDoubleClick(int window, int control, int clickType, int doubleClickType);
// Control events of one widget: left and right clicks, double-clicks and the drag start.
void ReportPointerPress(QWidget* widget, int control, Qt::MouseButton button, QPoint position, bool doubleClick);
void ReportPointerMotion(QWidget* widget, int control, Qt::MouseButtons buttons, QPoint position);
bool TakeEvent(GuiEvent& event); // the oldest queued event; false when none is queued
std::size_t QueuedEventCount();
void DropEventsAfter(std::size_t count); // those queued after the first count go, but close requests
bool EventQueued(int kind, int window);
void ClearEvents(); // and what is known of the pointer's presses

// Decodes the icon sizes given so far once the GUI thread has shown its window (program_icons.cpp).
void DecodeProgramIconsSoon();

// The program's texts, images and colours in the toolkit's forms (gui_forms.cpp).
QString ScreenText(std::string_view cp1251);
std::string ProgramText(const QString& text);
QImage QImageFromNumber(int image); // a null QImage when the number is empty
QColor QColorFrom(Colour colour);
