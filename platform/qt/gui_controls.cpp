// Image controls, edits, containers and the download window's plain controls.
#include "gui_widgets.h"

#include "../images.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Image controls given new pictures in a burst (a tick gives 87) are repainted together: their
// parent repaints the one rectangle that holds them all when the GUI thread next takes its
// messages, instead of one repaint and one flush to the screen per control.
struct PendingRepaint {
    // A QPointer, so a parent deleted before the flush is skipped.
    QPointer<QWidget> parent;
    QRect area;
};
// Holds at most one entry per parent; it is emptied by each flush.
std::vector<PendingRepaint> pendingRepaints;

void RepaintPendingAreas() {
    for (PendingRepaint& pending : pendingRepaints)
        if (pending.parent) pending.parent->update(pending.area);
    pendingRepaints.clear();
}

// For example, two controls under one parent at (0,0,10,10) and (20,0,10,10) merge into one area
// (0,0,30,10), so the parent repaints once.
void RepaintSoon(QWidget* control) {
    QWidget* parent = control->parentWidget();
    // A top-level control has no parent to merge into and repaints at once.
    if (!parent) return control->update();
    // Only the first request in a burst queues the flush; later ones find the list non-empty and
    // just add their areas.
    if (pendingRepaints.empty()) QMetaObject::invokeMethod(qApp, RepaintPendingAreas, Qt::QueuedConnection);
    for (PendingRepaint& pending : pendingRepaints)
        if (pending.parent == parent) {
            // The geometry is in the parent's coordinates, the same space the parent's update
            // uses.
            pending.area |= control->geometry();
            return;
        }
    pendingRepaints.push_back({parent, control->geometry()});
}

// Paints its picture at (0, 0) and nothing else, so the parent shows through transparent pixels.
class ImageControl : public QWidget {
  public:
    explicit ImageControl(int number, QWidget* parent) : QWidget(parent), number(number) {}
    // Keeps a copy of the picture, reusing its own buffer when the size and kind are the same,
    // so a control given a new picture on every tick allocates nothing.
    void setPicture(int image) {
        const Image* source = FindImage(image);
        // A missing or empty image blanks the control with an immediate update, outside the
        // batching.
        if (!source || source->width <= 0 || source->height <= 0) {
            picture = QImage();
            update();
            return;
        }
        // Image pixel words are 0xAARRGGBB, the layout of both formats, so each row copies as
        // width times 4 bytes.
        QImage::Format format = source->hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        QSize size(source->width, source->height);
        // A new buffer is made only when the size or alpha kind differs from the current one.
        if (picture.size() != size || picture.format() != format) picture = QImage(size, format);
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(picture.scanLine(y), source->pixels.data() + std::size_t(y) * size.width(), size.width() * 4);
        // The control takes the picture's size.
        if (this->size() != size) resize(size);
        RepaintSoon(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (picture.isNull()) return;
        QPainter(this).drawImage(0, 0, picture);
    }
    // Presses and double clicks go out under the control's own number; ReportPointerMotion turns a
    // far enough left-button move into a drag start.
    void mousePressEvent(QMouseEvent* event) override {
        ReportPointerPress(this, number, event->button(), event->position().toPoint(), false);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        ReportPointerPress(this, number, event->button(), event->position().toPoint(), true);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        ReportPointerMotion(this, number, event->buttons(), event->position().toPoint());
    }

  private:
    int number;
    QImage picture;
};

// Sets the geometry, registers the widget under the parent's window and shows it. It returns the
// widget with its own type, so callers can keep using it.
template <typename Widget> Widget* Place(int control, ControlParent parent, Widget* widget, int x, int y, int w, int h) {
    widget->setGeometry(x, y, w, h);
    RegisterControl(control, parent.window, widget);
    widget->show();
    return widget;
}

} // namespace

void CreateImageControl(int control, ControlParent parent, int x, int y, int width, int height, int image) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* widget = Place(control, parent, new ImageControl(control, owner), x, y, width, height);
    // Without an existing image the control starts blank, at the size it was given.
    if (FindImage(image)) widget->setPicture(image);
}

void SetImageControlPicture(int control, int image) {
    // Numbers that belong to any other kind of widget are ignored.
    if (auto* widget = dynamic_cast<ImageControl*>(WidgetForControl(control))) widget->setPicture(image);
}

