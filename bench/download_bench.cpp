// The download worker with its window open, against a file of the demo service:
//   download_bench save DOMAIN ADDRESS   - saves ADDRESS as "Bench.mp3" in the working directory
//                                          and prints the seconds, the throughput and the peak RSS
//   download_bench close DOMAIN ADDRESS  - starts saving it, closes the MainWindow 30 ms later and
//                                          prints the time from the close request to the end of
//                                          the release order
#include "../app/core.h"
#include "../app/program_state.h"
#include "../download/download_worker.h"
#include "../platform/gui/gui.h"
#include "../platform/gui/gui_widgets.h"
#include "../tests/support/gui_fixture.h"

#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Click(int control) { QTest::mouseClick(WidgetForControl(control), Qt::LeftButton, {}, QPoint(3, 3)); }

double PeakRssMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

void OpenWindowFor(const std::string& domain, const std::string& address) {
    EnsureProgramStarted(domain);
    RunPassesUntil([] { return false; }, 0.5); // the login
    DeleteAllListRows(ResultsList);
    AppendListRow(ResultsList, "0      Bench\n3:00");
    TrackUrls[0] = address;
    CurrentTrack = 0;
    Click(DownloadButton);
    RunPassesUntil([] { return WindowExists(DownloadWindow); }, 2);
}

int Save(const std::string& domain, const std::string& address) {
    OpenWindowFor(domain, address);
    Clock::time_point start = Clock::now();
    Click(SaveButton);
    RunPassesUntil([] { return DownloadThread > 0; }, 2);
    // Until the window shows the end: the figures reach the GUI thread without a loop event.
    while (WindowTitle(DownloadWindow).rfind("\xD4", 0) != 0 && Since(start) < 600) {
        DispatchPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double seconds = Since(start);
    std::uintmax_t bytes = std::filesystem::exists("Bench.mp3") ? std::filesystem::file_size("Bench.mp3") : 0;
    std::printf("worker: %.3f s for %ju bytes, %.1f MB/s, peak RSS %.1f MiB\n", seconds, bytes, bytes / seconds / 1e6, PeakRssMiB());
    return bytes ? 0 : 1;
}

int CloseMidway(const std::string& domain, const std::string& address) {
    OpenWindowFor(domain, address);
    Click(SaveButton);
    RunPassesUntil([] { return DownloadThread > 0; }, 2); // the click starts the worker
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (!DownloadWorkerRunning()) return std::fprintf(stderr, "the download ended before the close\n"), 1;
    WidgetForWindow(MainWindow)->close(); // the close box
    Clock::time_point asked = Clock::now();
    while (RunLoopPass() == PassContinue) {
    }
    RunReleaseOrder();
    std::printf("close request to the end of the release order: %.1f ms\n", Since(asked) * 1000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && !std::strcmp(argv[1], "save")) return Save(argv[2], argv[3]);
    if (argc >= 4 && !std::strcmp(argv[1], "close")) return CloseMidway(argv[2], argv[3]);
    std::fprintf(stderr, "usage: download_bench save|close DOMAIN ADDRESS\n");
    return 2;
}
