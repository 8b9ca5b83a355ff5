// Picture controls, edits, containers and the download window's plain controls.
#include "top_level_window.h"

#include "../pictures/images.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

// Sets the geometry, then registers the widget under the control number for the parent's window,
// then shows it. Registering deletes any widget that was already registered under that number and
// turns on mouse tracking. The typed widget is returned so that callers can keep working on it, as
// CreateGroupFrame does.
template <typename Widget> Widget* Place(int control, ControlParent parent, Widget* widget, int x, int y, int w, int h) {
    widget->setGeometry(x, y, w, h);
    RegisterControl(control, parent.window, widget);
    widget->show();
    return widget;
}

} // namespace

// A picture control is a slot of its top-level window's face; inside a container it stands at
// the container's place and shows only within it.
void CreateImageControl(int control, ControlParent parent, int x, int y, int width, int height, int image) {
    // A picture control has no widget of its own. It becomes a slot on its top-level window's
    // face, so without such a window nothing is created. Outside a container, the slot is clipped
    // to the whole face.
    TopLevelWindow* owner = TopLevelWindowOf(parent.window);
    if (!owner) return;
    FaceRect clip{0, 0, owner->face.Width(), owner->face.Height()};
    if (parent.container != NoNumber) {
        QWidget* container = WidgetForControl(parent.container);
        if (!container) return;
        // The container's origin is mapped into the top-level window, so that x and y, which are
        // relative to the container, become face coordinates. For example, a container at (10, 20)
        // and x = 5, y = 5 give a slot at (15, 25), clipped to the container's own rectangle.
        QPoint corner = container->mapTo(owner, QPoint(0, 0));
        x += corner.x();
        y += corner.y();
        clip = {corner.x(), corner.y(), container->width(), container->height()};
    }
    // Registering must come before AddSlot. Registering removes the face slot of any earlier
    // picture control with this number, so doing it after AddSlot would remove the new slot.
    RegisterPictureControl(control, parent.window);
    owner->face.AddSlot(control, {x, y, width, height}, clip);
    // An unknown image number leaves the new slot without a picture.
    if (const Image* picture = FindImage(image)) owner->face.SetSlotPicture(control, picture);
}

// Composes the picture into the face; the window paints it after the tick, or before the GUI
// thread next sleeps.
void SetImageControlPicture(int control, int image) {
    // Only records of picture controls are acted on, so an edit or a button with this number is
    // left alone. An unknown image number is passed on as whatever FindImage returns for it.
    const ControlRecord* record = FindControl(control);
    if (!record || !record->picture) return;
    if (TopLevelWindow* owner = TopLevelWindowOf(record->window)) owner->face.SetSlotPicture(control, FindImage(image));
}

// The border picks one of three looks. Borderless means no frame and a style sheet that removes
// the border and padding. SunkenHidden means a frame with masked input. Any other value means a
// plain frame.
void CreateEdit(int control, ControlParent parent, int x, int y, int width, int height, const std::string& text,
                EditBorder border) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* edit = new QLineEdit(ScreenText(text), owner);
    edit->setFrame(border != EditBorderless);
    if (border == EditSunkenHidden) edit->setEchoMode(QLineEdit::Password);
    edit->setTextMargins(0, 0, 0, 0);
    if (border == EditBorderless) edit->setStyleSheet("QLineEdit { border: none; padding: 0px; }");
    int window = parent.window;
    // Every change of the text queues a selection-change event. That includes text set later
    // through SetControlText, because setText also emits textChanged.
    QObject::connect(edit, &QLineEdit::textChanged,
                     [window, control] { PushEvent({EventControl, window, control, TypeSelectionChange}); });
    // The window and control numbers are captured by value, so the handlers never look at the
    // parent after creation.
    QObject::connect(edit, &QLineEdit::returnPressed, [window, control] { PushEvent({EventControl, window, control, TypeReturnKey}); });
    Place(control, parent, edit, x, y, width, height);
}

// This replaces the whole style sheet and always writes "border: none". An edit made with a frame
// therefore loses its border too. Controls that are not QLineEdit are ignored.
void SetEditColours(int control, Colour background, Colour text) {
    auto* edit = qobject_cast<QLineEdit*>(WidgetForControl(control));
    if (!edit) return;
    edit->setStyleSheet(QString("QLineEdit { border: none; padding: 0px; background: %1; color: %2; }")
                            .arg(QColorFrom(background).name(), QColorFrom(text).name()));
}

// A container is a plain QWidget. Widgets created with its number as ControlParent::container
// become its children, while picture controls inside it are drawn on the face and clipped to its
// rectangle.
void CreateContainer(int control, ControlParent parent, int x, int y, int width, int height) {
    if (QWidget* owner = ParentWidget(parent)) Place(control, parent, new QWidget(owner), x, y, width, height);
}

// A new bar runs from 0 to 100, starts at 0 and shows no percentage text.
void CreateProgressBar(int control, ControlParent parent, int x, int y, int width, int height) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* bar = new QProgressBar(owner);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    Place(control, parent, bar, x, y, width, height);
}

