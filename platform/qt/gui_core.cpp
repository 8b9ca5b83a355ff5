// The event queue, the wait, timers, the pointer and the message box.
#include "top_level_window.h"

#include "../cp1251.h"
#include "../curl_library.h"
#include "../images.h"
#include "../threads.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <map>

namespace {

constexpr int WebLibraryLoadLatestMs = 250;
std::deque<GuiEvent> queue;
QApplication* application = nullptr;
bool handShown = false;

struct PressRecord {
    QPoint start;
    bool dragReported = true;
};
std::map<int, PressRecord> presses;

// Turns raw input anywhere in the program into passes of the loop. An event that a child leaves
// to its parent is offered to the filter again; it counts once. Events are told apart by their
// kind, time stamp, screen position and key (their addresses repeat: the toolkit builds them on the stack).
class ProgramEventFilter : public QObject {
  public:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (!widget) return false;
        int kind = 0;
        switch (event->type()) {
        case QEvent::MouseMove: kind = EventPointerMove; break;
        case QEvent::KeyPress: kind = EventKeyDown; break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: kind = EventOther; break;
        default: return false;
        }
        auto* input = static_cast<QInputEvent*>(event);
        QPointF where = event->isPointerEvent() ? static_cast<QPointerEvent*>(event)->points().value(0).globalPosition()
                                                : QPointF();
        int key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event)->key() : 0;
        Seen seen{event->type(), input->timestamp(), where, key};
        if (seen == last) return false;
        last = seen;
        if (kind == EventPointerMove && handShown) {
            QGuiApplication::restoreOverrideCursor();
            handShown = false;
        }
        PushEvent({kind, WindowOfWidget(widget), NoNumber, 0});
        return false;
    }

  private:
    struct Seen {
        QEvent::Type type = QEvent::None;
        quint64 timestamp = 0;
        QPointF position;
        int key = 0;
        bool operator==(const Seen&) const = default;
    } last;
};

} // namespace

void InitialiseGui(int& argc, char** argv) {
    if (application) return;
    // The window wakes 18 times a second: the GLib event loop would do more work per wake-up
    // than the toolkit's own; a setting made by the user stands.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    HoldCurlLoad(); // this thread loads the web's library once the first window is painted
    // The font configuration (some sixty files of XML) is read while the toolkit connects to the
    // display: the first text control would otherwise read it. Without a thread, it still does.
    std::thread fontConfiguration;
    StartThread(fontConfiguration, [] { FcInit(); });
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    application = new QApplication(argc, argv);
    if (fontConfiguration.joinable()) fontConfiguration.join();
    // A program whose windows paint nothing still gets it, as soon as it next waits for events.
    QTimer::singleShot(WebLibraryLoadLatestMs, [] { ReleaseCurlLoad(); });
    QFont font("DejaVu Sans");
    font.setPixelSize(11); // the size of the system's default GUI font
    QApplication::setFont(font);
    application->installEventFilter(new ProgramEventFilter);
}

void PushEvent(const GuiEvent& event) { queue.push_back(event); }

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
    if (!left && button != Qt::RightButton) return;
    if (left) presses[control] = {position, false};
    if (doubleClick)
        PushDoubleClick(window, control, left ? TypeLeftClick : TypeRightClick,
                        left ? TypeLeftDoubleClick : TypeRightDoubleClick);
    else
        PushEvent({EventControl, window, control, left ? TypeLeftClick : TypeRightClick});
}

void ReportPointerMotion(QWidget* widget, int control, Qt::MouseButtons buttons, QPoint position) {
    auto found = presses.find(control);
    if (found == presses.end() || found->second.dragReported || !(buttons & Qt::LeftButton)) return;
    QPoint moved = position - found->second.start;
    int distance = QApplication::startDragDistance();
    if (std::abs(moved.x()) > distance || std::abs(moved.y()) > distance) {
        found->second.dragReported = true;
        PushEvent({EventControl, WindowOfWidget(widget), control, TypeDragStart});
    }
}

