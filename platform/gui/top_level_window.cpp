// A numbered top-level window: paints its face of background and picture controls, and tells
// the pointer's input on those controls.
#include "top_level_window.h"

#include "../web/curl_library.h"

#include <QBackingStore>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

std::uint32_t BackgroundColour(const QWidget* widget, WindowBackground background) {
    QColor colour = (background == BackgroundButtonFace ? widget->palette().button() : widget->palette().window()).color();
    return colour.rgb();
}

} // namespace

TopLevelWindow::TopLevelWindow(int number, WindowBackground background, int clientWidth, int clientHeight)
    : face(clientWidth, clientHeight, BackgroundColour(this, background)), number(number) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent); // the face covers every area it is asked for
}

void TopLevelWindow::PaintChanges() {
    FaceRect area = face.TakeDirtyArea();
    if (area.Empty() || !isVisible()) return;
    QRect rect(area.left, area.top, area.width, area.height);
    if (!PaintStraight(rect)) repaint(rect);
}

// A tick's strip is composed straight into the backing store and sent out to the window system,
// without the toolkit's repaint machinery: it is nobody's but the face's. Where a child widget
// overlaps it, or the store is not a picture of the face's layout, the toolkit paints it the usual way.
bool TopLevelWindow::PaintStraight(const QRect& rect) {
    QBackingStore* store = backingStore();
    if (!store || !windowHandle() || !windowHandle()->isExposed() || store->size() != size()) return false;
    for (const QObject* child : children()) {
        auto* widget = qobject_cast<const QWidget*>(child);
        if (widget && widget->isVisible() && widget->geometry().intersects(rect)) return false;
    }
    QRegion region(rect);
    store->beginPaint(region);
    QPaintDevice* device = store->paintDevice();
    auto* image = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    bool faceLayout = image && (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32 ||
                                image->format() == QImage::Format_ARGB32_Premultiplied); // 0xFFRRGGBB when opaque
    if (!faceLayout || image->devicePixelRatio() != 1.0 || !image->rect().contains(rect)) {
        store->endPaint();
        return false;
    }
    face.Compose({rect.x(), rect.y(), rect.width(), rect.height()},
                 reinterpret_cast<std::uint32_t*>(image->scanLine(rect.y())) + rect.x(), image->bytesPerLine() / 4);
    store->endPaint();
    // The toolkit's pixmap of the window takes the strip with its next upload: the store keeps it pending.
    if (!stripSender.Send(windowHandle(), *image, rect)) store->flush(region, windowHandle());
    return true;
}

// Each rectangle of the area composed and drawn a band of rows at a time: a whole-window paint is
// rare (a show, an uncovering), and the window keeps no window-sized picture for it.
void TopLevelWindow::paintEvent(QPaintEvent* event) {
    constexpr int BandRows = 32;
    QPainter painter(this);
    for (const QRect& area : event->region()) {
        QImage band(area.width(), std::min(area.height(), BandRows), QImage::Format_RGB32);
        for (int top = area.top(); top <= area.bottom(); top += BandRows) {
            int rows = std::min(BandRows, area.bottom() + 1 - top);
            face.Compose({area.x(), top, area.width(), rows}, reinterpret_cast<std::uint32_t*>(band.bits()),
                         band.bytesPerLine() / 4);
            painter.drawImage(QPoint(area.x(), top), band, QRect(0, 0, area.width(), rows));
        }
    }
    static bool firstPainted = false;
    if (!firstPainted) { // the web's library loads once this paint is on the screen
        firstPainted = true;
        QTimer::singleShot(0, [] { ReleaseCurlLoad(); });
    }
}

void TopLevelWindow::closeEvent(QCloseEvent* event) {
    event->ignore(); // the program decides; the toolkit closes nothing by itself
    PushEvent({EventClose, number, NoNumber, 0});
}

void TopLevelWindow::mousePressEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    int control = face.SlotAt(at.x(), at.y());
    lastPressControl = control;
    if (control == NoNumber) return;
    if (event->button() == Qt::LeftButton) pressedControl = control;
    ReportPointerPress(this, control, event->button(), at, false);
}

void TopLevelWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    int control = face.SlotAt(at.x(), at.y());
    bool sameControl = control == lastPressControl;
    lastPressControl = control;
    if (control == NoNumber) return;
    if (event->button() == Qt::LeftButton) pressedControl = control;
    ReportPointerPress(this, control, event->button(), at, sameControl);
}

void TopLevelWindow::mouseMoveEvent(QMouseEvent* event) {
    if (pressedControl != NoNumber)
        ReportPointerMotion(this, pressedControl, event->buttons(), event->position().toPoint());
}

void TopLevelWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressedControl = NoNumber;
}

void PaintPendingPictures() {
    for (TopLevelWindow* window : TopLevelWindows()) window->PaintChanges();
}
