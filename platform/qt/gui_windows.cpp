// Numbered top-level windows and the registry of numbered widgets.
#include "top_level_window.h"

#include "../curl_library.h"
#include "../images.h"

#include <QBackingStore>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <QMouseEvent>

#include <algorithm>
#include <map>
#include <vector>

namespace {

std::map<int, QPointer<TopLevelWindow>> windows;
std::vector<ControlRecord> controls; // indexed by control number

std::uint32_t BackgroundColour(const QWidget* widget, WindowBackground background) {
    QColor colour = (background == BackgroundButtonFace ? widget->palette().button() : widget->palette().window()).color();
    return colour.rgb();
}

// The outer size is the client area plus the frame's margins, which the window system tells only
// once it has framed the window: a window is centred at creation and again when first shown.
void CentreOnScreen(QWidget* widget) {
    QMargins margins = widget->windowHandle() ? widget->windowHandle()->frameMargins() : QMargins();
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    int left = 0, top = 0;
    CentredWindowOrigin(screen.width(), screen.height(), widget->width() + margins.left() + margins.right(),
                        widget->height() + margins.top() + margins.bottom(), left, top);
    widget->move(left, top);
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

TopLevelWindow* TopLevelWindowOf(int window) {
    auto found = windows.find(window);
    return found == windows.end() ? nullptr : found->second.data();
}

QWidget* WidgetForWindow(int window) { return TopLevelWindowOf(window); }

void PaintPendingPictures() {
    for (const auto& [number, window] : windows)
        if (window) window->PaintChanges();
}

const ControlRecord* FindControl(int control) {
    if (control < 0 || std::size_t(control) >= controls.size()) return nullptr;
    const ControlRecord& record = controls[control];
    return record.picture || record.widget ? &record : nullptr;
}

QWidget* WidgetForControl(int control) {
    const ControlRecord* record = FindControl(control);
    return record ? record->widget.data() : nullptr;
}

void RegisterWindow(int window, QWidget* widget) {
    if (WindowExists(window)) CloseWindow(window);
    windows[window] = static_cast<TopLevelWindow*>(widget);
}

namespace {

ControlRecord& FreshRecord(int control) {
    if (std::size_t(control) >= controls.size()) controls.resize(control + 1);
    ControlRecord& record = controls[control];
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

void CentredWindowOrigin(int screenWidth, int screenHeight, int outerWidth, int outerHeight, int& left, int& top) {
    outerWidth = std::min(outerWidth, screenWidth);
    outerHeight = std::min(outerHeight, screenHeight);
    left = (screenWidth - outerWidth) / 2;
    top = (screenHeight - outerHeight) / 2;
}

void CreateTopLevelWindow(int window, const std::string& title, int clientWidth, int clientHeight, WindowFrame frame,
                          WindowBackground background) {
    auto* widget = new TopLevelWindow(window, background, clientWidth, clientHeight);
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (frame == FrameWithMinimiseBox) flags |= Qt::WindowMinimizeButtonHint;
    widget->setWindowFlags(flags);
    widget->setWindowTitle(ScreenText(title));
    widget->title = title;
    widget->setFixedSize(clientWidth, clientHeight);
    RegisterWindow(window, widget);
    CentreOnScreen(widget);
}

void ShowWindow(int window) {
    QWidget* widget = WidgetForWindow(window);
    if (!widget || widget->isVisible()) return;
    widget->show();
    CentreOnScreen(widget);
    DecodeProgramIconsSoon();
}

void RaiseWindow(int window) {
    QWidget* widget = WidgetForWindow(window);
    if (!widget) return;
    ShowWindow(window);
    widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
    widget->raise();
    widget->activateWindow();
}

void CloseWindow(int window) {
    QWidget* widget = WidgetForWindow(window);
    windows.erase(window);
    for (ControlRecord& record : controls)
        if (record.window == window) record = {};
    delete widget;
}

bool WindowExists(int window) { return WidgetForWindow(window) != nullptr; }

// The clock sets the title 18 times a second, mostly to what it already is: the same bytes
// need no conversion, and the toolkit would leave an unchanged title alone anyway.
void SetWindowTitle(int window, const std::string& title) {
    TopLevelWindow* widget = TopLevelWindowOf(window);
    if (!widget || widget->title == title) return;
    widget->title = title;
    widget->setWindowTitle(ScreenText(title));
}

std::string WindowTitle(int window) {
    TopLevelWindow* widget = TopLevelWindowOf(window);
    return widget ? widget->title : std::string();
}

void SetWindowBackgroundImage(int window, int image) {
    if (TopLevelWindow* widget = TopLevelWindowOf(window)) {
        widget->face.SetBackgroundTile(FindImage(image) ? image : -1);
        widget->PaintChanges();
    }
}