void CreateEdit(int control, ControlParent parent, int x, int y, int width, int height, const std::string& text,
                EditBorder border) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* edit = new QLineEdit(ScreenText(text), owner);
    // Only the sunken style gets the toolkit frame; the borderless style also removes the style's
    // border and padding.
    edit->setFrame(border == EditSunken);
    edit->setTextMargins(0, 0, 0, 0);
    if (border == EditBorderless) edit->setStyleSheet("QLineEdit { border: none; padding: 0px; }");
    int window = parent.window;
    // Every text change, typed or set by code, is queued as a selection-change event for the
    // window and control captured here.
    QObject::connect(edit, &QLineEdit::textChanged,
                     [window, control] { PushEvent({EventControl, window, control, TypeSelectionChange}); });
    QObject::connect(edit, &QLineEdit::returnPressed, [window, control] { PushEvent({EventControl, window, control, TypeReturnKey}); });
    Place(control, parent, edit, x, y, width, height);
}

void SetEditColours(int control, Colour background, Colour text) {
    auto* edit = qobject_cast<QLineEdit*>(WidgetForControl(control));
    if (!edit) return;
    // Replaces the whole style sheet, so the edit also becomes borderless.
    edit->setStyleSheet(QString("QLineEdit { border: none; padding: 0px; background: %1; color: %2; }")
                            .arg(QColorFrom(background).name(), QColorFrom(text).name()));
}

void CreateContainer(int control, ControlParent parent, int x, int y, int width, int height) {
    if (QWidget* owner = ParentWidget(parent)) Place(control, parent, new QWidget(owner), x, y, width, height);
}

void CreateProgressBar(int control, ControlParent parent, int x, int y, int width, int height) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* bar = new QProgressBar(owner);
    // A fixed 0 to 100 range with no text until SetProgressRange changes it.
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
    // The requested maximum is stored apart from the bar's own range, which may have been widened.
    bar->setProperty("rangeMaximum", std::max(minimum, maximum));
    int position = bar->value();
    // For example, range 0 to 0 stores 0, gives the bar 0 to 1 (so minimum never equals maximum),
    // and holds the position at 0. Range 10 to 5 stores 10 and gives 10 to 11.
    bar->setRange(minimum, std::max(maximum, minimum + 1));
    bar->setValue(std::clamp(position, minimum, std::max(minimum, maximum)));
}

void SetProgressPosition(int control, int position) {
    auto* bar = qobject_cast<QProgressBar*>(WidgetForControl(control));
    if (!bar) return;
    // Clamped to the stored maximum, not the widened one, so a 0 to 0 bar stays at 0.
    bar->setValue(std::clamp(position, bar->minimum(), ProgressMaximum(control)));
}

int ProgressPosition(int control) {
    auto* bar = qobject_cast<QProgressBar*>(WidgetForControl(control));
    return bar ? bar->value() : 0;
}

int ProgressMaximum(int control) {
    auto* bar = qobject_cast<QProgressBar*>(WidgetForControl(control));
    // Falls back to the bar's own maximum when no range was ever set; 0 for a number without a
    // progress bar.
    return bar ? bar->property("rangeMaximum").isValid() ? bar->property("rangeMaximum").toInt() : bar->maximum() : 0;
}

void CreateStaticText(int control, ControlParent parent, int x, int y, int width, int height,
                      const std::string& text) {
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

// True for any registered widget kind.
bool ControlExists(int control) { return WidgetForControl(control) != nullptr; }

void SetControlText(int control, const std::string& text) {
    QWidget* widget = WidgetForControl(control);
    // Text goes through ScreenText for each kind; numbers of other widget kinds are left
    // unchanged.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setText(ScreenText(text));
    else if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(ScreenText(text));
    else if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(ScreenText(text));
    else if (auto* frame = qobject_cast<QGroupBox*>(widget)) frame->setTitle(ScreenText(text));
}

std::string ControlText(int control) {
    QWidget* widget = WidgetForControl(control);
    // Returns the empty string for other widget kinds or unknown numbers.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return ProgramText(edit->text());
    if (auto* label = qobject_cast<QLabel*>(widget)) return ProgramText(label->text());
    if (auto* button = qobject_cast<QPushButton*>(widget)) return ProgramText(button->text());
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) return ProgramText(frame->title());
    return {};
}

void SetControlSize(int control, int width, int height) {
    if (QWidget* widget = WidgetForControl(control)) widget->resize(width, height);
}

ScreenRect ControlScreenRect(int control) {
    QWidget* widget = WidgetForControl(control);
    if (!widget) return {};
    QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    // Right and bottom are exclusive edges; for example, origin (100,50) and size 30x20 give
    // {100,50,130,70}.
    return {origin.x(), origin.y(), origin.x() + widget->width(), origin.y() + widget->height()};
}

void ClearControlExtendedStyle(int control) {
    // Only widgets derived from QFrame lose their frame; other kinds are ignored.
    if (auto* frame = qobject_cast<QFrame*>(WidgetForControl(control))) frame->setFrameShape(QFrame::NoFrame);
}