GuiEvent WaitForEvent() {
    while (queue.empty()) {
        PaintPendingPictures(); // what the last pass changed, before the thread sleeps
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    GuiEvent event = queue.front();
    queue.pop_front();
    return event;
}

void TakeWindowSystemMessages() {
    PaintPendingPictures();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool CloseRequestQueued(int window) {
    return std::any_of(queue.begin(), queue.end(), [window](const GuiEvent& event) {
        return event.kind == EventClose && event.window == window;
    });
}

void DispatchPendingMessages() {
    std::size_t before = queue.size();
    PaintPendingPictures();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (queue.size() > before) queue.pop_back();
}

namespace {
std::mutex waitingCallsMutex;
std::vector<void (*)()> waitingCalls; // under waitingCallsMutex
} // namespace

void CallOnGuiThread(void (*procedure)()) {
    {
        std::lock_guard<std::mutex> lock(waitingCallsMutex);
        if (std::find(waitingCalls.begin(), waitingCalls.end(), procedure) != waitingCalls.end()) return;
        waitingCalls.push_back(procedure);
    }
    QMetaObject::invokeMethod(qApp, [procedure] {
        {
            std::lock_guard<std::mutex> lock(waitingCallsMutex);
            waitingCalls.erase(std::find(waitingCalls.begin(), waitingCalls.end(), procedure));
        }
        procedure();
    }, Qt::QueuedConnection);
}

void ShutdownGui() {
    queue.clear();
    presses.clear();
    if (handShown) QGuiApplication::restoreOverrideCursor();
    handShown = false;
}

namespace {

// A window's timer: the procedure runs straight from the toolkit's timer event, and the tick's
// pictures reach the screen in the same wake-up.
class WindowTicker : public QObject {
  public:
    WindowTicker(QObject* owner, int window, void (*procedure)()) : QObject(owner), window(window), procedure(procedure) {}

  protected:
    void timerEvent(QTimerEvent*) override {
        if (procedure) procedure();
        PaintPendingPictures();
        // Ticks are not queued up behind a busy loop: one waiting tick stands for all.
        for (const GuiEvent& waiting : queue)
            if (waiting.kind == EventTimer && waiting.window == window) return;
        PushEvent({EventTimer, window, NoNumber, 0});
    }

  private:
    int window;
    void (*procedure)();
};

} // namespace

void SetWindowTimer(int window, int timer, int periodMs, void (*procedure)()) {
    QWidget* owner = WidgetForWindow(window);
    if (!owner) return;
    QString name = QString("timer-%1").arg(timer);
    delete owner->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
    auto* ticker = new WindowTicker(owner, window, procedure);
    ticker->setObjectName(name);
    ticker->startTimer(periodMs, Qt::PreciseTimer);
}

void ShowWarningMessage(const std::string& title, const std::string& text) {
    PaintPendingPictures(); // the box's own loop knows nothing of them
    QMessageBox box(QMessageBox::Warning, ScreenText(title), ScreenText(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void PointerScreenPosition(int& x, int& y) {
    QPoint position = QCursor::pos();
    x = position.x();
    y = position.y();
}

void PointerClientPosition(int window, int& x, int& y) {
    x = y = -1;
    QWidget* owner = WidgetForWindow(window);
    if (!owner) return;
    QPoint position = owner->mapFromGlobal(QCursor::pos());
    if (!owner->rect().contains(position)) return;
    x = position.x();
    y = position.y();
}

bool LeftButtonIsDown() { return QGuiApplication::mouseButtons() & Qt::LeftButton; }

void ShowHandPointer() {
    if (handShown) QGuiApplication::changeOverrideCursor(Qt::PointingHandCursor);
    else QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    handShown = true;
}

bool HandPointerShown() { return handShown; }

// Byte by byte into a string made at its size: a list row may hold a title of megabytes.
QString ScreenText(std::string_view cp1251) {
    QString text(qsizetype(cp1251.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char byte : cp1251) *out++ = QChar(Utf16FromCp1251Byte(byte));
    return text;
}
std::string ProgramText(const QString& text) { return Cp1251FromUtf8(text.toStdString()); }

QColor QColorFrom(Colour colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

QImage QImageFromNumber(int image) {
    const Image* source = FindImage(image);
    if (!source || source->width <= 0 || source->height <= 0) return {};
    QImage copy(reinterpret_cast<const uchar*>(source->pixels.data()), source->width, source->height,
                source->hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return copy.copy();
}

namespace {
std::vector<QByteArray> iconsToDecode;

void DecodeProgramIcons() {
    QIcon icon = QApplication::windowIcon();
    for (const QByteArray& png : iconsToDecode) {
        QPixmap pixmap;
        if (pixmap.loadFromData(png, "PNG")) icon.addPixmap(pixmap);
    }
    iconsToDecode.clear();
    QApplication::setWindowIcon(icon);
}
} // namespace

// The sizes are decoded a moment after the first window shows: the window system takes an
// icon at any time, and the first show should not wait for its PNG decodes.
void AddProgramIconImage(const unsigned char* png, std::size_t size) {
    iconsToDecode.emplace_back(reinterpret_cast<const char*>(png), qsizetype(size));
}

void DecodeProgramIconsSoon() {
    if (!iconsToDecode.empty()) QTimer::singleShot(100, qApp, DecodeProgramIcons);
}
