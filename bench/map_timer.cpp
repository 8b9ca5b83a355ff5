// Times a program's start to its first window being mapped, for window_shown.sh: watches the
// root window of $DISPLAY for a top-level window being mapped (with no window manager a mapped
// top-level is viewable), starts the program, and prints the milliseconds to the first such map.
// Waiting on the X server's event costs nothing while the program starts, where polling with
// a new client every few milliseconds took CPU from it and now and then crowded its connection out.
// The program is then ended. Exit status 0 after a map; 1, with a line on standard error, when
// the program ended first or nothing was mapped within 10 s.
// Usage: map_timer PROGRAM [ARGUMENTS...]
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The program's status once ended by itself, or -1 while it runs.
int EndedStatus(pid_t program) {
    int status = 0;
    return waitpid(program, &status, WNOHANG) == program ? status : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_timer PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "map_timer: no X display\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(connection, xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask));

    Clock::time_point start = Clock::now();
    pid_t program = 0;
    if (posix_spawnp(&program, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "map_timer: cannot start %s\n", argv[1]);
        return 2;
    }
    double shownMs = -1;
    int status = -1;
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (shownMs < 0 && Clock::now() - start < std::chrono::seconds(10)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!map->override_redirect && shownMs < 0)
                    shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
            std::free(event);
        }
        if (shownMs >= 0 || (status = EndedStatus(program)) >= 0) break;
        if (xcb_connection_has_error(connection)) break;
        poll(&fd, 1, 20);
    }
    if (shownMs >= 0) {
        std::printf("%.1f\n", shownMs);
        kill(program, SIGTERM);
        waitpid(program, &status, 0);
        return 0;
    }
    if (status < 0) {
        kill(program, SIGTERM);
        waitpid(program, &status, 0);
        std::fprintf(stderr, "map_timer: %s mapped no window within 10 s\n", argv[1]);
    } else {
        std::fprintf(stderr, "map_timer: %s ended before mapping a window (status %d)\n", argv[1], status);
    }
    return 1;
}
