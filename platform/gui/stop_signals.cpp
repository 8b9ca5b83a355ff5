// SIGTERM (a desktop session's logout), SIGINT (Ctrl+C) and SIGHUP (the terminal gone) come to
// the program as a close request of a window, the way its close box does. The handler only
// writes a byte into a pipe, which is all a signal handler may safely do; the toolkit's loop
// reads it and queues the close.
#include "gui.h"
#include "gui_widgets.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
int windowToClose = NoNumber;

void OnStopSignal(int) {
    char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
}

} // namespace

void CloseOnStopSignals(int window) {
    windowToClose = window;
    if (signalPipe[0] >= 0 || pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (!CloseRequestQueued(windowToClose)) PushEvent({EventClose, windowToClose, NoNumber, 0});
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}