// An empty range (0 to 0, say) shows an empty bar, never the toolkit's busy animation, and a
// position outside the range is held to it, as the system's progress bar does.
void SetProgressRange(int control, int minimum, int maximum) {
    auto* bar = qobject_cast<QProgressBar*>(WidgetForControl(control));
    if (!bar) return;
    // The maximum as asked for, but never below the minimum, is kept in a property.
    // ProgressMaximum and SetProgressPosition read it instead of the bar's own maximum.
    bar->setProperty("rangeMaximum", std::max(minimum, maximum));
    int position = bar->value();
    // The toolkit's range always gets at least one step. For example, SetProgressRange(c, 5, 5)
    // keeps 5 in the property but gives the bar 5 to 6, which shows empty rather than busy.
    bar->setRange(minimum, std::max(maximum, minimum + 1));
    // The old position is held to the new range. A position of 70 under a new range of 0 to 50
    // becomes 50. A reversed range such as 10 to 3 becomes a range of 10 to 11, and the position
    // is set to 10.
    bar->setValue(std::clamp(position, minimum, std::max(minimum, maximum)));
}

void SetProgressPosition(int control, int position) {
    auto* bar = qobject_cast<QProgressBar*>(WidgetForControl(control));
    if (!bar) return;
    // The upper bound is the stored maximum, not bar->maximum(). After a range of 0 to 0 the bar's
    // maximum is 1, but asking for position 1 still gives 0, so the bar stays empty.
    bar->setValue(std::clamp(position, bar->minimum(), ProgressMaximum(control)));
}

int ProgressPosition(int control) {
    auto* bar = qobject_cast<QProgressBar*>(WidgetForControl(control));
    // An unknown number, or a control that is not a progress bar, reads as 0.
    return bar ? bar->value() : 0;
}

int ProgressMaximum(int control) {
    auto* bar = qobject_cast<QProgressBar*>(WidgetForControl(control));
    // Returns the maximum last given to SetProgressRange. Before any such call the property is not
    // set, so the bar's own maximum of 100 is returned. A number that is not a progress bar gives
    // 0.
    return bar ? bar->property("rangeMaximum").isValid() ? bar->property("rangeMaximum").toInt() : bar->maximum() : 0;
}

void CreateStaticText(int control, ControlParent parent, int x, int y, int width, int height,
                      const std::string& text) {
    // Static text is a QLabel, so SetControlText and ControlText reach it through their QLabel
    // branch.
    if (QWidget* owner = ParentWidget(parent))
        Place(control, parent, new QLabel(ScreenText(text), owner), x, y, width, height);
}

void CreateGroupFrame(int control, ControlParent parent, int x, int y, int width, int height,
                      const std::string& caption) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* frame = Place(control, parent, new QGroupBox(ScreenText(caption), owner), x, y, width, height);
    frame->lower(); // a frame is drawn behind the controls it surrounds
}

void CreatePushButton(int control, ControlParent parent, int x, int y, int width, int height,
                      const std::string& text) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* button = new QPushButton(ScreenText(text), owner);
    int window = parent.window;
    QObject::connect(button, &QPushButton::clicked,
                     [window, control] { PushEvent({EventControl, window, control, TypeLeftClick}); });
    Place(control, parent, button, x, y, width, height);
}

// A number exists while its record has a widget or is marked as a picture control. Records blanked
// by CloseWindow no longer count.
bool ControlExists(int control) { return FindControl(control) != nullptr; }

namespace {
// The window that draws a picture control, or null for any other control.
TopLevelWindow* PictureOwner(int control) {
    // Gives null for an unknown number and for any control that has a widget.
    const ControlRecord* record = FindControl(control);
    return record && record->picture ? TopLevelWindowOf(record->window) : nullptr;
}
} // namespace

// Only edits, labels, push buttons and group frames take text. Picture controls and containers are
// left unchanged.
void SetControlText(int control, const std::string& text) {
    QWidget* widget = WidgetForControl(control);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setText(ScreenText(text));
    else if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(ScreenText(text));
    else if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(ScreenText(text));
    else if (auto* frame = qobject_cast<QGroupBox*>(widget)) frame->setTitle(ScreenText(text));
}

std::string ControlText(int control) {
    QWidget* widget = WidgetForControl(control);
    // The text goes back into the program's Windows-1251 form. Any other kind of control gives an
    // empty string.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return ProgramText(edit->text());
    if (auto* label = qobject_cast<QLabel*>(widget)) return ProgramText(label->text());
    if (auto* button = qobject_cast<QPushButton*>(widget)) return ProgramText(button->text());
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) return ProgramText(frame->title());
    return {};
}

void SetControlSize(int control, int width, int height) {
    // A picture control's face slot is resized, while a widget keeps its position and changes only
    // its size.
    if (TopLevelWindow* owner = PictureOwner(control)) owner->face.ResizeSlot(control, width, height);
    else if (QWidget* widget = WidgetForControl(control)) widget->resize(width, height);
}

ScreenRect ControlScreenRect(int control) {
    // Slot rectangles are in the window's coordinates, so they are mapped from the owner window.
    // The result is left, top, right, bottom. For example, a slot at (15, 25) of size 40×10, in a
    // window whose origin is at screen (100, 200), gives {115, 225, 155, 235}.
    if (TopLevelWindow* owner = PictureOwner(control)) {
        FaceRect rect = owner->face.SlotRect(control);
        QPoint origin = owner->mapToGlobal(QPoint(rect.left, rect.top));
        return {origin.x(), origin.y(), origin.x() + rect.width, origin.y() + rect.height};
    }
    QWidget* widget = WidgetForControl(control);
    // An unknown control gives a default-constructed rectangle.
    if (!widget) return {};
    QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return {origin.x(), origin.y(), origin.x() + widget->width(), origin.y() + widget->height()};
}

void ClearControlExtendedStyle(int control) {
    // Only widgets derived from QFrame lose their frame; among the controls made here, that means
    // the static-text labels. All other controls are left as they are.
    if (auto* frame = qobject_cast<QFrame*>(WidgetForControl(control))) frame->setFrameShape(QFrame::NoFrame);
}
