/*
 * Starts the program once per test process, with a private runtime directory and null audio
 * output, then drives it from the tests. It runs loop passes until a condition holds, maps a
 * control's screen rectangle into its window, and clicks there as the window system would.
 */
#include "gui_fixture.h"

#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../platform/audio/audio.h"
#include "../../platform/gui/gui_widgets.h"

#include <QCursor>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>

void EnsureProgramStarted(const std::string& serviceDomain) {
    static bool started = false;
    if (started) return;
    // The flag is set before the start-up runs, so a nested call during it returns at once.
    started = true;
    ServiceDomain = serviceDomain;
    // Test processes run side by side: each keeps its results page in a directory of its own.
    static char runtime[] = "/tmp/muzyka-test-XXXXXX";
    // The array is static because mkdtemp rewrites its X's in place and the exit handler later
    // removes that same path.
    if (mkdtemp(runtime)) {
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        std::atexit([] { std::filesystem::remove_all(runtime); });
    }
    // Kept static so that argc and argv stay valid after this call returns.
    static int argc = 1;
    static char name[] = "muzyka-test";
    static char* argv[] = {name, nullptr};
    SelectAudioOutput("null"); // tests never open a sound device
    InitialiseGui(argc, argv);
    RunStartUp();
}

QImage GrabMainWindow() { return WidgetForWindow(MainWindow)->grab().toImage(); }

bool RunPassesUntil(const std::function<bool()>& condition, double seconds) {
    // The condition is checked before each pass, so no pass runs when it already holds; the time
    // is checked only between passes, so one long pass can overrun the limit.
    for (auto start = std::chrono::steady_clock::now(); !condition();) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
        RunLoopPass();
    }
    return true;
}

namespace {
QWidget* WindowOfControl(int control) {
    const ControlRecord* record = FindControl(control);
    return record ? WidgetForWindow(record->window) : nullptr;
}
} // namespace

QRect ControlClientRect(int control) {
    QWidget* window = WindowOfControl(control);
    if (!window) return {};
    ScreenRect rect = ControlScreenRect(control);
    // A control at screen 110,220 to 160,240, in a window whose client area starts at 100,200,
    // gives 10,20 and a size of 50 by 20.
    return {window->mapFromGlobal(QPoint(rect.left, rect.top)), QSize(rect.right - rect.left, rect.bottom - rect.top)};
}

void ClickControl(int control, QPoint offset, Qt::MouseButton button) {
    QWidget* window = WindowOfControl(control);
    if (!window) return;
    // Without the native window, windowHandle would have nothing for the click to go to.
    window->winId(); // the window system's window, also for a window not shown yet
    QTest::mouseClick(window->windowHandle(), button, {}, ControlClientRect(control).topLeft() + offset);
}

bool ClickThrough(int control, double seconds) {
    if (!WindowOfControl(control)) return false;
    // These are cleared first, so an earlier dispatch of the same control cannot end the wait
    // before this click is handled.
    LoopEventKind = EventOther;
    LoopEventControl = NoNumber;
    ClickControl(control);
    return RunPassesUntil([control] { return LoopEventKind == EventControl && LoopEventControl == control; }, seconds);
}

void MovePointerTo(QPoint screenPosition) { QCursor::setPos(screenPosition); }
