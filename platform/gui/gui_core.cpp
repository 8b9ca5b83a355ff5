// Start-up of the toolkit, the wait for events, calls onto the GUI thread, timers, the pointer
// and the message box.
#include "top_level_window.h"

#include "../text/cp1251.h"
#include "../web/curl_library.h"
#include "../pictures/images.h"
#include "../system/threads.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int WebLibraryLoadLatestMs = 250;
QApplication* application = nullptr;
bool handShown = false;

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
        // The function keys as the system numbers them (F1 is 0x70), for the program's own keys.
        int type = key >= Qt::Key_F1 && key <= Qt::Key_F12 ? 0x70 + (key - Qt::Key_F1) : 0;
        bool inEdit = qobject_cast<QLineEdit*>(widget) != nullptr;
        if ((key == Qt::Key_Left || key == Qt::Key_Right) && !inEdit) type = key == Qt::Key_Left ? KeyLeft : KeyRight;
        PushEvent({kind, WindowOfWidget(widget), NoNumber, type});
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

GuiEvent WaitForEvent() {
    GuiEvent event;
    while (!TakeEvent(event)) {
        PaintPendingPictures(); // what the last pass changed, before the thread sleeps
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return event;
}

void TakeWindowSystemMessages() {
    PaintPendingPictures();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void DispatchPendingMessages() {
    std::size_t before = QueuedEventCount();
    PaintPendingPictures();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    DropEventsAfter(before);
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
    ClearEvents();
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
        if (EventQueued(EventTimer, window)) return;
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
